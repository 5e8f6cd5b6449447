"""The runs of the open documents, one at a time on a thread of their own, and what
each gives the editor: its analysis and its diagnostics. Only a document's newest text
is run: a change that comes while its text is under way ends that run, and a burst of
changes leaves one text waiting, the last."""
import threading

from .. import console, pipeline, under_way
from ..failure import Failure
from . import analysis, diagnostics

NAME = "sumc-lsp"
LIMIT = 5  # seconds for sumc, nasm, ld and the program together
MAX_SOURCE = 1 << 20  # bytes of a document that is run; a larger one is not


class TooLarge(Failure):
    """The document is over MAX_SOURCE: it is not run, and that is no error of sumc's."""
    not_run = True


def too_large(size):
    return TooLarge(f"the document is {size} bytes long; sumc-lsp runs documents of at "
                    f"most {MAX_SOURCE} bytes (1 MiB)")


class Runs:
    """Documents waiting for a run, and the one run under way. done(uri, version, text,
    analysis, diagnostics) is called on the runs' thread for every text run to its end
    that is still its document's newest. sumc is the path of sumc, or the Failure of
    looking for it."""

    def __init__(self, sumc, tmp_parent, done, limit=LIMIT):
        self.sumc, self.tmp_parent, self.done, self.limit = sumc, tmp_parent, done, limit
        self.live = under_way.Runs()
        self.waiting = {}  # uri -> (version, documents.Text), the newest of each
        self.current = None  # (uri, pipeline.Run) under way
        self.changed = threading.Condition()
        self.thread = threading.Thread(target=self._loop, name="runs", daemon=True)
        self.thread.start()

    def want(self, uri, version, text):
        """text (documents.Text) is uri's newest: run it, ending its older run."""
        with self.changed:
            self.waiting[uri] = (version, text)
            self._end(uri)
            self.changed.notify()

    def drop(self, uri):
        with self.changed:
            self.waiting.pop(uri, None)
            self._end(uri)

    def _end(self, uri):
        if self.current is not None and self.current[0] == uri and self.current[1]:
            self.current[1].close()

    def close(self):
        """Ends the run under way and starts none after it; every child and directory is
        gone when it returns."""
        with self.changed:
            self.waiting.clear()
            self.changed.notify()
        # A signal handled meanwhile waits for the whole of it, not only for each run's.
        with console.held():
            self.live.close()

    def _loop(self):
        while True:
            with self.changed:
                while not self.waiting:
                    if self.live.closed:
                        return
                    self.changed.wait()
                uri = next(iter(self.waiting))
                version, text = self.waiting.pop(uri)
            self._run(uri, version, text)

    def _run(self, uri, version, text):
        source = text.text.encode("utf-8", "surrogatepass")
        with self.changed:
            run = None
            if isinstance(self.sumc, str) and len(source) <= MAX_SOURCE:
                run = pipeline.Run(self.sumc, NAME, self.tmp_parent, limit=self.limit)
            self.current = (uri, run)
        result = self._execute(run, source)
        with self.changed:
            self.current = None
            newest = uri not in self.waiting and not self.live.closed
        if result is None or not newest:
            return
        try:
            done = analysis.Analysis(text, result)
            found = diagnostics.diagnostics_of(uri, done, self.limit)
        except Exception as e:  # a fault of the server's own: the text gets it as its error
            done = analysis.Analysis(text, _failed(e))
            found = diagnostics.diagnostics_of(uri, done, self.limit)
        self.done(uri, version, text, done, found)

    def _execute(self, run, source):
        if run is None:
            result = pipeline.Result()
            result.error = self.sumc if isinstance(self.sumc, Failure) else too_large(len(source))
            return result
        if not self.live.add(run):
            run.close()
            return None
        try:
            return run.execute(pipeline.Ask.editor(source))
        except Exception as e:  # the thread must outlive any fault, or no text runs again
            return _failed(e)
        finally:
            run.close()
            self.live.remove(run)


def _failed(fault):
    result = pipeline.Result()
    result.error = Failure(f"sumc-lsp: internal error: {fault!r}")
    return result
