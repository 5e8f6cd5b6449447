"""sumc-explore's HTTP server: the page's files and POST /api/run, for one user on their
own machine. Requests for another host (a rebinding DNS name) or from another site's page
are refused, runs are bounded in time and in number, and nothing from a request reaches
the file system but the source file in a fresh temporary directory. A request has one
deadline for all of it, and the connections open at once are bounded well below the
limit on open files: a crowd of slow clients neither holds the server nor starves it."""
import errno
import http.client
import http.server
import io
import ipaddress
import json
import os
import re
import resource
import socket
import socketserver
import sys
import threading
import time

from . import answer, turns, under_way, worker
from .version import VERSION

STATIC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "static")
MAX_BODY = 256 * 1024
# Sources up to this size are answered in the server itself: their answers are small, and
# a fork would cost them more than their run. Larger ones are answered by a child.
IN_PROCESS = 16 * 1024
REQUEST_TIMEOUT = 10  # seconds for a whole request: its line, its headers and its body
WRITE_TIMEOUT = 10  # seconds for a client to take in an answer
LINGER = 2  # seconds to take in a refused request's rest, so that the refusal is read
LINGER_BYTES = 256 * MAX_BODY  # and at most this much
MAX_CONNECTIONS = 256
MAX_HEADER_BYTES = 64 * 1024  # a request's header section, all its fields together
MAX_HEADERS = 100  # fields
# The base library counts the empty line that ends the fields as one of them.
http.client._MAXHEADERS = MAX_HEADERS + 1
ACCEPT_BACKOFF = 0.1  # seconds without accepting when the descriptors have run out
OUT_OF_FILES = (errno.EMFILE, errno.ENFILE, errno.ENOBUFS, errno.ENOMEM)
API = "/api/run"
FILE_NAME = re.compile(r"[A-Za-z0-9_-][A-Za-z0-9_.-]*")
MEDIA_TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
         ".mjs": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8",
         ".json": "application/json; charset=utf-8", ".svg": "image/svg+xml",
         ".png": "image/png", ".jpg": "image/jpeg", ".ico": "image/x-icon",
         ".txt": "text/plain; charset=utf-8", ".woff2": "font/woff2"}
SECURITY = {"Content-Security-Policy": "default-src 'self'; base-uri 'none'; "
                                       "form-action 'none'; frame-ancestors 'none'",
            "X-Content-Type-Options": "nosniff", "X-Frame-Options": "DENY",
            "Referrer-Policy": "no-referrer", "Cross-Origin-Resource-Policy": "same-origin",
            "Cross-Origin-Opener-Policy": "same-origin"}


class BadRequest(Exception):
    def __init__(self, code, reason, extra=()):
        super().__init__(reason)
        self.code, self.reason, self.extra = code, reason, tuple(extra)


def parse_body(body):
    """The source bytes of a body {"source": "TEXT"}; BadRequest with a reason otherwise."""
    return parse_ask(body)[0]


def parse_ask(body):
    """(source bytes, explain, bytes) of a body {"source": "TEXT", "explain": BOOL, "bytes":
    BOOL}, explain (default false) and bytes (default true) being optional; BadRequest with
    a reason otherwise."""
    try:
        text = body.decode("utf-8")
    except UnicodeDecodeError:
        raise BadRequest(400, "the body is not UTF-8") from None
    try:
        data = json.loads(text)
    except (json.JSONDecodeError, RecursionError):
        raise BadRequest(400, "the body is not JSON") from None
    except ValueError:
        # Valid JSON still: Python refuses to read an integer of thousands of digits.
        raise BadRequest(400, "the body holds a number of too many digits") from None
    if not isinstance(data, dict):
        raise BadRequest(400, 'the body is not a JSON object {"source": "TEXT"}')
    extra = sorted(k for k in data if k not in ("source", "explain", "bytes"))
    if extra:
        raise BadRequest(400, f"unknown field {json.dumps(extra[0])}; the body is "
                              '{"source": "TEXT"}')
    explain, machine = data.get("explain", False), data.get("bytes", True)
    for name, value in (("explain", explain), ("bytes", machine)):
        if not isinstance(value, bool):
            raise BadRequest(400, f'the body\'s "{name}" is not true or false')
    source = data.get("source")
    if not isinstance(source, str):
        raise BadRequest(400, 'the body has no "source" string')
    try:
        return source.encode("utf-8"), explain, machine
    except UnicodeEncodeError:
        raise BadRequest(400, "the source holds a lone surrogate") from None


