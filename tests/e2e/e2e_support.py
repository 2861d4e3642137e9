"""What the end-to-end tests share: starting the client and watching its start, waiting for a
condition, reading the client's log, running a desktop tool, and the client's own digest of a
listed file."""

import glob
import hashlib
import json
import math
import multiprocessing
import os
import selectors
import shutil
import socket
import struct
import subprocess
import time

# The local server's first port and the port line the client logs for it (the port plus 30000).
FIRST_PORT = 5611
SECOND_PORT = 8816
# After "step|0003" the client starts its local server and logs the port at once, unless a box
# about the port holds it up; on a virtual display nobody answers that box.
PORT_LINE_WITHIN = 8.0

_watched = []

# The folders a test makes in a prefix must not be writable by the group or others, or the client
# refuses the prefix: a runner whose umask is 002 gets the same folders as everyone else.
os.umask(0o022)


class StartStopped(SystemExit):
    """A client's start stopped early: the test ends at once with the reason and the log's end
    instead of waiting out its time-out."""


def log_lines(log_path):
    """The client's log.txt as lines without their time stamps ("12d16:44:20:"): GBK text whose
    lines end in CR CR LF. No file gives no lines."""
    try:
        text = open(log_path, "rb").read().decode("gbk", "replace")
    except OSError:
        return []
    return [line[12:] for line in text.split("\r\r\n") if line]


class Client:
    """A diduzi.exe the test started, and what tells that its start stopped early: an exit with a
    code the test does not expect, a port line for another port than the one it should get, or a
    log that stays at "step|0003" (a box about a taken port that nobody answers). Every
    wait_until asks all started clients, so no test waits out its time-out on such a start.
    Without log_path (a second instance, whose log.txt is the first one's until it empties it)
    only the exit is watched."""

    def __init__(self, command, log_path, port=FIRST_PORT, exit_codes=(0,), **popen):
        self.log_path = log_path
        self.port = port
        self.exit_codes = exit_codes
        self.waiting_since = None
        self.process = subprocess.Popen(command, **popen)
        _watched.append(self)

    def trouble(self):
        """Why the start stopped early, or None while all is well."""
        code = self.process.poll()
        if code is not None and code not in self.exit_codes:
            return f"diduzi.exe (pid {self.process.pid}) ended with code {code}"
        if not self.log_path:
            return None
        lines = log_lines(self.log_path)
        ports = [line for line in lines if line.startswith("sys|port=")]
        if ports and ports[0] != f"sys|port={self.port + 30000}":
            return (f"diduzi.exe logged {ports[0]!r}, not 'sys|port={self.port + 30000}': port {self.port} "
                    f"was taken by another program")
        if code is None and lines and lines[-1] == "step|0003":
            now = time.monotonic()
            self.waiting_since = self.waiting_since or now
            if now - self.waiting_since > PORT_LINE_WITHIN:
                return (f"diduzi.exe stopped before its local server's port line for {PORT_LINE_WITHIN:.0f} s: "
                        f"a box about a taken port ({FIRST_PORT} or {SECOND_PORT}) is waiting for an answer")
        else:
            self.waiting_since = None
        return None

    def check(self):
        reason = self.trouble()
        if reason:
            tail = "\n  ".join(log_lines(self.log_path)[-12:]) if self.log_path else ""
            raise StartStopped(f"FAILED: {reason}\nthe end of its log.txt:\n  {tail or '(empty)'}")

    def wait(self, seconds):
        """Waits for the program to end; answers its exit code, or None when it still runs."""
        ended = wait_until(lambda: self.process.poll() is not None, seconds)
        return self.process.returncode if ended else None

    def unwatch(self):
        """Stops watching the start, e.g. once another start in the same prefix has taken over
        the log."""
        if self in _watched:
            _watched.remove(self)

    def stop(self):
        """Kills the program when it still runs."""
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.unwatch()


class Checks:
    """The checks of one test: check(condition, message) prints a check that failed at once, and
    keeps it in failures, so that the test goes on and reports every failure at its end."""

    def __init__(self):
        self.failures = []

    def __call__(self, condition, message):
        if not condition:
            self.failures.append(message)
            print("FAILED: " + message, flush=True)
        return condition


