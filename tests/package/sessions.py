"""A short session with each server of the installed package, as a user has one: the
language server over its frames, the page's server over HTTP. Usage: sessions.py SOURCE"""
import json
import os
import select
import signal
import subprocess
import sys
import time
import urllib.request

WAIT = 30  # seconds for any one answer


def frame(message):
    body = json.dumps(message).encode()
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


def messages(fd, deadline):
    """The server's frames as they come, until the deadline."""
    data = b""
    while True:
        while b"\r\n\r\n" in data:
            head, rest = data.split(b"\r\n\r\n", 1)
            length = int(head.split(b"Content-Length: ", 1)[1].split(b"\r\n", 1)[0])
            if len(rest) < length:
                break
            yield json.loads(rest[:length])
            data = rest[length:]
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise SystemExit("sumc-lsp: no answer in time")
        chunk = os.read(fd, 1 << 16)
        if not chunk:
            raise SystemExit("sumc-lsp: its output ended early")
        data += chunk


def lsp(text):
    proc = subprocess.Popen(["sumc-lsp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    uri = "file:///sumc-check/source.sumc"
    proc.stdin.write(frame({"jsonrpc": "2.0", "id": 1, "method": "initialize",
                            "params": {"processId": None, "capabilities": {}}}) +
                     frame({"jsonrpc": "2.0", "method": "initialized", "params": {}}) +
                     frame({"jsonrpc": "2.0", "method": "textDocument/didOpen", "params": {
                         "textDocument": {"uri": uri, "languageId": "sumc", "version": 1,
                                          "text": text}}}) +
                     frame({"jsonrpc": "2.0", "id": 2, "method": "textDocument/inlayHint",
                            "params": {"textDocument": {"uri": uri}, "range": {
                                "start": {"line": 0, "character": 0},
                                "end": {"line": 99, "character": 0}}}}))
    proc.stdin.flush()
    for message in messages(proc.stdout.fileno(), time.monotonic() + WAIT):
        if message.get("id") == 2:
            if not message.get("result"):
                raise SystemExit(f"sumc-lsp: no values shown: {message}")
            break
    proc.stdin.write(frame({"jsonrpc": "2.0", "id": 3, "method": "shutdown"}) +
                     frame({"jsonrpc": "2.0", "method": "exit"}))
    proc.stdin.close()
    if proc.wait(timeout=WAIT) != 0:
        raise SystemExit(f"sumc-lsp: status {proc.returncode} after shutdown and exit")


def explore(text):
    proc = subprocess.Popen(["sumc-explore", "--port", "0"], stdout=subprocess.PIPE)
    try:
        url = proc.stdout.readline().decode().strip()
        for explain in (False, True):
            ask = urllib.request.Request(url + "api/run", json.dumps(
                {"source": text, "explain": explain}).encode(),
                {"Content-Type": "application/json"})
            with urllib.request.urlopen(ask, timeout=WAIT) as answer:
                if not isinstance(json.load(answer), dict):
                    raise SystemExit("sumc-explore: an answer that is no object")
        proc.send_signal(signal.SIGINT)
        if proc.wait(timeout=WAIT) != 0:
            raise SystemExit(f"sumc-explore: status {proc.returncode} after SIGINT")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


if __name__ == "__main__":
    with open(sys.argv[1]) as f:
        source = f.read()
    lsp(source)
    explore(source)
