#!/usr/bin/python3
"""Faults along the road, each in a fresh prefix, with the real diduzi.exe in a window on the
virtual display against the fake course server:

- the server goes away in the middle of a download of the content check: the start ends with the
  files it has, nothing truncated in the cache, and the next start fetches the rest;
- a content file answered with 500: the others are cached, that one is fetched at the next start;
- the window is closed during the content check: the program ends at once, cleanly, and the cache
  holds only whole files;
- a second instance starts while the first runs: it tells the user its port is taken, serves on
  8816, and both keep the cache whole.

Run by CTest inside tests/support/run-under-xvfb.sh, with the arguments of road_e2e.py.
"""

import hashlib
import os
import shutil
import sys
import tempfile

from e2e_support import Client, partial_download, visible_windows
from road_e2e import TITLE, Road, run, serve_course, status_shown, wait_until

# The download that does not end while the test runs: a large file that the server sends a little
# at a time, fast enough that the client never gives it up as too slow (4 KB every half second,
# where the client gives up below 1 KB a second), slowly enough that it takes many minutes. So
# whatever the client does while it is under way, it cannot have waited for its end, however slow
# a loaded machine makes the test.
STALLED = "movies/lesson3.swf"
STALL = {"trickle_seconds": 0.5, "trickle_bytes": 4096}


def serve_stalled_course(road):
    serve_course(road)
    movie = open(os.path.join(road.bin_dir, "clientloading.swf"), "rb").read()
    road.serve(STALLED, movie + b"lesson 3" * (512 * 1024))


def transfer_under_way(road, label):
    """Waits until the stalled file's download is under way: the server was asked for it and part
    of it is in the temporary file beside its cache file."""
    under_way = wait_until(lambda: STALLED in road.content_gets() and partial_download(road.data, STALLED), 20)
    road.check(under_way, f"{label}: no download of {STALLED} was under way")
    return under_way


def whole_files_only(road, label):
    served = {hashlib.md5(data).hexdigest() for _, data in road.files.values()}
    cached = road.cached_digests()
    road.check(set(cached) <= served, f"{label}: the cache holds a file the server never served whole")
    return cached


def server_goes_away(road):
    serve_stalled_course(road)
    road.slow = {"/" + STALLED: STALL}
    road.start_server()

    def during(transcript, window):
        stalled = wait_until(lambda: status_shown(road, transcript, STALLED), 20)
        road.check(stalled, "server gone: the check never reached the stalled file")
        transfer_under_way(road, "server gone")
        road.server.kill()  # mid-transfer: the client has part of the file
        road.server.wait()
        return False

    road.start("gone", during)
    cached = whole_files_only(road, "server gone")
    road.check(len(cached) == 3, f"server gone: {len(cached)} files cached, not the 3 before the stalled one")

    # The server is back (on another port): the next start fetches what is missing.
    road.slow = {}
    road.start_server()
    road.start("back")
    road.check(len(whole_files_only(road, "server back")) == len(road.files), "server back: the cache is not complete")
    road.stop_server()


def content_file_fails(road):
    serve_course(road)
    road.slow = {"/sound/a.mp3": {"status": 500}}
    road.start_server()
    road.start("failing")
    cached = whole_files_only(road, "500")
    road.check(hashlib.md5(road.files["sound/a.mp3"][1]).hexdigest() not in cached, "500: the failed file was cached")
    road.check(len(cached) == len(road.files) - 1, f"500: {len(cached)} files cached")

    before = len(road.content_gets())
    road.slow = {}
    road.write_config()
    road.start("mended")
    road.check(road.content_gets()[before:] == ["sound/a.mp3"], f"500 mended: fetched {road.content_gets()[before:]}")
    road.check(len(whole_files_only(road, "500 mended")) == len(road.files), "500 mended: the cache is not complete")
    road.stop_server()


def window_closed_during_check(road):
    serve_stalled_course(road)
    road.slow = {"/" + STALLED: STALL}
    road.start_server()

    def during(transcript, window):
        stalled = wait_until(lambda: status_shown(road, transcript, STALLED), 20)
        road.check(stalled, "closed early: the check never reached the stalled file")
        transfer_under_way(road, "closed early")
        if window:
            run("wmctrl", "-i", "-c", window)
            # The worker is cut off in its transfer, which would not end for many minutes: the
            # window goes, and the program ends (see Road.start), without waiting for it.
            gone = wait_until(lambda: not visible_windows("Diduzi"), 30)
            road.check(gone, "closed early: the window did not go while the transfer was under way")
        return True

    road.start("closed", during)
    lines = road.log_lines()
    road.check("step|0005" not in lines, "closed early: the main movie was still loaded")
    road.check(len(whole_files_only(road, "closed early")) == 3, "closed early: not the 3 files before the stall")
    road.stop_server()


def second_instance(road):
    """A second start while the first runs: its local server takes the second port, it tells the
    user why in a box, and both run on the one cache without harming it."""
    serve_course(road)
    road.start_server()
    first_env, first_transcript = road.environment("first-instance")
    first = road.start_client(first_env)
    second = None
    second_transcript = "second-instance-transcript.txt"
    try:
        served = wait_until(lambda: any(line.startswith('fetch "http://localhost:5611/kvclient.swf" -> status=200')
                                        for line in road.transcript(first_transcript)), 30)
        road.check(served, f"second instance: the first did not play its main movie: {road.transcript(first_transcript)}")
        windows = visible_windows(TITLE)

        second_env, second_transcript = road.environment("second-instance")
        # The second start empties the log the first one wrote, and both write it from then on:
        # only their exits are watched. The second's box about the port is answered below.
        first.unwatch()
        second = Client([os.path.join(road.bin_dir, "diduzi.exe")], None, env=second_env, cwd=road.bin_dir)
        # The port taken, the second start says so; the user answers with Enter.
        box = wait_until(lambda: [w for w in visible_windows("^Diduzi$")
                                  if w not in windows], 20)
        road.check(box, "second instance: no box about the port")
        if box:
            run("xdotool", "windowactivate", "--sync", box[0])
            run("xdotool", "key", "--clearmodifiers", "Return")
        served = wait_until(lambda: any(line.startswith('fetch "http://localhost:8816/kvclient.swf" -> status=200')
                                        for line in road.transcript(second_transcript)), 30)
        road.check(served, f"second instance: not served on 8816: {road.transcript(second_transcript)}")
        for window in visible_windows(TITLE):
            run("wmctrl", "-i", "-c", window)
        for name, client in (("first", first), ("second", second)):
            code = client.wait(15)
            road.check(code == 0, f"second instance: the {name} ended with {code}")
    finally:
        for client in (first, second):
            if client:
                client.stop()
    road.keep_artefacts("second-instance", second_transcript)
    shutil.copy(os.path.join(road.prefix, first_transcript), os.path.join(road.artefacts, "road-" + first_transcript))
    road.check(len(whole_files_only(road, "second instance")) == len(road.files), "second instance: the cache is not whole")
    road.stop_server()


def main():
    bin_dir, fixtures, artefacts = sys.argv[1:4]
    os.makedirs(artefacts, exist_ok=True)
    failures = []
    for case in (server_goes_away, content_file_fails, window_closed_during_check, second_instance):
        with tempfile.TemporaryDirectory(prefix="diduzi-road-faults-") as prefix:
            road = Road(bin_dir, fixtures, artefacts, sys.argv[4:7], prefix)
            try:
                case(road)
            finally:
                if road.server.poll() is None:
                    road.stop_server()
            failures += road.failures
    if failures:
        sys.exit(1)
    print("road faults end-to-end test passed")


if __name__ == "__main__":
    main()
