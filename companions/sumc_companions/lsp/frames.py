"""The protocol's frames on a byte stream (headers, an empty line, a JSON body of
Content-Length bytes) and JSON-RPC's messages. A frame that cannot be read is refused
and the stream read on from the next header, so one bad frame costs only itself."""
import json
import os
import re
import select
import threading

PARSE_ERROR = -32700
INVALID_REQUEST = -32600
METHOD_NOT_FOUND = -32601
INVALID_PARAMS = -32602
INTERNAL_ERROR = -32603
SERVER_NOT_INITIALIZED = -32002
REQUEST_CANCELLED = -32800

MAX_FRAME = 16 << 20  # bytes of one body; a larger one is skipped unread
MAX_HEADER = 8 << 10  # bytes of one frame's headers
CHUNK = 1 << 16
HEADER_START = re.compile(rb"(?i)content-length:")
HEADER_END = re.compile(rb"\r?\n\r?\n")
LENGTH = re.compile(rb"(?im)^content-length:[ \t]*([0-9]{1,12})[ \t]*\r?$")


class BadFrame(Exception):
    """A frame refused; the reader has moved past it."""


class Closed(Exception):
    """The other end of the protocol's output is gone."""


class Reader:
    """Bodies from a descriptor, one frame at a time."""

    def __init__(self, fd, woken=None):
        """woken: the read end of signal.set_wakeup_fd's pipe, when there is one."""
        self.fd = fd
        self.woken = woken
        self.buffer = bytearray()
        self.lost = False  # after a frame without a length: look for the next header
        self.skip = 0  # bytes of a refused body still to drop
        self.ended = False

    def _fill(self):
        if self.ended:
            return False
        # A signal given to another thread, or just before the read began, would not
        # interrupt it: its handler waits for the main thread, which must not sleep in read.
        while self.woken is not None and \
                self.fd not in select.select([self.fd, self.woken], [], [])[0]:
            try:
                os.read(self.woken, 256)
            except BlockingIOError:
                pass
        data = os.read(self.fd, CHUNK)
        if not data:
            self.ended = True
            return False
        self.buffer += data
        return True

    def _resync(self):
        """Past headers too long to read: the next frame may start anywhere after their
        first byte, even inside them (glued to what a client wrote before)."""
        del self.buffer[:1]
        self.lost = True

    def read(self):
        """The next body (bytes), or None at the end of input. Raises BadFrame."""
        while self.skip:
            if not self.buffer and not self._fill():
                return None
            taken = min(self.skip, len(self.buffer))
            del self.buffer[:taken]
            self.skip -= taken
        if self.lost:
            while not (m := HEADER_START.search(self.buffer)):
                del self.buffer[:max(0, len(self.buffer) - 15)]
                if not self._fill():
                    return None
            del self.buffer[:m.start()]
            self.lost = False
        while not (end := HEADER_END.search(self.buffer)) or end.start() > MAX_HEADER:
            if end or len(self.buffer) > MAX_HEADER:
                self._resync()
                raise BadFrame(f"headers longer than {MAX_HEADER} bytes")
            if not self._fill():
                return None
        lengths = LENGTH.findall(self.buffer, 0, end.start())
        if len(lengths) != 1:
            # A header glued to what came before it starts the next frame; else the
            # whole block goes.
            glued = [m.start() for m in HEADER_START.finditer(self.buffer, 1, end.start())
                     if self.buffer[m.start() - 1] not in b"\r\n"]
            del self.buffer[:glued[-1] if glued else end.end()]
            self.lost = not glued
            raise BadFrame("a frame without one valid Content-Length header")
        del self.buffer[:end.end()]
        length = int(lengths[0])
        if length > MAX_FRAME:
            self.skip = length
            raise BadFrame(f"a frame of {length} bytes, over the limit of {MAX_FRAME}")
        while len(self.buffer) < length:
            if not self._fill():
                return None
        body = bytes(self.buffer[:length])
        del self.buffer[:length]
        return body


def decode(body):
    """The message of a body: a dict; BadFrame when it is not JSON."""
    try:
        return json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError, RecursionError):
        raise BadFrame("a body that is not JSON in UTF-8") from None


class Writer:
    """Whole frames to a descriptor, one thread at a time."""

    def __init__(self, fd):
        self.fd = fd
        self.lock = threading.Lock()

    def send(self, message):
        body = json.dumps(message, separators=(",", ":")).encode()
        data = memoryview(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        with self.lock:
            try:
                while data:
                    data = data[os.write(self.fd, data):]
            except OSError:
                raise Closed() from None

    def respond(self, ident, result):
        self.send({"jsonrpc": "2.0", "id": ident, "result": result})

    def error(self, ident, code, message):
        self.send({"jsonrpc": "2.0", "id": ident, "error": {"code": code, "message": message}})

    def notify(self, method, params):
        self.send({"jsonrpc": "2.0", "method": method, "params": params})
