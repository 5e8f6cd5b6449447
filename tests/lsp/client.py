"""A client of sumc-lsp that speaks raw frames: what the suites send and read back, the
server's own directory and tools, and what it leaves behind."""
import json
import os
import queue
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))

LSP = os.environ.get("SUMC_LSP", "")
WAIT = 20  # seconds for any one answer; a run takes well under one
URI = "file:///work/source.sumc"


def frame(message):
    body = json.dumps(message).encode() if not isinstance(message, bytes) else message
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


class Gone(AssertionError):
    pass


def hanging_tool(mark):
    """A tool that starts a child of its own, writes both ids to mark and never ends."""
    return ("#!/bin/sh\nsleep 1000 &\necho $$ $! > '%s.part'\nmv '%s.part' '%s'\nwait\n"
            % (mark, mark, mark))


def counting_sumc(log, real):
    """A sumc that notes, before it runs the real one, how many runs' directories stand
    in TMPDIR beside its own."""
    return ("#!/bin/sh\nls \"$TMPDIR\" | grep -c '^sumc-run\\.' >> '%s'\nexec '%s' \"$@\"\n"
            % (log, real))


class Place:
    """A directory of the test's own: TMPDIR for the server, and its copies of sumc-lsp
    with another sumc or other tools."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="lsp-test.")
        self.tmp = os.path.join(self.root, "tmp")
        os.mkdir(self.tmp)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def left(self):
        return sorted(os.listdir(self.tmp))

    def beside(self, sumc_script):
        """A copy of sumc-lsp whose sumc is sumc_script."""
        d = tempfile.mkdtemp(dir=self.root, prefix="beside.")
        shutil.copy(LSP, d)
        os.symlink(os.path.join(os.path.dirname(LSP), "sumc_companions"),
                   os.path.join(d, "sumc_companions"))
        with open(os.path.join(d, "sumc"), "w") as f:
            f.write(sumc_script)
        os.chmod(os.path.join(d, "sumc"), 0o755)
        return os.path.join(d, os.path.basename(LSP))

    def tools(self, scripts, links=()):
        """A directory to stand for the whole PATH: scripts by name, links to real tools."""
        d = tempfile.mkdtemp(dir=self.root, prefix="path.")
        for tool, text in scripts.items():
            with open(os.path.join(d, tool), "w") as f:
                f.write(text)
            os.chmod(os.path.join(d, tool), 0o755)
        for tool in links:
            os.symlink(shutil.which(tool), os.path.join(d, tool))
        return d


def pids_alive(mark):
    """The processes whose ids stand in the file mark that have not ended, after waiting
    (bounded) for them to end."""
    with open(mark) as f:
        pids = [int(p) for p in f.read().split()]
    deadline = time.monotonic() + WAIT
    while True:
        alive = []
        for pid in pids:
            try:
                with open(f"/proc/{pid}/stat") as f:
                    if f.read().rsplit(")", 1)[1].split()[0] != "Z":
                        alive.append(pid)
            except FileNotFoundError:
                pass
        if not alive or time.monotonic() > deadline:
            return alive
        time.sleep(0.05)


def wait_for_file(path):
    deadline = time.monotonic() + WAIT
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise AssertionError(f"{path} never appeared")
        time.sleep(0.02)


class Server:
    """sumc-lsp under test: raw frames in, every frame out parsed strictly (a byte that is
    no frame fails the test), notifications kept in order."""

    def __init__(self, place, lsp=None, path=None, args=()):
        env = dict(os.environ, TMPDIR=place.tmp)
        if path is not None:
            env["PATH"] = path
        self.proc = subprocess.Popen([lsp or LSP, *args], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.messages = queue.Queue()
        self.notifications = []
        self.stderr = b""
        self.next_id = 0
        self.fault = None
        self.stopping = threading.Event()
        self.reading = threading.Thread(target=self._read, daemon=True)
        self.reading.start()
        self.reading_stderr = threading.Thread(target=self._read_stderr, daemon=True)
        self.reading_stderr.start()

    def _read(self):
        fd = self.proc.stdout.fileno()
        data = b""
        try:
            while not self.stopping.is_set():
                if not select.select([fd], [], [], 0.05)[0]:
                    continue
                chunk = os.read(fd, 1 << 16)
                if not chunk:
                    if data:
                        self.fault = f"output ends inside a frame: {data[:200]!r}"
                    return
                data += chunk
                while b"\r\n\r\n" in data:
                    head, rest = data.split(b"\r\n\r\n", 1)
                    lines = head.split(b"\r\n")
                    if len(lines) != 1 or not lines[0].startswith(b"Content-Length: "):
                        self.fault = f"not a frame's header: {head[:200]!r}"
                        return
                    length = int(lines[0][16:])
                    if len(rest) < length:
                        break
                    self.messages.put(json.loads(rest[:length]))
                    data = rest[length:]
                if len(data) > 200 and b"\r\n\r\n" not in data[:200]:
                    self.fault = f"not a frame's header: {data[:200]!r}"
                    return
        except Exception as e:  # noqa: BLE001 -- any fault of the stream fails the test
            self.fault = f"unreadable output: {e!r}"
        finally:
            self.messages.put(None)

    def close_output(self):
        """Closes the client's end of the server's output."""
        self.stopping.set()
        self.reading.join()
        self.proc.stdout.close()

    def _read_stderr(self):
        try:
            for line in self.proc.stderr:
                self.stderr += line
        except ValueError:
            pass  # closed by kill()

    def write(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def send(self, message):
        self.write(frame(message))

    def notify(self, method, params):
        self.send({"jsonrpc": "2.0", "method": method, "params": params})

    def ask(self, method, params=None):
        """Sends a request; its id."""
        self.next_id += 1
        message = {"jsonrpc": "2.0", "id": self.next_id, "method": method}
        if params is not None:
            message["params"] = params
        self.send(message)
        return self.next_id

    def take(self, want, timeout=WAIT):
        """The first message want(message) accepts; the notifications before it are kept.
        A kept one is looked at first: the server's threads may publish before an answer
        that was asked for earlier."""
        for k, kept in enumerate(self.notifications):
            if want(kept):
                return self.notifications.pop(k)
        deadline = time.monotonic() + timeout
        while True:
            try:
                message = self.messages.get(timeout=max(0, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError(f"no answer within {timeout} s") from None
            if message is None:
                self.messages.put(None)
                raise Gone(f"the server's output ended ({self.fault or 'no fault'}); "
                           f"stderr {self.stderr[-500:]!r}")
            if want(message):
                return message
            if "id" not in message:
                self.notifications.append(message)
            else:
                raise AssertionError(f"an answer not asked for: {message}")

    def answer(self, ident, timeout=WAIT):
        return self.take(lambda m: m.get("id") == ident and "method" not in m, timeout)

    def request(self, method, params=None):
        """The result of a request; AssertionError with the error when it fails."""
        message = self.answer(self.ask(method, params))
        if "error" in message:
            raise AssertionError(f"{method}: {message['error']}")
        return message["result"]

    def quiet(self, seconds):
        """The messages that come within seconds (none expected, mostly)."""
        got = []
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                message = self.messages.get(timeout=max(0, deadline - time.monotonic()))
            except queue.Empty:
                break
            if message is None:
                self.messages.put(None)
                break
            got.append(message)
        return got

    def initialize(self, encodings=None, pid=None):
        capabilities = {}
        if encodings is not None:
            capabilities["general"] = {"positionEncodings": encodings}
        result = self.request("initialize", {"processId": pid, "rootUri": None,
                                             "capabilities": capabilities})
        self.notify("initialized", {})
        return result

    def diagnostics(self, uri=URI, version=None):
        """The next diagnostics published for uri (at version, when given)."""
        def wanted(m):
            return m.get("method") == "textDocument/publishDiagnostics" and \
                m["params"]["uri"] == uri and \
                (version is None or m["params"].get("version") == version)
        return self.take(wanted)["params"]["diagnostics"]

    def open(self, text, uri=URI, version=1):
        self.notify("textDocument/didOpen", {"textDocument": {
            "uri": uri, "languageId": "sumc", "version": version, "text": text}})

    def change(self, changes, uri=URI, version=2):
        self.notify("textDocument/didChange", {"textDocument": {"uri": uri, "version": version},
                                               "contentChanges": changes})

    def at(self, method, line, character, uri=URI, **extra):
        return self.request(method, {"textDocument": {"uri": uri},
                                     "position": {"line": line, "character": character},
                                     **extra})

    def about(self, method, uri=URI, **extra):
        return self.request(method, {"textDocument": {"uri": uri}, **extra})

    def end(self):
        """shutdown and exit; the exit status."""
        self.request("shutdown")
        self.notify("exit", None)
        return self.wait()

    def wait(self):
        """The exit status, once the server has ended and all it wrote to stderr is in."""
        try:
            status = self.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("the server did not end") from None
        finally:
            self.reading_stderr.join(WAIT)
            self._close()
        return status

    def _close(self):
        self.stopping.set()
        self.reading.join()
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except OSError:
                pass

    def kill(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()
        self._close()