def host_text(address, port):
    host = f"[{address}]" if ":" in address else address
    return f"{host}:{port}"


def connection_cap(nofile):
    """Connections open at once for a limit of nofile descriptors: a quarter of it, so that
    the runs' pipes and the server's own files have room."""
    if nofile == resource.RLIM_INFINITY:
        return MAX_CONNECTIONS
    return max(4, min(MAX_CONNECTIONS, nofile // 4))


def refusal(code, reason, extra=()):
    """An answer's bytes, for one sent without a handler."""
    body = (reason + "\n").encode()
    head = [f"HTTP/1.1 {code} {http.server.BaseHTTPRequestHandler.responses[code][0]}",
            f"Server: {Handler.server_version}", "Content-Type: text/plain; charset=utf-8",
            f"Content-Length: {len(body)}", "Cache-Control: no-store",
            *(f"{k}: {v}" for k, v in SECURITY.items()),
            *(f"{k}: {v}" for k, v in extra), "Connection: close"]
    return ("\r\n".join(head) + "\r\n\r\n").encode() + body


class HeadersTooLarge(http.client.HTTPException):
    pass


class RequestReader(io.BufferedReader):
    """A connection's buffered input; while headers are read, their bytes are counted
    against what one header section may hold."""

    budget = None

    def readline(self, size=-1):
        if self.budget is None:
            return super().readline(size)
        most = self.budget + 1
        line = super().readline(most if size is None or size < 0 else min(size, most))
        self.budget -= len(line)
        if self.budget < 0:
            raise HeadersTooLarge("the header section is too large")
        return line


class DeadlineReader(io.RawIOBase):
    """A connection's input, every read bounded by the time left to its request."""

    def __init__(self, handler):
        super().__init__()
        self.handler = handler

    def readable(self):
        return True

    def readinto(self, buffer):
        left = self.handler.deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError("the request took too long")
        self.handler.connection.settimeout(left)
        return self.handler.connection.recv_into(buffer)


def is_loopback(address):
    try:
        return ipaddress.ip_address(address.split("%", 1)[0]).is_loopback
    except ValueError:
        return False


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = f"sumc-explore/{VERSION}"
    timeout = REQUEST_TIMEOUT
    # The headers and the body go out in two writes: without this, a kept connection waits
    # for the client's delayed acknowledgement before the body.
    disable_nagle_algorithm = True

    def version_string(self):
        return self.server_version

    def setup(self):
        super().setup()
        self.deadline = time.monotonic() + REQUEST_TIMEOUT
        self.rfile.close()  # the socket's own reader: its file keeps the socket open
        self.rfile = RequestReader(DeadlineReader(self))
        self.unread = False  # input of a refused request is left: linger before closing

    def log_message(self, *args):
        pass  # one user's own machine: nothing worth a line per request

    # ---------------------------------------------------------------- checks

    def allowed_hosts(self):
        """The Host values that name this server: the address the request came in on, the
        address it listens on, and localhost when that is the loopback."""
        local = self.connection.getsockname()[0]
        port = self.server.server_address[1]
        hosts = {host_text(local, port), host_text(self.server.bound, port),
                 host_text(self.server.bound.replace("%", "%25"), port)}
        if is_loopback(local):
            hosts.add(f"localhost:{port}")
        if port == 80:
            hosts |= {h.rsplit(":", 1)[0] for h in list(hosts)}
        return hosts

    def check_host(self):
        host = self.headers.get("Host")
        hosts = self.allowed_hosts()
        if host is None or host.lower() not in hosts:
            raise BadRequest(403, "this server answers only requests for "
                                  + " or ".join(sorted(hosts)))
        if self.command == "POST":
            origin = self.headers.get("Origin")
            if origin is not None and origin.lower() not in {"http://" + h for h in hosts}:
                raise BadRequest(403, "a page from another site may not run sources here")

    def path_only(self):
        return self.path.split("?", 1)[0].split("#", 1)[0]

    # ---------------------------------------------------------------- answers

    def answer(self, code, body, content_type, extra=(), head=False, length=True):
        """Sends an answer whose body is bytes; without length, only its headers, for a
        body sent as it comes: in chunks, or to an HTTP/1.0 client until the connection
        ends (it knows no chunks)."""
        self.wait_on_client()  # a client that does not take in its answer goes first
        self.connection.settimeout(WRITE_TIMEOUT)
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        if length:
            self.send_header("Content-Length", str(len(body)))
        elif self.chunked():
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.close_connection = True
        for name, value in SECURITY.items():
            self.send_header(name, value)
        for name, value in extra:
            self.send_header(name, value)
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        if not head and length:
            self.wfile.write(body)

    def answer_in_pieces(self, pieces):
        """Sends the answer's JSON as pieces (bytes) come, each a chunk; the first is
        known before anything is sent. When the pieces fail midway the connection ends
        without the last chunk, so that the client sees the answer cut short."""
        first = next(pieces)
        self.answer(200, b"", "application/json; charset=utf-8",
                    (("Cache-Control", "no-store"),), length=False)
        chunked = self.chunked()
        piece = first
        try:
            while piece:
                if chunked:
                    self.wfile.write(b"%x\r\n" % len(piece))
                self.wfile.write(piece)
                if chunked:
                    self.wfile.write(b"\r\n")
                piece = next(pieces, b"")
        except worker.NoAnswer:
            self.close_connection = True
            return
        if chunked:
            self.wfile.write(b"0\r\n\r\n")

    def chunked(self):
        return self.request_version != "HTTP/1.0"

    def refuse(self, code, reason, extra=()):
        self.answer(code, (reason + "\n").encode(), "text/plain; charset=utf-8",
                    (("Cache-Control", "no-store"), *extra), head=self.command == "HEAD")

    def send_error(self, code, message=None, explain=None):
        # The base class's own errors (a malformed request line, headers too long) as one
        # line of text, with the same headers as every answer.
        self.close_connection = True
        self.unread = True
        if code == 431:
            message = (f"the header section is over {MAX_HEADER_BYTES // 1024} KiB or "
                       f"{MAX_HEADERS} fields")
        if not self.request_version.startswith("HTTP/1."):
            self.request_version = "HTTP/1.1"  # else the answer goes without its headers
        self.refuse(code, message or self.responses.get(code, ("error",))[0])

    def parse_request(self):
        self.rfile.budget = MAX_HEADER_BYTES
        try:
            if not super().parse_request():
                return False
        finally:
            self.rfile.budget = None
        if self.request_version == "HTTP/0.9":
            # Its answer has no headers: none of those that keep the page safe.
            self.send_error(505, "HTTP/0.9 is not served")
            return False
        return True

    def has_body(self):
        return "Transfer-Encoding" in self.headers or \
            self.headers.get("Content-Length", "0").strip(" \t") not in ("", "0")

    def handle_one_request(self):
        # The time between requests counts too: an idle connection ends as a slow one.
        self.deadline = time.monotonic() + REQUEST_TIMEOUT
        self.expect_continue = False
        if not self.server.on_client(self.connection):
            self.close_connection = True
            return
        try:
            super().handle_one_request()
        except (TimeoutError, ConnectionError):
            self.close_connection = True  # a client too slow or gone ends only its own

    def handle_expect_100(self):
        # "100 Continue" only once the body is to be read: a refusal comes without it.
        self.expect_continue = True
        return True

    def finish(self):
        super().finish()
        if self.unread and self.server.on_client(self.connection):
            linger(self.connection)

    def wait_on_client(self):
        """Marks the connection as waiting on its client, one to end for a newcomer;
        ConnectionAbortedError when it has been ended already."""
        if not self.server.on_client(self.connection):
            raise ConnectionAbortedError("ended for another connection")

    def dispatch(self, method):
        self.body_read = False
        try:
            self.check_host()
            path = self.path_only()
            if path == API:
                if method != "POST":
                    raise BadRequest(405, f"{API} takes POST", (("Allow", "POST"),))
                return self.run_source()
            name = self.static_name(path)
            if name is None:
                raise BadRequest(404, f"no such page: {path[:200]}")
            if method not in ("GET", "HEAD"):
                raise BadRequest(405, f"{path[:200]} takes GET or HEAD",
                                 (("Allow", "GET, HEAD"),))
            if self.has_body():
                # Left unread, it would be taken as the next request: the connection ends.
                self.close_connection = self.unread = True
            return self.static(name, head=method == "HEAD")
        except BadRequest as e:
            self.refuse_request(e.code, e.reason, e.extra)
        except OSError as e:
            if e.errno not in OUT_OF_FILES:
                raise
            self.close_connection = True
            self.refuse_request(503, "the server is out of open files; try again",
                                (("Retry-After", "1"),))

    def refuse_request(self, code, reason, extra):
        if not self.body_read and self.has_body():
            # Its body would be read as the next request.
            self.close_connection = self.unread = True
        self.refuse(code, reason, extra)

    def do_GET(self):
        self.dispatch("GET")

    def do_HEAD(self):
        self.dispatch("HEAD")

    def do_POST(self):
        self.dispatch("POST")

    def do_PUT(self):
        self.dispatch("PUT")

    def do_DELETE(self):
        self.dispatch("DELETE")

    def do_PATCH(self):
        self.dispatch("PATCH")

    def do_OPTIONS(self):
        self.dispatch("OPTIONS")

    # ---------------------------------------------------------------- the page

    def static_name(self, path):
        """The file of the static directory that path names, by a name found in it: the
        request's text never becomes a path of its own."""
        name = "index.html" if path == "/" else path[1:]
        # A file of the page, or of one of its directories (the panels' scripts).
        parts = name.split("/")
        if len(parts) > 2 or not all(FILE_NAME.fullmatch(p) for p in parts):
            return None
        try:
            if len(parts) == 2 and parts[0] not in os.listdir(STATIC):
                return None
            present = os.listdir(os.path.join(STATIC, *parts[:-1]))
        except OSError as e:
            if e.errno in OUT_OF_FILES:
                raise
            return None
        return name if parts[-1] in present else None

    def static(self, name, head):
        try:
            with open(os.path.join(STATIC, name), "rb") as f:
                body = f.read()
        except (IsADirectoryError, FileNotFoundError):
            raise BadRequest(404, f"no such page: /{name}") from None
        kind = MEDIA_TYPES.get(os.path.splitext(name)[1].lower(), "application/octet-stream")
        self.answer(200, body, kind, (("Cache-Control", "no-cache"),), head=head)

    # ---------------------------------------------------------------- the interface

    def read_body(self):
        # Any refusal here leaves the body unread: the connection ends after it.
        keep = self.close_connection
        self.close_connection = self.unread = True
        lengths = self.headers.get_all("Content-Length") or []
        if "Transfer-Encoding" in self.headers or not lengths:
            raise BadRequest(411, "send the body with a Content-Length")
        if len(lengths) > 1:
            raise BadRequest(400, "the request has more than one Content-Length")
        # Only ASCII digits: str.isdigit() takes "²" too, which int() does not.
        digits = lengths[0].strip(" \t")
        if not re.fullmatch(r"[0-9]+", digits):
            raise BadRequest(400, "the Content-Length is not a number")
        digits = digits.lstrip("0")
        length = int(digits or "0") if len(digits) <= 9 else MAX_BODY + 1
        if length > MAX_BODY:
            raise BadRequest(413, f"the body is over {MAX_BODY // 1024} KiB")
        if self.expect_continue:
            self.connection.settimeout(WRITE_TIMEOUT)
            self.send_response_only(100)
            self.end_headers()
        body = self.rfile.read(length)
        if len(body) != length:
            raise BadRequest(400, "the body ends before its Content-Length")
        self.body_read = True
        self.close_connection, self.unread = keep, False
        return body

    def run_source(self):
        source, explain, machine = parse_ask(self.read_body())
        if not self.server.running(self.connection):
            raise ConnectionAbortedError("ended for another connection")
        ticket = self.server.turns.take(len(source))
        if ticket is None:
            raise BadRequest(503, f"{self.server.turns.under_way()} runs are under way; "
                             "try again", (("Retry-After", "1"),))
        made = None
        try:
            if len(source) <= IN_PROCESS:
                body = worker.answer_here(source, explain, self.server.sumc,
                                          self.server.tmp_parent, self.server.limit,
                                          self.server.runs, machine)
                return self.answer(200, body, "application/json; charset=utf-8",
                                   (("Cache-Control", "no-store"),))
            # The turn is held until the child is done: its answer is still being made.
            with worker.Streamed(source, explain, self.server.sumc, self.server.tmp_parent,
                                 self.server.limit, self.server.runs, machine) as made:
                self.answer_in_pieces(made.pieces())
        except worker.NoAnswer as e:
            raise BadRequest(500, str(e)) from None
        except worker.NoChild as e:
            raise BadRequest(503, str(e), (("Retry-After", "1"),)) from None
        finally:
            self.server.turns.give_back(ticket, len(source), made and made.cpu)


def refuse_at_once(sock, answer):
    """Sends answer on sock without waiting on the client, then closes it."""
    try:
        sock.setblocking(False)
        try:
            while sock.recv(65536):  # what has come already, so that the close is no reset
                pass
        except BlockingIOError:
            pass
        sock.send(answer)
        sock.shutdown(socket.SHUT_WR)
    except OSError:
        pass
    sock.close()


def linger(sock):
    """Ends sock's output and takes in what the client still sends, for a bounded time:
    closed with input unread, the kernel would reset the connection, and the client could
    lose the answer before reading it."""
    try:
        sock.shutdown(socket.SHUT_WR)
        end = time.monotonic() + LINGER
        taken = 0
        while taken < LINGER_BYTES:
            left = end - time.monotonic()
            if left <= 0:
                break
            sock.settimeout(left)
            chunk = sock.recv(65536)
            if not chunk:
                break
            taken += len(chunk)
    except OSError:
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True  # an idle connection's thread does not hold up the end
    block_on_close = False
    request_queue_size = 128  # many clients at once are queued, not refused by the kernel

    def __init__(self, address, sumc, tmp_parent, cpus=None, limit=answer.LIMIT):
        self.address_family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
        super().__init__(address, Handler)
        self.bound = address[0]
        self.sumc = sumc
        self.tmp_parent = tmp_parent
        self.limit = limit  # seconds for each run
        self.cpus = cpus or len(os.sched_getaffinity(0))
        self.turns = turns.Turns(self.cpus, limit)  # how many runs at once
        self.runs = under_way.Runs()
        self.cap = connection_cap(resource.getrlimit(resource.RLIMIT_NOFILE)[0])
        # Each open connection: since when it waits on its client (for its request, to
        # take in its answer, to end), or None while it runs a source. Those ended for a
        # newcomer stay in ending until their thread is done.
        self.lock = threading.Lock()
        self.connections = {}
        self.ending = set()
        self.closing = False  # the server is ending

    # ---------------------------------------------------------------- connections

    def get_request(self):
        try:
            return super().get_request()
        except OSError as e:
            if e.errno in OUT_OF_FILES:
                time.sleep(ACCEPT_BACKOFF)  # connections ending give descriptors back
            raise  # the base class takes it as no connection

    def process_request(self, request, client_address):
        with self.lock:
            admitted = self.admit(request)
        if not admitted:
            refuse_at_once(request, refusal(503, f"{self.cap} connections are open; try "
                                                 "again", (("Retry-After", "1"),)))
            return
        try:
            super().process_request(request, client_address)
        except BaseException:
            with self.lock:
                self.connections.pop(request, None)
            raise

    def admit(self, request):
        """Under the lock: room for request, made by ending the connection that has waited
        longest on its client when all are taken; False when all are running sources."""
        if len(self.connections) + len(self.ending) >= 2 * self.cap:
            return False  # ended ones not yet closed still hold their descriptors
        if len(self.connections) >= self.cap:
            waiting = [(since, id(s), s) for s, since in self.connections.items()
                       if since is not None]
            if not waiting:
                return False
            oldest = min(waiting)[2]
            del self.connections[oldest]
            self.ending.add(oldest)
            try:
                oldest.shutdown(socket.SHUT_RDWR)  # its thread's read ends at once
            except OSError:
                pass
        self.connections[request] = time.monotonic()
        return True

    def on_client(self, sock):
        """Marks sock as waiting on its client from now; False when it has been ended."""
        return self._mark(sock, time.monotonic())

    def running(self, sock):
        return self._mark(sock, None)

    def _mark(self, sock, since):
        with self.lock:
            if sock not in self.connections:
                return False
            self.connections[sock] = since
            return True

    def shutdown_request(self, request):
        with self.lock:
            self.connections.pop(request, None)
            self.ending.discard(request)
        super().shutdown_request(request)

    def handle_error(self, request, client_address):
        e = sys.exc_info()[1]
        if self.closing or isinstance(e, (ConnectionError, TimeoutError)) or \
                isinstance(e, OSError) and e.errno in OUT_OF_FILES:
            # A client gone, the descriptors out, or the server ending under connections
            # still served: their connections end, nothing more.
            return
        super().handle_error(request, client_address)

    def server_close(self):
        self.closing = True
        super().server_close()

    def server_bind(self):
        if self.address_family == socket.AF_INET6:
            self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        # Not HTTPServer's: it looks the host's name up, which may wait on a resolver.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    def url(self):
        # A zone's "%" is written "%25" in an address (RFC 6874).
        return f"http://{host_text(self.bound.replace('%', '%25'), self.server_address[1])}/"
