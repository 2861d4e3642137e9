#!/usr/bin/python3
"""Drives diduzi.exe from outside the process with a movie script, display-less, against the fake
course server: the main movie asks for variables, fetches, records through a file-backed microphone
and uploads the recording. Checks the transcript, the upload the server got, the exit code and the
log.

Arguments: the program folder (build/bin), the fixtures folder, the artefacts folder and the
service, file and site hosts the build was configured with.
"""

import hashlib
import os
import re
import shutil
import sys
import tempfile

from e2e_support import Checks, Client, data_folder_of, file_microphone, start_upload_server, uploads_in

VERSION = "1.5-2.30"


def upload_key(name, size, upload_id):
    """The upload's key k: the MD5 of the name, the salt, "s=" and the size plus 10, "i=", the id
    and "5"."""
    return hashlib.md5((name + ".~%$~)?~~q" + "s=" + str(size + 10) + "i=" + upload_id + "5").encode()).hexdigest()


# A known answer, worked out once from the rule: the MD5 of "hello.~%$~)?~~qs=20010i=775".
assert upload_key("hello", 20000, "77") == "bd2d275fa241829864e7ec8a8b77ef97"


def main():
    bin_dir, fixtures, artefacts = sys.argv[1:4]
    hosts = sys.argv[4:7]
    service_host = hosts[0]
    os.makedirs(artefacts, exist_ok=True)
    check = Checks()
    failures = check.failures

    with tempfile.TemporaryDirectory(prefix="diduzi-script-e2e-") as prefix:
        env = dict(os.environ, DIDUZI_PREFIX=prefix, HOME=os.path.join(prefix, "home"), TZ="Asia/Shanghai")
        env.pop("DISPLAY", None)
        os.makedirs(env["HOME"])

        server, requests = start_upload_server(bin_dir, fixtures, prefix, prefix, hosts, VERSION)

        script = os.path.join(prefix, "movie-script.txt")
        transcript = os.path.join(prefix, "transcript.txt")
        with open(script, "w") as out:
            out.write("# the main movie, played from outside\n"
                      "movie kvclient.swf\n"
                      "request _ac_setloginuser uid 42\n"
                      "request _ac_setloginuser status 1\n"
                      "await setJExtInfo 10000 port\n"
                      "request _ac_getvar kvszversion\n"
                      f"fetch http://{service_host}/version.txt\n"
                      "note \"版本 {answer}\"\n"
                      "request _ac_startrecord\n"
                      "wait 5000\n"
                      "request _ac_endrecord hello\n"
                      "request _ac_uploadrecord hello 77\n"
                      "close\n")
        # The microphone reads a tone from a file. Five seconds of it make an MP3 the client keeps
        # (5 KB and more).
        env["ALSA_CONFIG_PATH"] = file_microphone(prefix)
        env["DIDUZI_MOVIE_SCRIPT"] = script
        env["DIDUZI_MOVIE_TRANSCRIPT"] = transcript

        log_path = os.path.join(data_folder_of(prefix), "log.txt")
        client = Client([os.path.join(bin_dir, "diduzi.exe")], log_path, env=env, cwd=bin_dir)
        try:
            code = client.wait(60)
            check(code is not None, "the script did not close the program")
            check(code in (0, None), f"the program ended with code {code}")
        finally:
            client.stop()
            server.stdin.close()
            server.wait(timeout=10)

        lines = open(transcript, encoding="utf-8").read().splitlines() if os.path.exists(transcript) else []
        # The loading movie plays first and hears the start-up; the script's steps are the main movie's.
        main_movie = f'movie "http://{hosts[1]}/kvclient.swf"'
        played = lines[lines.index(main_movie):] if main_movie in lines else lines
        # The port the client tells the movie is its local server's, whichever it got.
        played = [re.sub(r'^call setJExtInfo "port" "\d+"$', 'call setJExtInfo "port" "PORT"', line) for line in played]
        if lines:
            shutil.copy(transcript, os.path.join(artefacts, "movie-script-transcript.txt"))
        md5 = hashlib.md5(VERSION.encode()).hexdigest()
        expected = [
            main_movie,
            'request _ac_setloginuser "uid" "42" -> "0"',
            'call setJExtInfo "port" "PORT"',
            'request _ac_setloginuser "status" "1" -> "0"',
            'await setJExtInfo -> "port"',
            'request _ac_getvar "kvszversion" -> "0"',
            f'fetch "http://{service_host}/version.txt" -> status=200 size={len(VERSION)} md5={md5}',
            'note "版本 0"',
            'request _ac_startrecord -> "0"',
            "wait 5000",
            'request _ac_endrecord "hello" -> "0"',
            'request _ac_uploadrecord "hello" "77" -> "0"',
            "close",
            "end",
        ]
        check(played == expected, "transcript holds:\n  " + "\n  ".join(lines))
        check(lines and lines[0].startswith('movie "Z:') and lines[0].endswith('clientloading.swf"'),
              "the loading movie did not play first")

        # The upload: the recording's MP3 (the one file in the cache), signed over its name, size
        # and id.
        cached = [os.path.join(folder, name) for folder, _, names in
                  os.walk(os.path.join(data_folder_of(prefix), "w3")) for name in names]
        check(len(cached) == 1, f"the cache holds {cached}, not the one MP3")
        uploads = uploads_in(requests)
        check(len(uploads) == 1, f"the server was sent {uploads}")
        if len(cached) == 1 and len(uploads) == 1:
            mp3 = open(cached[0], "rb").read()
            key = upload_key("hello", len(mp3), "77")
            check(uploads[0][1] == f"/checkup.aspx?a=r&u=hello&k={key}&id=77", f"upload to {uploads[0][1]}")
            check(uploads[0][3:5] == [str(len(mp3)), hashlib.md5(mp3).hexdigest()], "the upload's body is not the MP3")

        log = open(log_path, "rb").read().decode("gbk") if os.path.exists(log_path) else ""
        check("step|0006" in log, "the start-up did not load the main movie")

    if failures:
        sys.exit(1)
    print("movie script end-to-end test passed")


if __name__ == "__main__":
    main()
