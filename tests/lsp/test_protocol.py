"""sumc-lsp under a client that misbehaves: frames that cannot be read, messages that are
no requests, methods it does not know, requests too early and too late, parameters of
the wrong shape, a document over the limit, a burst of 50 changes; and every way it can
end (exit, the end of input, a closed output, a signal, the client's process gone), each
with no run, child or temporary file left behind."""
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

from client import URI, WAIT, Place, Server, counting_sumc, frame, hanging_tool, pids_alive, \
    wait_for_file

PARSE_ERROR, INVALID_REQUEST, METHOD_NOT_FOUND, INVALID_PARAMS = -32700, -32600, -32601, -32602
NOT_INITIALIZED, CANCELLED = -32002, -32800
LONG = ("--time-limit", "3600")  # a run ends only when the test ends it
MAX_SOURCE = 1 << 20


def where(d):
    r = d["range"]
    return r["start"]["line"], r["start"]["character"], r["end"]["character"]


def request(ident, method, params=None):
    return {"jsonrpc": "2.0", "id": ident, "method": method, "params": params or {}}


# What is sent, and the error it gets, with a null id.
BAD_FRAMES = [
    ("length_not_a_number", b"Content-Length: abc\r\n\r\n{}", PARSE_ERROR),
    ("no_length", b"Content-Type: application/json\r\n\r\n{}", PARSE_ERROR),
    ("negative_length", b"Content-Length: -5\r\n\r\n{}", PARSE_ERROR),
    ("two_lengths", b"Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", PARSE_ERROR),
    ("endless_header", b"X: " + b"x" * 20000 + b"\r\n\r\n", PARSE_ERROR),
    ("junk_before_a_header", b"X: " + b"x" * 20000, PARSE_ERROR),
    ("a_length_after_junk", b"garbage", PARSE_ERROR),
    ("not_json", frame(b"{nope"), PARSE_ERROR),
    ("not_utf8", frame(b'{"jsonrpc":"2.0","id":1,"method":"\xff"}'), PARSE_ERROR),
    ("too_deep", frame(b"[" * 100000 + b"]" * 100000), PARSE_ERROR),
    ("an_array", frame(b"[1, 2]"), INVALID_REQUEST),
    ("no_jsonrpc", frame(b'{"id": 1, "method": "shutdown"}'), INVALID_REQUEST),
    ("id_an_object", frame(b'{"jsonrpc":"2.0","id":{"a":1},"method":"shutdown"}'),
     INVALID_REQUEST),
]


class Place_(unittest.TestCase):
    def setUp(self):
        self.place = Place()
        self.servers = []

    def tearDown(self):
        for server in self.servers:
            server.kill()
        self.place.remove()

    def server(self, **kw):
        server = Server(self.place, **kw)
        self.servers.append(server)
        return server

    def assertNothingLeft(self):
        self.assertEqual(self.place.left(), [])

    def counted(self):
        """A server whose sumc notes each run, initialized; and the file of its notes."""
        log = os.path.join(self.place.root, "runs")
        lsp = self.place.beside(counting_sumc(log, os.path.join(os.path.dirname(
            os.environ["SUMC_LSP"]), "sumc")))
        server = self.server(lsp=lsp)
        server.initialize()
        return server, log

    def slow_nasm(self):
        """A PATH whose nasm hangs, with a child, for a program that adds 111, and is the
        real nasm otherwise; and the file the hanging one writes its ids to."""
        mark = os.path.join(self.place.root, "nasm_pids")
        script = ("#!/bin/sh\nfor a; do last=$a; done\n"
                  "if grep -q 'add rax, 111$' \"$last\"; then\n"
                  + hanging_tool(mark).split("\n", 1)[1] + "fi\n"
                  f"exec '{shutil.which('nasm')}' \"$@\"\n")
        return self.place.tools({"nasm": script}, ["ld", "sleep", "mv", "grep"]), mark


