"""An answer made where its run is: for a large source, in a child process of the server,
written to a file that has no name, from which the server sends it. The server's own
memory does not grow with such an answer, whatever its size, and those runs do not wait
on each other for the interpreter's lock."""
import json
import os
import resource
import select
import signal
import tempfile
import threading

from . import answer, console, under_way

ENDING = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
PIECE = 1 << 20  # characters of the answer encoded at a time
GRACE = 30  # seconds past the time limit before a child that made no answer is ended


class NoAnswer(Exception):
    """The child ended without an answer."""


class Child:
    """One answer's process, for the server's list of runs: closing it ends the child,
    which ends its own run's processes and removes its directory first."""

    def __init__(self):
        self._lock = threading.Lock()
        self.pid = None
        self.closed = False

    def started(self, pid):
        with self._lock:
            self.pid = pid
            if self.closed:
                _end(pid)

    def close(self):
        with self._lock:
            self.closed = True
            pid = self.pid
        if pid is not None:
            _end(pid)
            try:
                # Left for its own thread to collect: only waited for here.
                os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
            except ChildProcessError:
                pass


def _end(pid):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass


def answer_file(source, explain, sumc, tmp_parent, limit, runs, machine=True):
    """A file (an open descriptor, at its start) holding the answer's JSON for source, and
    its size. Raises NoAnswer when the child made none, OSError when no file can be made."""
    fd, path = tempfile.mkstemp(prefix="sumc-answer.", dir=tmp_parent)
    os.unlink(path)  # a file without a name: it goes when it is closed
    try:
        child = Child()
        if not runs.add(child):
            made = answer.answer_for(source, sumc, tmp_parent, runs, limit, explain, machine)
            os.write(fd, _json(made))
        else:
            try:
                _made_in_child(child, fd, source, explain, sumc, tmp_parent, limit, machine)
            finally:
                runs.remove(child)
        size = os.fstat(fd).st_size
        os.lseek(fd, 0, os.SEEK_SET)
        return fd, size
    except BaseException:
        os.close(fd)
        raise


def answer_here(source, explain, sumc, tmp_parent, limit, runs, machine=True):
    """The answer's JSON for a small source, made in this process."""
    return _json(answer.answer_for(source, sumc, tmp_parent, runs, limit, explain, machine))


def _json(made):
    # No spaces: an answer runs to megabytes, and the browser reads it in one task.
    return json.dumps(made, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


def _made_in_child(child, fd, source, explain, sumc, tmp_parent, limit, machine):
    # A signal that comes between the fork and the child's own handlers waits for them.
    old = signal.pthread_sigmask(signal.SIG_BLOCK, ENDING)
    try:
        pid = os.fork()
        if pid == 0:
            _child(fd, source, explain, sumc, tmp_parent, limit, machine)  # never returns
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, old)
    child.started(pid)
    try:
        pidfd = os.pidfd_open(pid)
    except OSError:
        pidfd = None
    try:
        if pidfd is not None and not select.select([pidfd], [], [], limit + GRACE)[0]:
            _end(pid)
        _, status = os.waitpid(pid, 0)
    finally:
        if pidfd is not None:
            os.close(pidfd)
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        raise NoAnswer("the answer could not be made")


def _child(fd, source, explain, sumc, tmp_parent, limit, machine):
    """In the child: the answer, written to fd; the child ends here."""
    status = 1
    try:
        # Only the answer's file stays open: the server's sockets are not this child's.
        most = resource.getrlimit(resource.RLIMIT_NOFILE)[0]
        most = most if most != resource.RLIM_INFINITY else 1 << 20
        os.closerange(3, fd)
        os.closerange(fd + 1, most)
        runs = under_way.Runs()

        def ended(sig):
            runs.close()
            os._exit(128 + sig)
        console.on_signals(ENDING, ended)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, ENDING)
        made = answer.answer_for(source, sumc, tmp_parent, runs, limit, explain, machine)
        text = json.dumps(made, ensure_ascii=False, separators=(",", ":"))
        del made
        # Encoded a piece at a time: never the whole answer twice over.
        for at in range(0, len(text), PIECE):
            view = memoryview(text[at:at + PIECE].encode("utf-8"))
            while view:
                view = view[os.write(fd, view):]
        status = 0
    finally:
        os._exit(status)
