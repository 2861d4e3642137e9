#!/usr/bin/python3
"""The road a user meets, with the real diduzi.exe in a window on the virtual display against the
fake course server, in one fresh prefix, the movie's part played by a movie script:

1. the first start downloads every listed file into the cache while the window shows each file's
   name and the progress (screenshot), then loads the main movie from the local server out of the
   cache (screenshot); the main movie records through a file-backed microphone, fetches the MP3
   from the local server and uploads it, and the fake server checks the signature and the body;
2. a second start verifies every file and downloads nothing ("#下载文件#0");
3. after a content file changed on the server and a "co" file no longer matches, the next start
   downloads the changed file again and deletes the "co" file;
4. a newer version on the server: the program updates itself, and the new program starts and
   runs the same road.

Run by CTest inside tests/support/run-under-xvfb.sh. Arguments: the program folder (build/bin),
the fixtures folder, the artefacts folder and the service, file and site hosts of the build.
"""

import hashlib
import json
import os
import shutil
import sys
import tempfile
import time
import zipfile

from e2e_support import (Client, data_folder_of, file_microphone, log_lines, run, sampled_md5,
                         start_course_server, visible_windows, wait_until)

TITLE = "Diduzi识字"
VERSION = "1.5-2.30"
LIST_MARKER = "this is the sb config:"
# The slow file: its download is held back, so that the screenshot catches the check under way.
SLOW = "movies/lesson3.swf"




def status_shown(road, transcript, path):
    """Whether the loading movie was told that the check reached a file (named without ".swf", as
    in all the client's status texts)."""
    name = "/" + (path[:-len(".swf")] if path.endswith(".swf") else path) + '"'
    return any(line.startswith("call setMsg") and line.endswith(name) for line in road.transcript(transcript))