class Messages(Place_):
    def test_bad_frames(self):
        """Each refused with a null id, and the next frame read and answered."""
        server = self.server()
        server.initialize()
        for name, data, code in BAD_FRAMES:
            with self.subTest(name):
                # In one write with the next frame, as a pipe may well deliver them.
                server.next_id += 1
                ident = server.next_id
                server.write(data + frame(request(ident, "textDocument/documentSymbol", {
                    "textDocument": {"uri": "file:///none"}})))
                refused = server.take(lambda m: "id" in m)
                self.assertIsNone(refused["id"], refused)
                self.assertEqual(refused["error"]["code"], code)
                self.assertIsNone(server.answer(ident)["result"])
        self.assertEqual(server.end(), 0)
        self.assertIn(b"sumc-lsp: refused:", server.stderr)

    def test_lifecycle(self):
        server = self.server()
        uri = "file:///early.sumc"
        got = server.answer(server.ask("textDocument/hover", {
            "textDocument": {"uri": uri}, "position": {"line": 0, "character": 0}}))
        self.assertEqual(got["error"]["code"], NOT_INITIALIZED)
        server.open("a = 1\n", uri=uri)  # a notification before initialize is dropped
        server.initialize()
        self.assertIsNone(server.about("textDocument/documentSymbol", uri=uri))
        self.assertEqual(server.answer(server.ask("initialize", {"capabilities": {}}))
                         ["error"]["code"], INVALID_REQUEST)
        got = server.answer(server.ask("textDocument/formatting", {}))
        self.assertEqual(got["error"]["code"], METHOD_NOT_FOUND)
        server.notify("textDocument/willSave", {})  # unknown: no answer
        server.notify("$/setTrace", {"value": "off"})
        server.open("a = 1 +\n")
        for params in ({"textDocument": {"uri": URI}},
                       {"textDocument": {"uri": URI}, "position": {"line": -1, "character": 0}},
                       {"textDocument": {"uri": URI}, "position": {"line": "0", "character": 0}},
                       {"textDocument": 7, "position": {"line": 0, "character": 0}}, []):
            with self.subTest(params):
                got = server.answer(server.ask("textDocument/hover", params))
                self.assertEqual(got["error"]["code"], INVALID_PARAMS, got)
        self.assertEqual(len(server.diagnostics()), 1)
        self.assertIsNone(server.request("shutdown"))
        got = server.answer(server.ask("textDocument/hover", {
            "textDocument": {"uri": URI}, "position": {"line": 0, "character": 0}}))
        self.assertEqual(got["error"]["code"], INVALID_REQUEST)
        server.notify("exit", None)
        self.assertEqual(server.wait(), 0)
        self.assertEqual(server.notifications, [])
        self.assertNothingLeft()

    def test_initialize_of_odd_shapes(self):
        """Capabilities of the wrong shape are no capabilities; params that are no object
        leave the server uninitialized; a client without Markdown gets plain text."""
        server = self.server()
        self.assertEqual(server.answer(server.ask("initialize", []))["error"]["code"],
                         INVALID_PARAMS)
        got = server.request("initialize", {"processId": None, "capabilities": {
            "general": {"positionEncodings": "utf-8"},
            "textDocument": {"hover": {"contentFormat": ["plaintext"]}}}})
        self.assertEqual(got["capabilities"]["positionEncoding"], "utf-16")
        # A client that reads no Markdown is told the hover is plain text.
        server.notify("initialized", {})
        server.open("a = 1\n")
        self.assertEqual(server.at("textDocument/hover", 0, 0)["contents"]["kind"], "plaintext")
        self.assertEqual(server.end(), 0)

    def test_over_the_limit(self):
        """One diagnostic that says so, and no run."""
        server, log = self.counted()
        text = "a = 1\n" * (MAX_SOURCE // 6) + "é" * 3
        self.assertGreater(len(text.encode()), MAX_SOURCE)
        server.open(text)
        got = server.diagnostics()
        self.assertEqual(len(got), 1, got)
        self.assertEqual(got[0]["severity"], 3)
        self.assertIn(f"at most {MAX_SOURCE} bytes", got[0]["message"])
        self.assertFalse(os.path.exists(log))
        # Back under it, it runs.
        server.change([{"range": {"start": {"line": 1, "character": 0},
                                  "end": {"line": MAX_SOURCE, "character": 0}}, "text": ""}])
        self.assertEqual(server.diagnostics(version=2), [])
        self.assertEqual(server.end(), 0)

    def test_why_not_run(self):
        """nasm or ld missing, or the time limit: the translation's diagnostics, and why the
        program did not run, as Information."""
        path, mark = self.slow_nasm()
        for name, tools, args, why in (
                ("no_nasm", self.place.tools({}, ["ld"]), (),
                 r"^not run: nasm not found; install the Debian package nasm$"),
                ("no_ld", self.place.tools({}, ["nasm"]), (),
                 r"^not run: ld not found; install the Debian package binutils$"),
                ("time_limit", path, ("--time-limit", "0.5"),
                 r"^not run: .*time limit.* \(0\.5 s for sumc, nasm, ld and the program\)$")):
            with self.subTest(name):
                server = self.server(path=tools, args=args)
                server.initialize()
                server.open("a = 111\nb = x\n")
                got = server.diagnostics()
                self.assertEqual([(d["severity"], where(d)) for d in got],
                                 [(2, (1, 4, 5)), (3, (0, 0, 0))], got)
                self.assertRegex(got[1]["message"], why)
                self.assertEqual(server.end(), 0)
                self.assertNothingLeft()
        self.assertEqual(pids_alive(mark), [])

    def test_burst(self):
        """50 changes in a row: the newest text's diagnostics last, one run at a time."""
        server, log = self.counted()
        most, watching = [0], threading.Event()

        def watch():
            while not watching.is_set():
                try:
                    most[0] = max(most[0], sum(n.startswith("sumc-run.")
                                               for n in os.listdir(self.place.tmp)))
                except OSError:
                    pass
                time.sleep(0.001)

        watcher = threading.Thread(target=watch)
        watcher.start()
        try:
            server.open("a = 0\n")
            texts = [f"a = {k}\nb = a + {k} + z{k % 7}\n" for k in range(1, 51)]
            burst = b"".join(frame({"jsonrpc": "2.0", "method": "textDocument/didChange",
                                    "params": {"textDocument": {"uri": URI, "version": k + 1},
                                               "contentChanges": [{"text": text}]}})
                             for k, text in enumerate(texts, 1))
            server.write(burst)
            last = server.diagnostics(version=51)
            self.assertEqual([d["message"] for d in last], ["`z1` is read before any "
                                                            "statement assigns it: it reads 0"])
            hints = server.about("textDocument/inlayHint", range={
                "start": {"line": 0, "character": 0}, "end": {"line": 2, "character": 0}})
            self.assertEqual([h["label"] for h in hints], ["\u2192 50", "\u2192 100"])
            later = [m for m in server.quiet(1.0) if m.get("method")]
            self.assertEqual(later, [])
        finally:
            watching.set()
            watcher.join()
        published = [m["params"] for m in server.notifications
                     if m.get("method") == "textDocument/publishDiagnostics"]
        versions = [p["version"] for p in published]
        self.assertEqual(versions, sorted(versions))
        # A run that a change ended is never reported.
        self.assertEqual([d for p in published for d in p["diagnostics"]
                          if "ended" in d["message"]], [])
        with open(log) as f:
            beside = [int(n) for n in f.read().split()]
        self.assertLessEqual(max(beside), 1, beside)
        self.assertLessEqual(most[0], 1)
        self.assertLess(len(beside), 50)
        self.assertEqual(server.end(), 0)
        self.assertNothingLeft()

    def test_change_ends_the_run(self):
        """A change while its text runs ends that run, with its children, at once; a
        request asked meanwhile is answered from the newest text, or cancelled."""
        path, mark = self.slow_nasm()
        server = self.server(path=path, args=LONG)
        server.initialize()
        server.open("a = 111\n")
        wait_for_file(mark)
        waiting = server.ask("textDocument/hover", {"textDocument": {"uri": URI},
                                                    "position": {"line": 0, "character": 0}})
        cancelled = server.ask("textDocument/documentSymbol", {"textDocument": {"uri": URI}})
        server.notify("$/cancelRequest", {"id": cancelled})
        self.assertEqual(server.answer(cancelled)["error"]["code"], CANCELLED)
        server.change([{"text": "a = 222\n"}])
        self.assertEqual(server.diagnostics(version=2), [])
        self.assertIn("stored 222", server.answer(waiting)["result"]["contents"]["value"])
        self.assertEqual(pids_alive(mark), [])
        self.assertEqual(server.end(), 0)
        self.assertNothingLeft()


class Endings(Place_):
    def test_exit_statuses(self):
        for name, steps, status in (("shutdown_exit", ("shutdown", "exit"), 0),
                                    ("exit_alone", ("exit",), 1),
                                    ("end_of_input", ("eof",), 1),
                                    ("shutdown_end_of_input", ("shutdown", "eof"), 0),
                                    ("exit_before_initialize", ("exit",), 1)):
            with self.subTest(name):
                server = self.server()
                if name != "exit_before_initialize":
                    server.initialize()
                    server.open("a = 1\n")
                    server.diagnostics()
                for step in steps:
                    if step == "shutdown":
                        server.request("shutdown")
                    elif step == "exit":
                        server.notify("exit", None)
                    else:
                        server.proc.stdin.close()
                self.assertEqual(server.wait(), status)
                self.assertNothingLeft()

    def test_ended_during_a_run(self):
        """However it ends while a run is under way, the run goes with its children and its
        directory."""
        for name in ("sigterm", "sigint", "sighup", "closed_output", "client_gone",
                     "end_of_input", "shutdown_exit"):
            with self.subTest(name):
                path, mark = self.slow_nasm()
                client = subprocess.Popen(["sleep", "1000"])
                if os.path.exists(mark):
                    os.remove(mark)
                try:
                    server = self.server(path=path, args=LONG)
                    server.initialize(pid=client.pid if name == "client_gone" else None)
                    server.open("a = 111\n")
                    wait_for_file(mark)
                    self.assertEqual(len(self.place.left()), 1)
                    expected = 1
                    if name.startswith("sig"):
                        sig = getattr(signal, name.upper())
                        server.proc.send_signal(sig)
                        expected = -sig
                    elif name == "closed_output":
                        closed_output(server)
                    elif name == "client_gone":
                        client.kill()
                        client.wait()  # gone, not a zombie of this test's
                    elif name == "end_of_input":
                        server.proc.stdin.close()
                    else:
                        # A request waiting for the run is answered, with nothing.
                        waiting = server.ask("textDocument/documentSymbol",
                                             {"textDocument": {"uri": URI}})
                        shutdown = server.ask("shutdown")
                        self.assertIsNone(server.answer(waiting)["result"])
                        self.assertIsNone(server.answer(shutdown)["result"])
                        server.notify("exit", None)
                        expected = 0
                    self.assertEqual(server.wait(), expected)
                    self.assertEqual(pids_alive(mark), [])
                    self.assertNothingLeft()
                finally:
                    client.kill()
                    client.wait()

    def test_signal_during_a_close(self):
        """A signal that lands while the server closes its runs waits for that close,
        then ends the server by itself; handled at once, its own close would wait forever
        on the lock the interrupted one holds."""
        server = self.server(lsp=sys.executable, args=("-c", SIGNAL_IN_CLOSE,
                                                       os.path.dirname(os.environ["SUMC_LSP"])))
        server.initialize()
        server.open("a = 1\n")
        server.diagnostics()
        server.ask("shutdown")
        self.assertEqual(server.wait(), -signal.SIGTERM)
        self.assertNothingLeft()

    def test_signal_to_another_thread(self):
        """An ending signal that the kernel gives a thread other than the main one, while
        the main one waits for input, ends the server all the same (under load, the main
        one may also be caught just before it starts to wait)."""
        server = self.server(lsp=sys.executable, args=("-c", SIGNAL_ON_A_THREAD,
                                                       os.path.dirname(os.environ["SUMC_LSP"])))
        # Only the request: the server may be gone before a notification after it.
        server.request("initialize", {"processId": None, "capabilities": {}})
        self.assertEqual(server.wait(), -signal.SIGTERM)
        self.assertNothingLeft()

    def test_logs_on_standard_error(self):
        server = self.server()
        server.write(frame(b"{nope"))
        self.assertEqual(server.take(lambda m: True)["error"]["code"], PARSE_ERROR)
        server.initialize()
        server.end()
        self.assertIn(b"sumc-lsp: refused: a body that is not JSON", server.stderr)


class CommandLine(unittest.TestCase):
    def test_arguments(self):
        """Each accepted, or refused with its one line; an accepted command line serves
        until the end of input (status 1: no shutdown came)."""
        usage = "usage: sumc-lsp [--stdio] [--time-limit SECONDS]"
        limit = "sumc-lsp: the time limit must be a number of seconds above 0 and at most 3600"
        served = (1, "", "")
        for args, (status, out, err) in (
                ((), served), (("--stdio",), served), (("--time-limit", "2"), served),
                (("--time-limit=0.5",), served), (("--stdio", "--time-limit", "3600"), served),
                (("--time-limit", "0"), (1, "", f"{limit}, not '0'\n")),
                (("--time-limit", "3601"), (1, "", f"{limit}, not '3601'\n")),
                (("--time-limit", "nan"), (1, "", f"{limit}, not 'nan'\n")),
                (("--time-limit", "soon"), (1, "", f"{limit}, not 'soon'\n")),
                (("--time-limit", "\u0663"), (1, "", f"{limit}, not '\u0663'\n")),
                (("--time-limit=",), (1, "", f"{limit}, not ''\n")),
                (("--time-limit",), (1, "", f"sumc-lsp: --time-limit needs a value; {usage}\n")),
                (("--port", "1"), (1, "", f"sumc-lsp: unknown argument '--port'; {usage}\n")),
                (("--version",), (0, None, "")), (("-h",), (0, usage + "\n", "")),
                (("--help",), (0, usage + "\n", ""))):
            with self.subTest(args):
                p = subprocess.run([os.environ["SUMC_LSP"], *args], stdin=subprocess.DEVNULL,
                                   capture_output=True, timeout=WAIT)
                self.assertEqual((p.returncode, p.stderr.decode()), (status, err))
                if out is None:
                    self.assertRegex(p.stdout, rb"^sumc-lsp \d+\.\d+\.\d+\n$")
                elif out:
                    self.assertTrue(p.stdout.decode().startswith(out), p.stdout)
                else:
                    self.assertEqual(p.stdout, b"")


# sumc-lsp, with a SIGTERM sent to itself while it holds the lock of its runs' close.
SIGNAL_IN_CLOSE = """
import os, signal, sys
sys.path.insert(0, sys.argv[1])
from sumc_companions import under_way
from sumc_companions.lsp import cli
close = under_way.Runs.close


def interrupted(self):
    with self._lock:
        os.kill(os.getpid(), signal.SIGTERM)
    close(self)


under_way.Runs.close = interrupted
sys.exit(cli.main([], sys.argv[1]))
"""

SIGNAL_ON_A_THREAD = """
import signal, sys, threading, time
sys.path.insert(0, sys.argv[1])
from sumc_companions.lsp import cli, server
serve = server.Server.serve
WAITING = {"0", "7", "23", "270", "271"}  # read, poll, select, pselect6, ppoll


def signalled_here(main):
    while open(f"/proc/self/task/{main}/syscall").read().split()[0] not in WAITING:
        time.sleep(0.01)
    signal.pthread_kill(threading.get_ident(), signal.SIGTERM)


def serving(self):
    answer = self.request

    def request(*args):  # once initialize is answered, the main thread waits for input
        answer(*args)
        threading.Thread(target=signalled_here, args=(threading.get_native_id(),),
                         daemon=True).start()
    self.request = request
    return serve(self)


server.Server.serve = serving
sys.exit(cli.main([], sys.argv[1]))
"""


def closed_output(server):
    """Closes the client's end of the server's output, then asks something."""
    server.close_output()
    try:
        server.ask("shutdown")
    except OSError:
        pass


if __name__ == "__main__":
    unittest.main()
