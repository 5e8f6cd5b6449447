"""Writing to the standard descriptors as a Unix command does: bytes as they are, a
message always one line, a reader that goes away ending the command by SIGPIPE."""
import os
import signal
import sys
import threading
from contextlib import contextmanager

from . import escaping


def setup():
    """A vanished reader ends this process and its children by SIGPIPE, as it ends cat.
    A closed standard error is taken by /dev/null, and a closed standard output by a
    descriptor that refuses writes, so that no file the run opens takes their numbers."""
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    for fd, mode in ((0, os.O_RDONLY), (1, os.O_RDONLY), (2, os.O_WRONLY)):
        try:
            os.fstat(fd)
        except OSError:
            new = os.open(os.devnull, mode)
            if new != fd:
                os.dup2(new, fd)
                os.close(new)


def write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def say(name, text):
    """One line on standard error: "NAME: TEXT"; lost without complaint when standard
    error cannot take it. Bytes are shown by the one rule for text from outside; a str
    holds such text shown already, and anything in it still not printable is escaped."""
    text = escaping.shown(text) if isinstance(text, bytes) else escaping.guard(text)
    try:
        write_all(2, (name + ": " + text + "\n").encode("utf-8", "surrogateescape"))
    except OSError:
        pass


def out(data):
    """Writes data to standard output; False when it did not take all of it."""
    try:
        write_all(1, data)
        return True
    except OSError:
        return False


def show(name, text):
    """Prints text (--help, --version); the exit status: 1 when standard output did not
    take it."""
    if out(text.encode()):
        return 0
    say(name, "cannot write to standard output")
    return 1


def time_limit(value):
    """An option's text as the servers' time limit, in seconds; ValueError with the
    message that says why it is none."""
    try:
        limit = float(value) if value.isascii() else None  # float() reads other digits too
    except ValueError:
        limit = None
    if limit is None or not 0 < limit <= 3600:
        raise ValueError("the time limit must be a number of seconds above 0 and at most "
                         f"3600, not '{value}'")
    return limit


_held = threading.local()  # per thread, so that a fork's child keeps only its own


@contextmanager
def held():
    """A section that takes a plain lock which a handler of on_signals may take too: a
    signal that comes meanwhile is handled at the section's end, for handled at once it
    would wait forever on the lock this section holds."""
    _held.depth = getattr(_held, "depth", 0) + 1
    try:
        yield
    finally:
        _held.depth -= 1
        later = getattr(_held, "later", None)
        if not _held.depth and later:
            _held.later = None
            later()


def on_signals(signals, handler):
    """Sets handler(sig) for each of signals, once: a signal that comes while it runs
    does nothing, for a second call inside the first would wait forever on a lock the
    first holds; one inside a held section waits for its end. The first, once it has
    cleaned up, ends the process itself."""
    taken = []

    def first(sig, _frame):
        if taken:
            return
        if getattr(_held, "depth", 0):
            _held.later = lambda: first(sig, None)
            return
        taken.append(sig)
        handler(sig)

    for sig in signals:
        signal.signal(sig, first)


def die_by(sig):
    """Ends this process by sig, as if it had not been caught."""
    signal.signal(sig, signal.SIG_DFL)
    os.kill(os.getpid(), sig)
    sys.exit(128 + sig)