class Road:
    def __init__(self, bin_dir, fixtures, artefacts, hosts, prefix):
        self.fixtures, self.artefacts, self.hosts = fixtures, artefacts, hosts
        self.prefix = prefix
        # A program folder of the road's own: the self-update replaces the program in it.
        self.bin_dir = os.path.join(prefix, "program folder")
        shutil.copytree(bin_dir, self.bin_dir)
        self.version = VERSION
        self.packages = {}
        self.alsa_config = None
        self.data = data_folder_of(prefix)
        self.content = os.path.join(prefix, "content")
        self.config = os.path.join(prefix, "server.json")
        self.requests = os.path.join(prefix, "requests.log")
        self.failures = []
        self.files = {}  # path -> (kind, bytes)
        self.slow = {}

    def check(self, condition, message):
        if not condition:
            self.failures.append(message)
            print("FAILED: " + message, flush=True)

    def serve(self, path, data, kind="sw", listed=None):
        """Puts a file on the server and into the content list (with the digest of listed when
        given: a list that no longer matches the file)."""
        host_path = os.path.join(self.content, path)
        os.makedirs(os.path.dirname(host_path), exist_ok=True)
        with open(host_path, "wb") as out:
            out.write(data)
        self.files[path] = (kind, data if listed is None else listed)

    def write_config(self):
        lines = [LIST_MARKER] + [f"{self.hosts[1]}  {path}  {kind}  {sampled_md5(data)}"
                                 for path, (kind, data) in self.files.items()]
        config = {"version": self.version, "content_dir": self.content, "content_list": "\r\n".join(lines),
                  "failures": self.slow, "packages": self.packages,
                  "checkup_check_key": True}
        with open(self.config, "w") as out:
            json.dump(config, out)

    def start_server(self):
        self.write_config()
        self.server = start_course_server(self.fixtures, self.config, self.prefix, self.hosts, log=self.requests,
                                          idle=300)

    def stop_server(self):
        self.server.stdin.close()
        self.server.wait(timeout=10)

    def log_path(self):
        return os.path.join(self.data, "log.txt")

    def log_lines(self):
        return log_lines(self.log_path())

    def start_client(self, env, **watch):
        """Starts the road's program with env, watched (see e2e_support.Client)."""
        return Client([os.path.join(self.bin_dir, "diduzi.exe")], self.log_path(), env=env, cwd=self.bin_dir,
                      **watch)

    def transcript(self, name):
        path = os.path.join(self.prefix, name)
        return open(path, encoding="utf-8").read().splitlines() if os.path.exists(path) else []

    def content_gets(self):
        """The content files the server was asked for so far."""
        if not os.path.exists(self.requests):
            return []
        gets = []
        for line in open(self.requests, encoding="latin-1"):
            fields = line.rstrip("\n").split("\t")
            if len(fields) > 1 and fields[0] == "GET" and fields[1].lstrip("/") in self.files:
                gets.append(fields[1].lstrip("/"))
        return gets

    def cached_digests(self):
        """MD5 of every file in the cache (its names are the client's business)."""
        found = []
        for folder, _, names in os.walk(os.path.join(self.data, "w3")):
            for name in names:
                found.append(hashlib.md5(open(os.path.join(folder, name), "rb").read()).hexdigest())
        return sorted(found)

    def environment(self, name, steps=""):
        """The client's environment for one start, with its movie script (the main movie's further
        steps in steps); and the transcript's name."""
        script = os.path.join(self.prefix, name + "-script.txt")
        with open(script, "w") as out:
            out.write("# The main movie asks for its port and fetches itself from where it came.\n"
                      "movie kvclient.swf\n"
                      "request _ac_getvar port\n"
                      "fetch {movie}\n" + steps)
        transcript = name + "-transcript.txt"
        env = dict(os.environ, DIDUZI_PREFIX=self.prefix, HOME=os.path.join(self.prefix, "home"),
                   TZ="Asia/Shanghai", DIDUZI_MOVIE_SCRIPT=script,
                   DIDUZI_MOVIE_TRANSCRIPT=os.path.join(self.prefix, transcript))
        os.makedirs(env["HOME"], exist_ok=True)
        if self.alsa_config:
            env["ALSA_CONFIG_PATH"] = self.alsa_config
        return env, transcript

    def keep_artefacts(self, name, transcript):
        shutil.copy(os.path.join(self.data, "log.txt"), os.path.join(self.artefacts, f"road-{name}-log.txt"))
        if os.path.exists(os.path.join(self.prefix, transcript)):
            shutil.copy(os.path.join(self.prefix, transcript), os.path.join(self.artefacts, f"road-{transcript}"))

    def start(self, name, during=None, after_load=None, steps=""):
        """One start of the client with the movie script, until its main movie has been asked
        for; during(transcript name, window) runs while it is up and answers whether it closed the
        window itself; after_load(transcript name, window) once the main movie has been asked for.
        Then the window is closed."""
        env, transcript = self.environment(name, steps)
        client = self.start_client(env)
        try:
            window = wait_until(lambda: client.process.poll() is None and
                                visible_windows(TITLE))
            self.check(window, f"{name}: the window did not appear")
            closed = during(transcript, window[0] if window else None) if during else False
            if not closed:
                reached = wait_until(lambda: "step|0006" in self.log_lines(), 30)
                self.check(reached, f"{name}: the start-up did not reach the main movie: {self.log_lines()}")
                if after_load:
                    after_load(transcript, window[0] if window else None)
                if window:
                    run("wmctrl", "-i", "-c", window[0])
            code = client.wait(15)
            self.check(code is not None, f"{name}: closing the window did not end the program")
            self.check(code == 0, f"{name}: the program ended with code {code}")
        finally:
            client.stop()
        self.keep_artefacts(name, transcript)
        return transcript


def serve_course(road):
    """A dozen files of every kind: the main movie, lessons, sounds, XML, skin and a "co" file."""
    movie = open(os.path.join(road.bin_dir, "clientloading.swf"), "rb").read()
    road.serve("kvclient.swf", movie)
    for k in range(1, 5):
        road.serve(f"movies/lesson{k}.swf", movie + bytes(f"lesson {k}", "ascii") * 600)
    road.serve("sound/a.mp3", b"ID3" + bytes(range(256)) * 20, "mp")
    road.serve("sound/b.mp3", b"ID3" + bytes(range(255, -1, -1)) * 12, "mp")
    road.serve("xml/course.xml", "<course name='识字'/>".encode("gbk"), "xm")
    road.serve("xml/words.xml", b"<words/>", "xm")
    road.serve("skin/frame.png", b"\x89PNG\r\n\x1a\n" + b"\0" * 3000, "sk")
    road.serve("skin/font.dat", b"font" * 700, "sk")
    road.serve("co/settings.dat", b"first settings", "co1")


def main():
    bin_dir, fixtures, artefacts = sys.argv[1:4]
    os.makedirs(artefacts, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="diduzi-road-") as prefix:
        road = Road(bin_dir, fixtures, artefacts, sys.argv[4:7], prefix)
        serve_course(road)
        road.slow = {"/" + SLOW: {"delay": 2.0}}
        road.start_server()
        try:
            first_road(road)
            second_start(road)
            changed_files(road)
            updated_program(road)
        finally:
            road.stop_server()
        failures = road.failures
    if failures:
        sys.exit(1)
    print("road end-to-end test passed")


