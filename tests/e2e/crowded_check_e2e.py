#!/usr/bin/python3
"""Starts diduzi.exe without a display under a low open-file limit, with a cache whose listed files
are all valid, and lets a local crowd take the descriptors before the content check runs: once the
port line is in the log, the crowd opens more connections to the local server than the limit allows,
sends nothing on them, and opens a new one whenever one is dropped. The course server holds the
content list back until the crowd is in place.

The check must end as it would without the crowd: every line's "10061", every file verified, no
box, nothing deleted and nothing fetched from the file host, then step 0006.

Arguments: the program folder (build/bin), the fixtures folder, the service host, the file host and
the site root the program was built with. Options (defaults for CI; the scale of a crowd on a user's
machine is --limit 4096 --crowd 6000 --files 1500 --co 15):
  --limit N   the program's open-file limit, soft and hard (512)
  --crowd N   connections of the crowd (700)
  --files N   listed files in the cache (3000)
  --co N      of them, files of a kind beginning with "co" (15)
"""

import argparse
import json
import os
import resource
import signal
import subprocess
import sys
import tempfile
import time

from e2e_support import (FIRST_PORT, Checks, Client, Crowd, cache_path, data_folder_of, headless_env,
                         log_lines, open_descriptors, sampled_md5, start_course_server, wait_until)

INSTALLED_VERSION = "1.5-2.30"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir")
    parser.add_argument("fixtures")
    parser.add_argument("hosts", nargs=3)
    parser.add_argument("--limit", type=int, default=512)
    parser.add_argument("--crowd", type=int, default=700)
    parser.add_argument("--files", type=int, default=3000)
    parser.add_argument("--co", type=int, default=15)
    args = parser.parse_args()
    bin_dir, fixtures = os.path.abspath(args.bin_dir), os.path.abspath(args.fixtures)
    service_host, file_host, site_root = args.hosts
    check = Checks()

    # The crowd's connections are this process's descriptors.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = args.crowd + 256
    if soft < wanted:
        if hard != resource.RLIM_INFINITY and hard < wanted:
            print(f"SKIPPED: {wanted} descriptors are needed for the crowd, the hard limit is {hard}")
            sys.exit(77)
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))

    with tempfile.TemporaryDirectory(prefix="diduzi-crowded-check-") as prefix:
        data_folder = data_folder_of(prefix)
        content = os.path.join(prefix, "server-content")
        listed = ["this is the sb config:"]
        files = {}
        # The "co" files are spread over the list, so that some come late in the check.
        co_every = max(1, args.files // max(1, args.co))
        for i in range(args.files):
            kind = "cofg" if i % co_every == co_every - 1 and i // co_every < args.co else "sw"
            path = f"beta/res/p{i // 100}/f{i}.xml"
            # Some files are sampled, the rest hashed whole.
            data = (b"<f n='%d'>" % i) * (300 if i % 3 == 0 else 20)
            files[path] = data
            for folder in (content, None):
                target = os.path.join(content, path) if folder else cache_path(data_folder, path)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as out:
                    out.write(data)
            listed.append(f"{file_host}  {path}  {kind}  {sampled_md5(data)}")

        release = os.path.join(prefix, "crowd-in-place")
        config_path = os.path.join(prefix, "server.json")
        with open(config_path, "w") as out:
            json.dump({"version": INSTALLED_VERSION, "content_list": "\r\n".join(listed) + "\r\n",
                       "content_dir": content,
                       "failures": {"/basic.aspx": {"delay": 120, "delay_until": release}}}, out)
        server_log = os.path.join(prefix, "requests.log")
        server = start_course_server(fixtures, config_path, prefix, (service_host, file_host, site_root),
                                     log=server_log, idle=300)
        crowd = None
        client = None
        try:
            env = headless_env(prefix)
            log_path = os.path.join(data_folder, "log.txt")
            stderr_path = os.path.join(prefix, "stderr.txt")
            limit = args.limit

            def lower_limit():
                resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

            with open(stderr_path, "wb") as stderr:
                client = Client([os.path.join(bin_dir, "diduzi.exe")], log_path, env=env, cwd=bin_dir,
                                stdout=subprocess.DEVNULL, stderr=stderr, preexec_fn=lower_limit)
            pid = client.process.pid

            def asked(target):
                try:
                    with open(server_log, encoding="latin-1") as f:
                        return [line.split("\t")[1].split("?")[0] for line in f if line.strip()].count(target)
                except OSError:
                    return 0

            # The worker waits for the held list once the server has been asked for it.
            check(wait_until(lambda: f"sys|port={FIRST_PORT + 30000}" in log_lines(log_path)
                             and asked("/basic.aspx") >= 1, 30),
                  "no port line, or the content list was not asked for")
            crowd = Crowd(args.crowd)
            # The crowd is in place once the program holds at least as many descriptors as its
            # server may (all it has without a reserve): connections past them wait in its queue.
            full = limit - min(256, limit // 2)
            check(wait_until(lambda: open_descriptors(pid) >= full, 60),
                  f"the crowd did not take the server's descriptors: {crowd.opened - crowd.dropped} of "
                  f"{args.crowd} open, {open_descriptors(pid)} descriptors in the program")
            print(f"crowd in place: {crowd.opened - crowd.dropped} connections, the program holds "
                  f"{open_descriptors(pid)} descriptors under a limit of {limit}", flush=True)
            with open(release, "w"):
                pass
            started = time.monotonic()
            reached = wait_until(lambda: "step|0006" in log_lines(log_path), 60)
            print(f"step 0006 {'after %.1f s' % (time.monotonic() - started) if reached else 'not reached'}; "
                  f"the crowd reopened {crowd.dropped} connections", flush=True)
            check(reached, "step 0006 was not reached within 60 s of the content list")

            lines = log_lines(log_path)
            begun = lines.count("step|10061")
            check(begun == args.files, f"{begun} lines' checks logged 10061, not {args.files}")
            verified = [line for line in lines if "Omd5=" in line]
            check(len(verified) == args.files, f"{len(verified)} files verified, not {args.files}")
            check("sys|#下载文件#0" in lines, f"the check counted downloads: "
                  f"{[line for line in lines if line.startswith('sys|#')]}")
            with open(stderr_path, "rb") as f:
                shown = f.read().decode("utf-8", "replace")
            boxes = shown.count("DigestKVFile")
            check(boxes == 0, f"{boxes} boxes about files that cannot be opened")
            changed = [path for path, data in files.items()
                       if not os.path.exists(cache_path(data_folder, path))
                       or open(cache_path(data_folder, path), "rb").read() != data]
            check(not changed, f"{len(changed)} cached files deleted or changed, the first {changed[:5]}")
            fetched = [path for path in files if asked("/" + path)]
            check(not fetched, f"{len(fetched)} files fetched again, the first {fetched[:5]}")
        finally:
            if crowd:
                crowd.end()
            if client:
                if client.process.poll() is None:
                    client.process.send_signal(signal.SIGTERM)
                    try:
                        client.process.wait(timeout=10)
                    except subprocess.TimeoutExpired:
                        pass
                client.stop()
            server.stdin.close()
            server.wait(timeout=10)

    if check.failures:
        sys.exit(1)
    print("crowded content check end-to-end test passed")


if __name__ == "__main__":
    main()
