"""The runs a server has under way, so that its end ends them all. Each server keeps its
own list (sumc-explore, each of its answers' children, sumc-lsp); the pipeline keeps
none, since a run is no server's."""
import threading

from . import console


class Runs:
    """Runs (or anything with close()) under way; once closed, none is added and each
    one added before is closed."""

    def __init__(self):
        self._lock = threading.Lock()
        self._runs = set()
        self.closed = False

    def add(self, run):
        with console.held(), self._lock:
            if self.closed:
                return False
            self._runs.add(run)
            return True

    def remove(self, run):
        with console.held(), self._lock:
            self._runs.discard(run)

    def close(self):
        with console.held(), self._lock:
            self.closed = True
            runs = list(self._runs)
        for run in runs:
            run.close()