def first_road(road):
    def during(transcript, window):
        # The check waits on the slow file: its name is the status and the bar shows the files
        # before it.
        shown = wait_until(lambda: status_shown(road, transcript, SLOW), 20)
        road.check(shown, "the loading movie was not told the slow file's name")
        if window and shown:
            time.sleep(0.3)  # one frame for the window to draw what it was sent
            shot = os.path.join(road.artefacts, "road-loading.png")
            run("import", "-window", window, shot)
            filled = run("convert", shot, "-fuzz", "4%", "-fill", "black", "+opaque", "rgb(89,191,102)", "-fill",
                         "white", "-opaque", "rgb(89,191,102)", "-format", "%[fx:round(mean*w*h)]", "info:").stdout
            road.check(int(filled or 0) > 1000, f"no progress bar in the loading screenshot ({filled} pixels)")
        return False

    def main_movie(transcript, window):
        # Served by the local server out of the cache, the main movie plays its script.
        played = wait_until(lambda: any(line.startswith('movie "http://localhost:') for line in
                                        road.transcript(transcript)), 3)
        if window and played:
            time.sleep(0.3)
            run("import", "-window", window, os.path.join(road.artefacts, "road-main-movie.png"))

    use_file_microphone(road)
    # The main movie records the child (long enough for an MP3 the client keeps: 5 KB and more),
    # fetches the MP3 from the local server and uploads it.
    recording = ("request _ac_startrecord\n"
                 "wait 5000\n"
                 "request _ac_endrecord hello\n"
                 "fetch {origin}/hello.mp3\n"
                 "request _ac_uploadrecord hello 77\n")

    def main_movie_and_voice(transcript, window):
        main_movie(transcript, window)
        wait_until(lambda: any(line.startswith("request _ac_uploadrecord") for line in road.transcript(transcript)), 20)

    transcript = road.start("first", during, main_movie_and_voice, recording)
    lines = road.log_lines()
    listed = {hashlib.md5(data).hexdigest() for _, data in road.files.values()}
    road.check(listed <= set(road.cached_digests()), "the cache does not hold every listed file")
    road.check(f"sys|#下载文件#{len(road.files)}" in lines, f"first start: {lines}")
    calls = road.transcript(transcript)
    road.check('call setJProgress "100"' in calls, "the progress never reached 100")
    road.check('call setMsg "文件检查完毕，正在进入Diduzi识字"' in calls, "the check's end was not shown")
    road.check("step|0005" in lines and "step|0004-1" not in lines, "the main movie did not come from the cache")
    main = [line for line in calls if line.startswith('movie "http://localhost:')]
    road.check(main, "the main movie did not come from the local server")
    if main:
        # The local server serves the main movie out of the cache.
        size = len(road.files["kvclient.swf"][1])
        road.check(any(line.startswith(f'fetch "{main[0][7:-1]}" -> status=200 size={size}') for line in calls),
                   "the main movie could not fetch itself from the local server")
        check_voice(road, calls)


def use_file_microphone(road):
    """The microphone: ALSA's default capture device reads a 440 Hz tone from a file."""
    road.alsa_config = file_microphone(road.prefix)


def upload_key(name, size, upload_id):
    """The upload's key k: the MD5 of the name, the salt, "s=" and the size plus 10, "i=", the id
    and "5"."""
    return hashlib.md5((name + ".~%$~)?~~q" + "s=" + str(size + 10) + "i=" + upload_id + "5").encode()).hexdigest()


# A known answer, worked out once from the rule: the MD5 of "hello.~%$~)?~~qs=20010i=775".
assert upload_key("hello", 20000, "77") == "bd2d275fa241829864e7ec8a8b77ef97"


