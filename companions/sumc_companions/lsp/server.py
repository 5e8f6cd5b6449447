"""The server's life and its messages: initialize to exit, each request answered as
JSON-RPC says (an unknown method, a request too early or too late, bad parameters), the
documents' changes handed to the runs, and every feature answered from the analysis of
the document's newest text (a request waits until that analysis is in)."""
import os
import threading

from ..version import VERSION
from . import documents, frames, hints, hover, navigation, runs, semantic
from .frames import (INTERNAL_ERROR, INVALID_PARAMS, INVALID_REQUEST, METHOD_NOT_FOUND,
                     REQUEST_CANCELLED, SERVER_NOT_INITIALIZED)

WATCH_EVERY = 0.5  # seconds between looks at the client's process
STARTING, RUNNING, SHUT_DOWN = range(3)


class BadParams(Exception):
    pass


def _field(params, *path, kind=dict):
    value = params
    for key in path:
        value = value.get(key) if isinstance(value, dict) else None
    if not isinstance(value, kind) or isinstance(value, bool) and kind is not bool:
        raise BadParams(f"params.{'.'.join(path)} is missing or of the wrong type")
    return value


class Server:
    def __init__(self, reader, writer, sumc, tmp_parent, log, end, limit=runs.LIMIT):
        self.reader, self.writer, self.log, self._end = reader, writer, log, end
        self.state = STARTING
        self.encoding = documents.UTF16
        self.hover_kind = "markdown"
        self.store = documents.Store()
        self.analyses = {}  # uri -> Analysis of its newest text run (answers only for it)
        self.waiting = {}  # uri -> [(id, answer)], requests waiting for that analysis
        self.lock = threading.Lock()  # over analyses and waiting
        self.runs = runs.Runs(sumc, tmp_parent, self._ran, limit)
        self.requests = {
            "initialize": self.initialize, "shutdown": self.shutdown,
            "textDocument/hover": self._about(_at(
                lambda done, offset: hover.hover(done, offset, self.hover_kind))),
            "textDocument/inlayHint": self._about(_hints),
            "textDocument/definition": self._about(_at(navigation.definition, uri=True)),
            "textDocument/references": self._about(_references),
            "textDocument/documentHighlight": self._about(_at(navigation.highlights)),
            "textDocument/documentSymbol": self._about(lambda p, t: navigation.symbols),
            "textDocument/semanticTokens/full": self._about(lambda p, t: semantic.tokens),
        }
        self.notifications = {
            "initialized": lambda p: None, "exit": self.exit,
            "textDocument/didOpen": self.did_open, "textDocument/didChange": self.did_change,
            "textDocument/didClose": self.did_close, "$/cancelRequest": self.cancel,
        }

    # ------------------------------------------------------------------ the stream

    def serve(self):
        """Reads and answers messages until the end of input; the exit status."""
        while True:
            try:
                body = self.reader.read()
                if body is None:
                    return self.end(0 if self.state == SHUT_DOWN else 1)
                message = frames.decode(body)
            except frames.BadFrame as e:
                self.log(f"refused: {e}")
                self.writer.error(None, frames.PARSE_ERROR, str(e))
                continue
            self.handle(message)

    def handle(self, message):
        if not isinstance(message, dict) or message.get("jsonrpc") != "2.0":
            return self.writer.error(None, INVALID_REQUEST, "not a JSON-RPC 2.0 message")
        method, ident = message.get("method"), message.get("id")
        if method is None:
            return  # a response: the server asks the client nothing
        is_request = "id" in message
        if is_request and (not isinstance(ident, (int, str)) or isinstance(ident, bool)):
            return self.writer.error(None, INVALID_REQUEST, "an id is a number or a string")
        if not isinstance(method, str):
            return self.writer.error(ident if is_request else None, INVALID_REQUEST,
                                     "a method is a string")
        params = message.get("params", {})
        if is_request:
            self.request(ident, method, params)
        else:
            self.notification(method, params)

    def request(self, ident, method, params):
        if self.state == STARTING and method != "initialize":
            return self.writer.error(ident, SERVER_NOT_INITIALIZED,
                                     "the first request must be initialize")
        if self.state == SHUT_DOWN:
            return self.writer.error(ident, INVALID_REQUEST, "the server has been shut down")
        handler = self.requests.get(method)
        if handler is None:
            return self.writer.error(ident, METHOD_NOT_FOUND, f"unknown method {method}")
        try:
            handler(ident, params)
        except BadParams as e:
            self.writer.error(ident, INVALID_PARAMS, str(e))
        except frames.Closed:
            raise
        except Exception as e:  # a fault of the server's own: the server goes on
            self.log(f"{method}: internal error: {e!r}")
            self.writer.error(ident, INTERNAL_ERROR, f"internal error: {e!r}")

    def notification(self, method, params):
        if method == "exit":
            return self.exit(params)
        if self.state != RUNNING:
            return
        handler = self.notifications.get(method)
        if handler is None:
            return  # unknown notifications are dropped, as the protocol asks
        try:
            handler(params)
        except (BadParams, documents.BadPosition) as e:
            self.log(f"{method}: {e}")
        except frames.Closed:
            raise
        except Exception as e:
            self.log(f"{method}: internal error: {e!r}")

    # ------------------------------------------------------------------ its life

    def initialize(self, ident, params):
        if self.state != STARTING:
            return self.writer.error(ident, INVALID_REQUEST, "initialize comes once")
        if not isinstance(params, dict):
            raise BadParams("params is an object")
        offered = params
        for key in ("capabilities", "general", "positionEncodings"):
            offered = offered.get(key) if isinstance(offered, dict) else None
        if isinstance(offered, list) and documents.UTF8 in offered:
            self.encoding = documents.UTF8
        formats = params
        for key in ("capabilities", "textDocument", "hover", "contentFormat"):
            formats = formats.get(key) if isinstance(formats, dict) else None
        if isinstance(formats, list) and "markdown" not in formats:
            self.hover_kind = "plaintext"  # the same text: its fences read well as it is
        pid = params.get("processId")
        if isinstance(pid, int) and not isinstance(pid, bool) and pid > 0:
            threading.Thread(target=self._watch, args=(pid,), daemon=True).start()
        self.state = RUNNING
        self.writer.respond(ident, {
            "capabilities": {
                "positionEncoding": self.encoding,
                "textDocumentSync": {"openClose": True, "change": 2},
                "hoverProvider": True, "inlayHintProvider": True,
                "definitionProvider": True, "referencesProvider": True,
                "documentHighlightProvider": True, "documentSymbolProvider": True,
                "semanticTokensProvider": {"legend": semantic.LEGEND, "full": True},
            },
            "serverInfo": {"name": "sumc-lsp", "version": VERSION}})

    def shutdown(self, ident, params):
        self.state = SHUT_DOWN
        self.runs.close()
        with self.lock:
            waiting = [ident for queue in self.waiting.values() for ident, _ in queue]
            self.waiting.clear()
        for asked in waiting:  # no run will answer them now
            self.writer.respond(asked, None)
        self.writer.respond(ident, None)

    def exit(self, params):
        self.end(0 if self.state == SHUT_DOWN else 1)

    def end(self, status):
        """Ends every run, and with them their children and directories, then the server."""
        self.runs.close()
        self._end(status)
        return status

    def _watch(self, pid):
        stop = threading.Event()
        while not stop.wait(WATCH_EVERY):
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                self.log(f"the client's process {pid} is gone")
                self.end(1)
                return
            except PermissionError:
                pass  # it lives, as another user

    # ------------------------------------------------------------------ documents

    def did_open(self, params):
        item = _field(params, "textDocument")
        uri, text = _field(item, "uri", kind=str), _field(item, "text", kind=str)
        version = item.get("version", 0)
        self.runs.want(uri, version, self.store.open(uri, version, text, self.encoding).text)

    def did_change(self, params):
        uri = _field(params, "textDocument", "uri", kind=str)
        document = self.store.get(uri)
        if document is None:
            raise BadParams(f"a change to {uri}, which is not open")
        version = params["textDocument"].get("version", document.version)
        text = document.apply(params.get("contentChanges"), version)
        self.runs.want(uri, version, text)

    def did_close(self, params):
        uri = _field(params, "textDocument", "uri", kind=str)
        self.store.close(uri)
        self.runs.drop(uri)
        with self.lock:
            self.analyses.pop(uri, None)
            waiting = self.waiting.pop(uri, [])
        for ident, _ in waiting:
            self.writer.respond(ident, None)
        self.writer.notify("textDocument/publishDiagnostics", {"uri": uri, "diagnostics": []})

    def _ran(self, uri, version, text, done, found):
        """On the runs' thread: the newest text of uri has run; its analysis and its
        diagnostics."""
        with self.lock:
            document = self.store.get(uri)
            if document is None or document.text is not text:
                return
            self.analyses[uri] = done
            waiting = self.waiting.pop(uri, [])
        try:
            self.writer.notify("textDocument/publishDiagnostics",
                               {"uri": uri, "version": version, "diagnostics": found})
            for ident, answer in waiting:
                self._answer(ident, answer, done)
        except frames.Closed:
            self.log("the client's end of the output is closed")
            self.end(1)

    # ------------------------------------------------------------------ features

    def cancel(self, params):
        ident = params.get("id") if isinstance(params, dict) else None
        with self.lock:
            for queue in self.waiting.values():
                for entry in queue:
                    if entry[0] == ident:
                        queue.remove(entry)
                        break
                else:
                    continue
                break
            else:
                return
        self.writer.error(ident, REQUEST_CANCELLED, "cancelled")

    def _about(self, prepare):
        """A request about a document, answered from the analysis of its newest text.
        prepare(params, text) reads the request's positions in the text it came for, and
        gives the function that answers from the analysis."""
        def handler(ident, params):
            uri = _field(params, "textDocument", "uri", kind=str)
            document = self.store.get(uri)
            if document is None:
                return self.writer.respond(ident, None)
            text = document.text
            try:
                answer = prepare(params, text)
            except documents.BadPosition as e:
                raise BadParams(str(e)) from None
            with self.lock:
                done = self.analyses.get(uri)
                if done is None or done.text is not text:
                    self.waiting.setdefault(uri, []).append((ident, answer))
                    return
            self._answer(ident, answer, done)
        return handler

    def _answer(self, ident, answer, done):
        try:
            self.writer.respond(ident, answer(done))
        except frames.Closed:
            raise
        except Exception as e:
            self.log(f"internal error: {e!r}")
            self.writer.error(ident, INTERNAL_ERROR, f"internal error: {e!r}")


def _at(feature, uri=False):
    """A feature of one position: feature(analysis, offset), or (uri, analysis, offset)."""
    def prepare(params, text):
        offset = text.offset(params.get("position"))
        if uri:
            return lambda done: feature(params["textDocument"]["uri"], done, offset)
        return lambda done: feature(done, offset)
    return prepare


def _references(params, text):
    offset = text.offset(params.get("position"))
    context = params.get("context")
    declaration = not isinstance(context, dict) or context.get("includeDeclaration") is not False
    return lambda done: navigation.references(params["textDocument"]["uri"], done, offset,
                                              declaration)


def _hints(params, text):
    where = params.get("range")
    if not isinstance(where, dict):
        raise documents.BadPosition("params.range is an object {start, end}")
    start, end = text.offset(where.get("start")), text.offset(where.get("end"))
    return lambda done: hints.inlay_hints(done, start, end)