def wait_until(condition, seconds=20.0, step=0.05):
    """Asks condition() until it gives something true or the time is up; answers its last answer.
    A started client whose start stopped early ends the test at once (StartStopped)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for client in list(_watched):
            client.check()
        result = condition()
        if result:
            return result
        time.sleep(step)
    return condition()


def run(*command):
    """Runs a tool (xdotool, wmctrl, import …) and answers its completed process."""
    return subprocess.run(command, capture_output=True, text=True, timeout=20)


def visible_windows(pattern):
    """The ids of the visible windows whose name matches pattern. xdotool gives up with an X error,
    and an empty answer, when a window goes away while it searches (a box that was just answered,
    say): such a search tells nothing, and is made again."""
    for _ in range(100):
        found = run("xdotool", "search", "--onlyvisible", "--name", pattern)
        if "X Error" not in found.stderr:
            return found.stdout.split()
    raise SystemExit(f"FAILED: xdotool could not search the windows: {found.stderr}")


def sampled_md5(data):
    """The digest the content list gives for a file: the whole file up to 2432 bytes, else its first
    2048 bytes, 128 from the middle and the last 256."""
    if len(data) > 2432:
        middle = len(data) // 2
        data = data[:2048] + data[middle:middle + 128] + data[-256:]
    return hashlib.md5(data).hexdigest()


# The cache's salt for the names of its files.
CACHE_SALT = b"~r8:mwex*%!^_"


def data_folder_of(prefix):
    """The client's data folder (log, configuration, cache) in a Windows-path prefix."""
    return os.path.join(prefix, "drive_c", "ProgramData", "diduzi")


def headless_env(prefix):
    """The environment of a client without a display, in the prefix, with a home of its own there
    (made here) and China's time zone."""
    env = {key: value for key, value in os.environ.items() if key != "DISPLAY"}
    env.update(DIDUZI_PREFIX=prefix, HOME=os.path.join(prefix, "home"), TZ="Asia/Shanghai")
    os.makedirs(env["HOME"])
    return env


def cache_path(data_folder, path):
    """Where the cache keeps a listed file: named by the MD5 of its path and the salt, in a folder
    named by the seventh digit of that name."""
    key = ("\\" + path.replace("/", "\\")).encode("ascii") + CACHE_SALT
    name = hashlib.md5(key.lower()).hexdigest()
    digit = name[6]
    letter = chr(ord(digit) + 56) if digit.isdigit() else chr(ord(digit) + 2)
    return os.path.join(data_folder, "w3", letter, name)


def partial_download(data_folder, path):
    """Whether a download of a listed file is under way with bytes written: its temporary file
    beside the cache file ("~<name>" with a unique ending and ".part") is not empty."""
    cached = cache_path(data_folder, path)
    pattern = os.path.join(os.path.dirname(cached), "~" + glob.escape(os.path.basename(cached)) + "*.part")
    return any(os.path.getsize(name) > 0 for name in glob.glob(pattern) if os.path.isfile(name))


def served_content(prefix, file_host, files):
    """Writes files ({path: bytes}) where the fake course server serves them from, under prefix, and
    answers the server's configuration entries for them: their folder, and a content list that
    names each on the file host, of kind "sw", with its sampled digest."""
    content = os.path.join(prefix, "server-content")
    for path, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(content, path)), exist_ok=True)
        with open(os.path.join(content, path), "wb") as out:
            out.write(data)
    listed = ["this is the sb config:"] + [f"{file_host}  {path}  sw  {sampled_md5(data)}"
                                           for path, data in files.items()]
    return {"content_list": "\r\n".join(listed) + "\r\n", "content_dir": content}


def file_microphone(folder):
    """A microphone for the client: ALSA's default capture device reads ten seconds of a 440 Hz tone
    from a file in the folder. Answers the ALSA configuration to name in ALSA_CONFIG_PATH."""
    tone = os.path.join(folder, "tone.raw")
    with open(tone, "wb") as out:
        out.write(b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * 440 * i / 8000)))
                           for i in range(8000 * 10)))
    config = os.path.join(folder, "asound.conf")
    with open(config, "w") as out:
        out.write('pcm.!default {\n  type file\n  slave.pcm { type null }\n  file "/dev/null"\n'
                  f'  infile "{tone}"\n  format "raw"\n}}\n')
    return config


def start_course_server(fixtures, config, prefix, hosts, log=None, idle=120):
    """Starts the fake course server with its configuration file and points the client's hosts at
    it through <prefix>/connect-to. The server ends when its standard input is closed (or after
    idle seconds without a request). Answers the server's process."""
    command = ["/usr/bin/python3", "-I", os.path.join(fixtures, "course_server.py"), "--config", config,
               "--watch-stdin", "--idle", str(idle)]
    if log:
        command += ["--log", log]
    server = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    port = int(server.stdout.readline())
    with open(os.path.join(prefix, "connect-to"), "w") as out:
        for host in hosts:
            out.write(f"{host}:80:127.0.0.1:{port}\n")
    return server