def check_voice(road, calls):
    road.check('request _ac_startrecord -> "0"' in calls, "voice: the recording did not start")
    road.check('request _ac_endrecord "hello" -> "0"' in calls, "voice: the recording did not end as an MP3")
    fetched = [line for line in calls if line.startswith('fetch "http://localhost:') and "/hello.mp3" in line]
    road.check(fetched and " -> status=200 " in fetched[0], f"voice: the MP3 was not served: {fetched}")
    road.check('request _ac_uploadrecord "hello" "77" -> "0"' in calls, "voice: the upload was not accepted")
    if not fetched or " md5=" not in fetched[0]:
        return
    size = fetched[0].split(" size=")[1].split()[0]
    md5 = fetched[0].split(" md5=")[1]
    # The fake server checked the key; its log holds what it was sent.
    uploads = [line.split("\t") for line in open(road.requests, encoding="latin-1")
               if line.startswith("POST\t/checkup.aspx?a=r&u=hello&k=")]
    road.check(uploads and uploads[-1][3] == size and uploads[-1][4] == md5,
               f"voice: the upload was not the MP3 the local server served: {uploads}")
    # Signed over the name, the size and the id.
    key = upload_key("hello", int(size), "77")
    road.check(uploads and uploads[-1][1] == f"/checkup.aspx?a=r&u=hello&k={key}&id=77",
               f"voice: the upload's signature: {uploads}")


def second_start(road):
    before = len(road.content_gets())
    road.start("second")
    lines = road.log_lines()
    road.check("sys|#下载文件#0" in lines, f"second start downloaded files: {lines}")
    road.check(len(road.content_gets()) == before, "second start asked the server for content files")


def changed_files(road):
    before = len(road.content_gets())
    road.slow = {}
    road.serve("xml/words.xml", b"<words changed='yes'/>", "xm")
    # The list now names other settings than the cached ones: a "co" file is deleted, not fetched.
    road.serve("co/settings.dat", b"first settings", "co1", listed=b"other settings")
    road.write_config()
    road.start("third")
    lines = road.log_lines()
    road.check("sys|#下载文件#2" in lines, f"third start: {lines}")
    road.check(road.content_gets()[before:] == ["xml/words.xml"], f"third start fetched {road.content_gets()[before:]}")
    digests = road.cached_digests()
    road.check(hashlib.md5(b"<words changed='yes'/>").hexdigest() in digests, "the changed file is not in the cache")
    road.check(hashlib.md5(b"first settings").hexdigest() not in digests, "the differing co file was not deleted")


def programs_running(road):
    """The processes whose program is the road's diduzi.exe (the one the updater starts is no child
    of the test)."""
    target = os.path.join(road.bin_dir, "diduzi.exe")
    found = []
    for entry in os.listdir("/proc"):
        try:
            if entry.isdigit() and os.readlink(f"/proc/{entry}/exe") == target:
                found.append(int(entry))
        except OSError:
            pass
    return found


def updated_program(road):
    """A newer version on the server: the program downloads and unpacks it, hands over to the
    updater, and the new program starts and runs the same road."""
    program = os.path.join(road.bin_dir, "diduzi.exe")
    # The same program with a mark at its end, so that the new one can be told from the old.
    new_program = open(program, "rb").read() + b"\0new build"
    package = os.path.join(road.prefix, "virava.ver")
    with zipfile.ZipFile(package, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("new.dat", new_program)
    road.version = "1.5-2.99"
    road.packages = {"/virava.ver": package}
    road.write_config()

    before = len(road.content_gets())
    env, transcript = road.environment("update")
    # It ends with 1 when it hands over to the updater.
    client = road.start_client(env, exit_codes=(0, 1))
    try:
        code = client.wait(60)
    finally:
        client.stop()
    road.check(code == 1, f"update: the old program ended with {code}, not 1 (handing over)")
    def program_bytes():
        # The updater moves the old program aside before the new one takes its name.
        try:
            with open(program, "rb") as file:
                return file.read()
        except FileNotFoundError:
            return None

    started = wait_until(lambda: program_bytes() == new_program and programs_running(road), 20)
    road.check(started, "update: the new program was not put in place and started")
    try:
        window = wait_until(lambda: visible_windows(TITLE))
        road.check(window, "update: the new program's window did not appear")
        reached = wait_until(lambda: "step|0006" in road.log_lines(), 30)
        lines = road.log_lines()
        road.check(reached and "step|1007" in lines, f"update: the new program's road: {lines}")
        # The co file the last start deleted is missing; everything else is in the cache.
        road.check(road.content_gets()[before:] == ["co/settings.dat"],
                   f"update: the new program fetched {road.content_gets()[before:]}")
        road.check("step|1003" not in lines, "update: the new program tried to update again")
        if window:
            run("wmctrl", "-i", "-c", window[0])
        road.check(wait_until(lambda: not programs_running(road), 15), "update: the new program did not end")
    finally:
        for pid in programs_running(road):
            os.kill(pid, 9)
    road.keep_artefacts("update", transcript)


if __name__ == "__main__":
    main()
