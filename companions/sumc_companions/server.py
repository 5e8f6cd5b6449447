"""sumc-explore's HTTP server: the page's files and POST /api/run, for one user on their
own machine. Requests for another host (a rebinding DNS name) or from another site's page
are refused, runs are bounded in time and in number, and nothing from a request reaches
the file system but the source file in a fresh temporary directory."""
import http.server
import ipaddress
import json
import os
import re
import socket
import socketserver
import threading

from . import answer, pipeline
from .version import VERSION

STATIC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "static")
MAX_BODY = 256 * 1024
REQUEST_TIMEOUT = 10  # seconds a client may take over each read of its request
API = "/api/run"
FILE_NAME = re.compile(r"[A-Za-z0-9_-][A-Za-z0-9_.-]*")
TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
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
    def __init__(self, code, reason):
        super().__init__(reason)
        self.code, self.reason = code, reason


def parse_body(body):
    """The source bytes of a body {"source": "TEXT"}; BadRequest with a reason otherwise."""
    try:
        text = body.decode("utf-8")
    except UnicodeDecodeError:
        raise BadRequest(400, "the body is not UTF-8") from None
    try:
        data = json.loads(text)
    except (ValueError, RecursionError):
        raise BadRequest(400, "the body is not JSON") from None
    if not isinstance(data, dict):
        raise BadRequest(400, 'the body is not a JSON object {"source": "TEXT"}')
    extra = sorted(k for k in data if k != "source")
    if extra:
        raise BadRequest(400, f"unknown field {json.dumps(extra[0])}; the body is "
                              '{"source": "TEXT"}')
    source = data.get("source")
    if not isinstance(source, str):
        raise BadRequest(400, 'the body has no "source" string')
    try:
        return source.encode("utf-8")
    except UnicodeEncodeError:
        raise BadRequest(400, "the source holds a lone surrogate") from None


def host_text(address, port):
    host = f"[{address}]" if ":" in address else address
    return f"{host}:{port}"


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

    def log_message(self, *args):
        pass  # one user's own machine: nothing worth a line per request

    # ---------------------------------------------------------------- checks

    def allowed_hosts(self):
        """The Host values that name this server: the address the request came in on, the
        address it listens on, and localhost when that is the loopback."""
        local = self.connection.getsockname()[0]
        port = self.server.server_address[1]
        hosts = {host_text(local, port), host_text(self.server.bound, port)}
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

    def answer(self, code, body, content_type, extra=(), head=False):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in SECURITY.items():
            self.send_header(name, value)
        for name, value in extra:
            self.send_header(name, value)
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        if not head:
            self.wfile.write(body)

    def refuse(self, code, reason, extra=()):
        self.answer(code, (reason + "\n").encode(), "text/plain; charset=utf-8",
                    (("Cache-Control", "no-store"), *extra), head=self.command == "HEAD")

    def send_error(self, code, message=None, explain=None):
        # The base class's own errors (a malformed request line, headers too long) as one
        # line of text, with the same headers as every answer.
        self.close_connection = True
        self.refuse(code, message or self.responses.get(code, ("error",))[0])

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (socket.timeout, ConnectionError):
            self.close_connection = True  # a client too slow or gone ends only its own

    def dispatch(self, method):
        try:
            self.check_host()
            path = self.path_only()
            if path == API:
                if method != "POST":
                    raise BadRequest(405, f"{API} takes POST")
                return self.run_source()
            name = self.static_name(path)
            if name is None:
                raise BadRequest(404, f"no such page: {path[:200]}")
            if method not in ("GET", "HEAD"):
                raise BadRequest(405, f"{path[:200]} takes GET or HEAD")
            return self.static(name, head=method == "HEAD")
        except BadRequest as e:
            if e.code == 405:
                allow = "POST" if self.path_only() == API else "GET, HEAD"
                self.refuse(e.code, e.reason, (("Allow", allow),))
            else:
                self.refuse(e.code, e.reason)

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
        if not FILE_NAME.fullmatch(name):
            return None
        try:
            present = os.listdir(STATIC)
        except OSError:
            return None
        return name if name in present else None

    def static(self, name, head):
        try:
            with open(os.path.join(STATIC, name), "rb") as f:
                body = f.read()
        except (IsADirectoryError, FileNotFoundError):
            raise BadRequest(404, f"no such page: /{name}") from None
        kind = TYPES.get(os.path.splitext(name)[1].lower(), "application/octet-stream")
        self.answer(200, body, kind, (("Cache-Control", "no-cache"),), head=head)

    # ---------------------------------------------------------------- the interface

    def read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            self.close_connection = True
            raise BadRequest(411, "send the body with a Content-Length")
        length = self.headers.get("Content-Length")
        if length is None:
            self.close_connection = True
            raise BadRequest(411, "send the body with a Content-Length")
        if not length.strip().isdigit():
            self.close_connection = True
            raise BadRequest(400, "the Content-Length is not a number")
        length = int(length)
        if length > MAX_BODY:
            self.close_connection = True  # the body is not read
            raise BadRequest(413, f"the body is over {MAX_BODY // 1024} KiB")
        body = self.rfile.read(length)
        if len(body) != length:
            self.close_connection = True
            raise BadRequest(400, "the body ends before its Content-Length")
        return body

    def run_source(self):
        source = parse_body(self.read_body())
        if not self.server.slots.acquire(blocking=False):
            raise BadRequest(503, f"{self.server.cpus} runs are under way; try again")
        try:
            result = answer.answer_for(source, self.server.sumc, self.server.tmp_parent,
                                    self.server.runs)
        finally:
            self.server.slots.release()
        body = json.dumps(result, ensure_ascii=False).encode("utf-8")
        self.answer(200, body, "application/json; charset=utf-8",
                    (("Cache-Control", "no-store"),))


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128  # many clients at once are queued, not refused by the kernel

    def __init__(self, address, sumc, tmp_parent, cpus=None):
        self.address_family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
        super().__init__(address, Handler)
        self.bound = address[0]
        self.sumc = sumc
        self.tmp_parent = tmp_parent
        self.cpus = cpus or len(os.sched_getaffinity(0))
        self.slots = threading.BoundedSemaphore(self.cpus)
        self.runs = pipeline.Runs()

    def server_bind(self):
        if self.address_family == socket.AF_INET6:
            self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        # Not HTTPServer's: it looks the host's name up, which may wait on a resolver.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    def url(self):
        return f"http://{host_text(self.bound, self.server_address[1])}/"
