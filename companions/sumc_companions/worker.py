"""An answer made where its run is: for a large source, in a child process of the server,
which writes it to a pipe a piece at a time as it is made, and the server passes each
piece on to the client as it comes. The server's own memory does not grow with such an
answer, whatever its size, and those runs do not wait on each other for the
interpreter's lock."""
import errno
import fcntl
import gc
import os
import resource
import select
import signal
import threading
import time

from . import answer, console, pipeline, under_way

ENDING = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
F_SETPIPE_SZ = 1031
PIECE = 1 << 20  # characters of the answer sent at a time
GRACE = 30  # seconds past the time limit before a child that made no answer is ended,
# and that a child may take to write each later piece
CLOSE_GRACE = 5  # seconds a child sent SIGTERM has to end its run before it is killed
M_MMAP_THRESHOLD = -3  # glibc's mallopt parameter
MAPPED_FROM = 128 * 1024  # bytes: glibc's own threshold before it moves it


class NoAnswer(Exception):
    """The child ended without an answer."""


class NoChild(Exception):
    """No child could be made for the answer (too many processes, or no memory for one):
    a passing state of the machine, that the client may try again after."""


class Child:
    """One answer's process, for the server's list of runs: closing it ends the child,
    which ends its own run's processes and removes its directory first; the directory
    its runs make theirs in goes once it has ended, with whatever a child killed in its
    cleanup left. Its pid is collected under the lock that signalling it takes, so that no
    signal meant for it reaches another process given the same pid since."""

    def __init__(self):
        self._lock = threading.Lock()
        self.pid = None
        self.closed = False
        self.directory = None

    def started(self, pid):
        with console.held(), self._lock:
            self.pid = pid
            if self.closed:
                _end(pid)

    def take_directory(self, tmp_parent):
        """Makes the directory its runs make theirs in; False once closed, for the server's
        end may have returned already, and would not remove one made after it."""
        with console.held(), self._lock:
            if self.closed:
                return False
            self.directory = _directory_for_child(tmp_parent)
            return True

    def collect(self):
        """Waits for the child to end and collects it: its wait status and resource use."""
        os.waitid(os.P_PID, self.pid, os.WEXITED | os.WNOWAIT)
        with console.held(), self._lock:
            _, status, used = os.wait4(self.pid, 0)
            self.pid = None
        return status, used

    def close(self):
        """Ends the child and returns once it has ended (left for its own thread to
        collect): one that outlives CLOSE_GRACE, stuck in its own cleanup, is stopped, its
        run's processes' groups killed, and then itself."""
        with console.held(), self._lock:
            self.closed = True
            pid, ended = self.pid, None
            if pid is not None:
                _end(pid)
                try:
                    ended = os.pidfd_open(pid)  # not collected yet: it is this child
                except OSError:
                    # Out of descriptors: waited for here, without the grace's bound.
                    os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
        if ended is not None:
            try:
                if not select.select([ended], [], [], CLOSE_GRACE)[0]:
                    _kill_stuck(pid, ended)
                    select.select([ended], [], [])
            finally:
                os.close(ended)
        self.forget_directory()

    def forget_directory(self):
        """Once the child has ended (or never started): its directory goes. Under the lock,
        so that the server's end never returns while the answer's thread removes it."""
        with console.held(), self._lock:
            if self.directory is not None:
                pipeline.remove_directory(self.directory)
                self.directory = None


def _kill_stuck(pid, pidfd):
    try:
        # Stopped, so that it starts nothing while its children are read.
        signal.pidfd_send_signal(pidfd, signal.SIGSTOP)
        for _ in range(1000):
            with open(f"/proc/{pid}/stat", "rb") as f:
                if f.read().rsplit(b")", 1)[1].split()[0] in (b"T", b"Z"):
                    break
            time.sleep(0.001)
        children = []
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children", "rb") as f:
                children += f.read().split()
    except OSError:
        children = []  # it has ended meanwhile
    ends = []
    for child in children:
        try:
            ends.append(os.pidfd_open(int(child)))
        except OSError:
            pass
        try:
            os.killpg(int(child), signal.SIGKILL)  # each of a run's children leads its group
        except OSError:
            pass
    try:
        signal.pidfd_send_signal(pidfd, signal.SIGKILL)
    except ProcessLookupError:
        pass
    # Ended before their directory goes: one killed inside a write still makes its file.
    for end in ends:
        select.select([end], [], [], CLOSE_GRACE)
        os.close(end)


def _end(pid):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass


class Streamed:
    """The answer's JSON for source, made in a child of the server: the first piece is
    read at once, so that NoAnswer is raised before anything is sent when the child made
    none; pieces() gives the rest as the child writes it. Close it (a with block) to end
    the child and forget it."""

    def __init__(self, source, explain, sumc, tmp_parent, limit, runs, machine=True):
        self.runs, self.limit = runs, limit
        self.child, self.pipe = Child(), None
        self.cpu = None  # the CPU seconds of the child's whole run, once it has ended well
        if not runs.add(self.child) or not self.child.take_directory(tmp_parent):
            # The server is ending: the answer says so, without a child.
            self.first = answer_here(source, explain, sumc, tmp_parent, limit, runs, machine)
            return
        try:
            self.pipe = self._fork(source, explain, sumc, tmp_parent, machine)
            self.first = self._read(limit + GRACE)
            if not self.first:
                self._finish()
                raise NoAnswer("the answer could not be made")
        except BaseException:
            self.close()
            raise

    def _fork(self, source, explain, sumc, tmp_parent, machine):
        reader, writer = os.pipe2(os.O_CLOEXEC)
        try:
            try:
                fcntl.fcntl(reader, F_SETPIPE_SZ, PIECE)
            except OSError:
                pass  # a smaller pipe only means shorter pieces
            # A signal that comes between the fork and the child's own handlers waits.
            old = signal.pthread_sigmask(signal.SIG_BLOCK, ENDING)
            try:
                try:
                    pid = os.fork()
                except OSError as e:
                    if e.errno not in (errno.EAGAIN, errno.ENOMEM):
                        raise
                    raise NoChild(f"the server cannot start a process now ({e.strerror}); "
                                  "try again") from None
                if pid == 0:
                    _child(writer, source, explain, sumc, tmp_parent, self.child.directory,
                           self.limit, machine)
            finally:
                signal.pthread_sigmask(signal.SIG_SETMASK, old)
        except BaseException:
            os.close(reader)
            raise
        finally:
            os.close(writer)
        self.child.started(pid)
        return reader

    def _read(self, wait):
        if not select.select([self.pipe], [], [], wait)[0]:
            _end(self.child.pid)
            return b""
        return os.read(self.pipe, PIECE)

    def _finish(self):
        """Waits for the child at the answer's end: NoAnswer unless it made all of it."""
        status, used = self.child.collect()
        if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
            raise NoAnswer("the answer could not be made")
        # Its own and its run's processes', which it waited for.
        self.cpu = used.ru_utime + used.ru_stime

    def pieces(self):
        """The answer's bytes, piece by piece; NoAnswer after some when the child ended
        without writing the rest."""
        piece = self.first
        self.first = None
        while piece:
            yield piece
            if self.pipe is None:
                return
            piece = self._read(GRACE)
        if self.child.pid is not None:
            self._finish()

    def close(self):
        if self.pipe is not None:
            os.close(self.pipe)  # a child still writing ends by the broken pipe
            self.pipe = None
        if self.child.pid is not None:
            self.child.close()
            self.child.collect()
        self.child.forget_directory()
        self.runs.remove(self.child)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def _directory_for_child(tmp_parent):
    """A directory of the server's own in tmp_parent for a child's runs; None when it cannot
    be made (the child's run then tells why it cannot make its own there)."""
    try:
        return pipeline.make_directory(os.path.abspath(tmp_parent), "sumc-explore.")
    except OSError:
        return None


def answer_here(source, explain, sumc, tmp_parent, limit, runs, machine=True):
    """The answer's JSON for a small source, made in this process."""
    return "".join(answer.answer_for(source, sumc, tmp_parent, runs, limit, explain,
                                     machine)).encode("utf-8")


def pieces_of(texts):
    """The text of texts (str) in pieces of bytes of about PIECE characters, each piece
    given as soon as it is full: the whole text is never held at once."""
    gathered, size = [], 0
    for text in texts:
        gathered.append(text)
        size += len(text)
        if size >= PIECE:
            yield "".join(gathered).encode("utf-8")
            gathered, size = [], 0
    if gathered:
        yield "".join(gathered).encode("utf-8")


def _child(fd, source, explain, sumc, tmp_parent, within, limit, machine):
    """In the child: the answer, written to fd as it is made; the child ends here."""
    status = 1
    try:
        # Only the answer's pipe stays open: the server's sockets are not this child's.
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
        _mapped_apart()
        # The server's objects, shared with this child until written, are never walked by
        # the child's collections: each would copy the pages that hold them.
        gc.freeze()
        made = answer.answer_for(source, sumc, tmp_parent, runs, limit, explain, machine,
                                 within)
        for piece in pieces_of(made):  # each written before the next is made
            view = memoryview(piece)
            while view:
                view = view[os.write(fd, view):]
        status = 0
    finally:
        os._exit(status)


def _mapped_apart():
    """Each large buffer of this process in a mapping of its own, given back as it is
    freed. glibc would raise its threshold for that to the largest buffer freed (sumc's
    output, megabytes at the body limit) and carve later ones from a heap it keeps, where
    the child's memory then stays at its highest for the rest of the answer."""
    try:
        import ctypes
        ctypes.CDLL(None).mallopt(M_MMAP_THRESHOLD, MAPPED_FROM)
    except (OSError, AttributeError):
        pass  # another C library: its own way