def start_upload_server(bin_dir, fixtures, folder, prefix, hosts, version):
    """Starts the fake course server for a movie that records and uploads: the file host serves the
    stand-in loading movie, which has a real header, as the main movie, and the server checks each
    upload's key and logs every request. Its files go in folder, what it serves in folder/content.
    Answers the server's process and the path of its request log."""
    content = os.path.join(folder, "content")
    os.makedirs(content)
    shutil.copy(os.path.join(bin_dir, "clientloading.swf"), os.path.join(content, "kvclient.swf"))
    config = os.path.join(folder, "server.json")
    with open(config, "w") as out:
        json.dump({"version": version, "content_dir": content, "checkup_check_key": True}, out)
    requests = os.path.join(folder, "requests.log")
    return start_course_server(fixtures, config, prefix, hosts, log=requests), requests


def uploads_in(requests):
    """The uploads (POSTs) in the fake course server's request log, each as its tab-separated
    fields."""
    if not os.path.exists(requests):
        return []
    with open(requests, encoding="latin-1") as lines:
        return [line.rstrip("\n").split("\t") for line in lines if line.startswith("POST\t")]


def _hold_crowd(size, port, head, reads, counts, stop):
    """The crowd's process: counts holds opened, dropped and sent_all, in that order."""
    opened, dropped, sent_all = counts
    selector = selectors.DefaultSelector()
    quiet = []

    def open_one():
        peer = socket.socket()
        if not reads:
            peer.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        peer.setblocking(False)
        try:
            peer.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        except OSError:
            peer.close()
            return False
        opened.value += 1
        events = selectors.EVENT_WRITE | (selectors.EVENT_READ if reads else 0)
        selector.register(peer, events, [0])
        return True

    while not stop.is_set():
        while len(selector.get_map()) + len(quiet) < size and not stop.is_set():
            if not open_one():
                time.sleep(0.01)
                break
        for key, events in selector.select(timeout=0.1):
            peer, sent = key.fileobj, key.data
            gone = False
            if events & selectors.EVENT_READ:
                try:
                    gone = peer.recv(65536) == b""
                except BlockingIOError:
                    pass
                except OSError:
                    gone = True
            if not gone and events & selectors.EVENT_WRITE:
                try:
                    if sent[0] < len(head):
                        sent[0] += peer.send(head[sent[0]:])
                    if sent[0] >= len(head) and reads:
                        selector.modify(peer, selectors.EVENT_READ, sent)
                    elif sent[0] >= len(head):
                        selector.unregister(peer)
                        quiet.append(peer)
                        sent_all.value += 1
                except BlockingIOError:
                    pass
                except OSError:
                    gone = True
            if gone:
                selector.unregister(peer)
                peer.close()
                dropped.value += 1


class Crowd:
    """Keeps `size` connections to the local server that send `head` (nothing, by default) and wait;
    a connection the server drops is opened again at once. Counts the drops. A crowd that does not
    read sends its heads once and then leaves its connections alone (it cannot tell a drop).

    Runs in a process of its own from its making until end(), as a neighbour does. On a thread of
    the test's process, its work would hold the interpreter's lock between the test's own connect
    and send for several milliseconds at a time, and under a crowd that reconnects as fast as it is
    dropped, a connection that has sent nothing for that long is the one that stalled longest."""

    def __init__(self, size, head=b"", reads=True, port=FIRST_PORT):
        context = multiprocessing.get_context("spawn")
        self._counts = [context.RawValue("q", 0) for _ in range(3)]
        self._stop = context.Event()
        self.process = context.Process(target=_hold_crowd, daemon=True,
                                       args=(size, port, head, reads, self._counts, self._stop))
        self.process.start()

    @property
    def opened(self):
        return self._counts[0].value

    @property
    def dropped(self):
        return self._counts[1].value

    @property
    def sent_all(self):
        return self._counts[2].value

    def end(self):
        """Stops the crowd; its connections close with its process."""
        self._stop.set()
        self.process.join(timeout=30)
        if self.process.is_alive():
            self.process.kill()
            self.process.join()


def tcp_table():
    """The fields of each connection in the kernel's TCP tables, IPv4 and IPv6."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as lines:
                next(lines)
                for line in lines:
                    yield line.split()
        except FileNotFoundError:
            continue


def accept_queue(port=FIRST_PORT):
    """Connections the kernel has completed on the port's listener that the program has not yet
    accepted; None when nothing listens there."""
    for fields in tcp_table():
        if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
            return int(fields[4].split(":")[1], 16)
    return None


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))
