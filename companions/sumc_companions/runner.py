"""From a source file to a running program: sumc, the reader, nasm, ld and the program,
each a child process. Shared by sumc-run and sumc-explore; every failure is a Failure
with a one-line message."""
import errno
import fcntl
import os
import re
import signal
import stat
import subprocess
import sys
import threading
import time

from . import linemap, reader

IMM_MAX = 2147483647  # add and sub take a signed 32-bit immediate
CONSTANT = re.compile(rb"(?:add|sub) rax, ([0-9]+)")
F_SETPIPE_SZ = 1031
GATHER = 0.005  # seconds; sumc fills far less than the pipe in that time
GATHER_AFTER = 1 << 16  # bytes: a short output is read at once
NASM = ("nasm", "-w+error", "-f", "elf64", "-o")
TOOLS = (("nasm", "nasm"), ("ld", "binutils"))  # what builds the program, and its package


class Failure(Exception):
    """What went wrong, in one line; line is the source line it concerns, if any. A
    translation that fails this way keeps sumc's output so far in raw when asked to."""

    raw = None

    def __init__(self, message, line=None):
        super().__init__(message)
        self.message = message if isinstance(message, bytes) else message.encode()
        self.line = line

    def text(self):
        """The message as shown: "line N: " before it when it has a line; one line."""
        head = b"line %d: " % self.line if self.line is not None else b""
        return (head + self.message).replace(b"\n", b"\\n")


class Timeout(Failure):
    pass


class Children:
    """The processes of one run. With a time limit, a timer ends all of them when it
    passes and marks the run as timed out."""

    def __init__(self, limit=None, own_group=False):
        self.procs = []
        self.expired = False
        self.own_group = own_group  # each child in a session of its own, ended as a group
        self._lock = threading.RLock()  # a signal handler may end them while spawning
        self._timer = None
        if limit is not None:
            self._timer = threading.Timer(limit, self.end_all, (True,))
            self._timer.daemon = True
            self._timer.start()

    def spawn(self, argv, **kw):
        with self._lock:
            if self.expired:
                raise Timeout("the time limit passed")
            proc = subprocess.Popen(argv, start_new_session=self.own_group, **kw)
            self.procs.append(proc)
        return proc

    def end_all(self, expired=False):
        with self._lock:
            if expired:
                self.expired = True
            for proc in self.procs:
                if proc.poll() is None:
                    try:
                        if self.own_group:
                            os.killpg(proc.pid, signal.SIGKILL)
                        else:
                            proc.kill()
                    except OSError:
                        pass

    def close(self):
        if self._timer is not None:
            self._timer.cancel()
        self.end_all()
        for proc in self.procs:
            proc.wait()


def which(name):
    """The path of the command name on the PATH, or None."""
    for place in os.get_exec_path():
        path = os.path.join(place, name)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    return None


def missing_tools():
    """The tools of TOOLS that are not on the PATH, each with its Debian package."""
    return [(tool, package) for tool, package in TOOLS if which(tool) is None]


def not_found(tool, package):
    return Failure(f"{tool} not found; install the Debian package {package}")


def find_sumc(here):
    """The sumc beside this command (installed together, or in the build tree), else the
    one on the PATH."""
    beside = os.path.join(here, "sumc")
    if os.path.isfile(beside) and os.access(beside, os.X_OK):
        return beside
    found = which("sumc")
    if not found:
        # Named after the command that looked, not the directory it stands in.
        raise Failure(f"sumc not found beside {os.path.basename(sys.argv[0])} ({here}) or on the PATH")
    return found


class Translation:
    """sumc's run on one source: its status, what the reader made of its output, and,
    when kept, the output itself."""

    def __init__(self, status, output, raw):
        self.status, self.output, self.raw = status, output, raw


def translate(children, sumc, path, keep=False):
    """Runs sumc on path and reads its output as it streams. Raises Failure when the
    output is not of sumc's shape; a failed translation is returned, not raised."""
    kept = [] if keep else None
    try:
        return _translate(children, sumc, path, kept)
    except Failure as e:
        if keep:
            e.raw = b"".join(kept)
        raise


def _translate(children, sumc, path, kept):
    keep = kept is not None
    proc = children.spawn([sumc, path], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    fd = proc.stdout.fileno()
    try:
        fcntl.fcntl(fd, F_SETPIPE_SZ, reader.CHUNK)
    except OSError:
        pass  # a smaller pipe only means more, shorter reads
    read = reader.Reader()
    taken = 0
    try:
        while True:
            chunk = os.read(fd, reader.CHUNK)
            if not chunk:
                break
            taken += len(chunk)
            if len(chunk) < reader.CHUNK // 4 and taken > GATHER_AFTER:
                # sumc writes a few bytes per call: on a long output let them gather,
                # since every read and every feed costs far more than the bytes it takes.
                time.sleep(GATHER)
            if kept is not None:
                kept.append(chunk)
            read.feed(chunk)
    except reader.ShapeError as e:
        proc.kill()
        proc.wait()
        if children.expired:
            raise Timeout("sumc was ended by the time limit") from None
        if proc.returncode not in (0, -signal.SIGKILL):
            raise sumc_failed(proc.returncode) from None
        raise Failure(str(e)) from None
    finally:
        proc.stdout.close()
    status = proc.wait()
    if children.expired:
        raise Timeout("sumc was ended by the time limit")
    try:
        output = read.finish(status)
    except reader.ShapeError as e:
        raise Failure(str(e)) from None
    return Translation(status, output, b"".join(kept) if keep else None)


def sumc_failed(status):
    if status < 0:
        return Failure(f"sumc was killed by signal {-status}")
    return Failure(f"sumc failed with status {status}")


def sumc_error(translation, lines):
    """The Failure a failed translation gives: sumc's message, with the line of the
    statement it stopped in when it names one of the statements' errors."""
    out = translation.output
    if translation.status != 1 or out.message is None:
        return sumc_failed(translation.status)
    line = None
    if out.message.startswith((reader.LEX_ERROR, reader.FUNC_ERROR)):
        line = linemap.line_of(lines, out.stopped)
    return Failure(out.message, line)


def read_source(path):
    """The bytes of path when it is a regular file, else None: a pipe or a device must
    not be read a second time."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    except OSError:
        return None
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
        parts = []
        while chunk := os.read(fd, 1 << 20):
            parts.append(chunk)
        return b"".join(parts)
    except OSError:
        return None
    finally:
        os.close(fd)


def line_map(source, output):
    """The statements' lines, or None when the source at hand is not what sumc read."""
    if source is None:
        return None
    lines = linemap.source_lines(source)
    return lines if len(lines) == len(output.statements) else None


def check_constants(output, lines):
    """A constant that add or sub cannot take as an immediate, by its line; compared as
    digits, since they may run to any length."""
    for k, statement in enumerate(output.statements):
        for code in statement.code:
            # "add rax, " and ten digits, the fewest that may not fit
            m = len(code) >= 19 and CONSTANT.fullmatch(code)
            if m and len(digits := m[1].lstrip(b"0")) >= 10 and \
                    (len(digits) > 10 or int(digits) > IMM_MAX):
                raise Failure(b"constant " + m[1] + b" does not fit the signed 32-bit "
                              b"immediate of add and sub (at most %d)" % IMM_MAX,
                              linemap.line_of(lines, k))


def first_cr_line(lines):
    """The number of the first statement line that ends in a carriage return."""
    for line in lines or ():
        if line.text.endswith(b"\r"):
            return line.number
    return None


def _no_space(where):
    try:
        return os.statvfs(where).f_bavail == 0
    except OSError:
        return False


def build(children, program, tmp, tmp_name):
    """Assembles and links program (bytes) in the directory tmp; returns the executable's
    path."""
    asm, obj, exe = (os.path.join(tmp, "prog" + ext) for ext in (".asm", ".o", ""))
    try:
        with open(asm, "wb") as f:
            f.write(program)
    except OSError as e:
        if e.errno in (errno.ENOSPC, errno.EDQUOT):
            raise Failure(f"no space left in TMPDIR ({tmp_name})") from None
        raise Failure(f"cannot write the program in TMPDIR ({tmp_name}): {e.strerror}") from None
    for (tool, package), argv in zip(TOOLS, ([*NASM, obj, asm], ["ld", "-o", exe, obj])):
        try:
            proc = children.spawn(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT)
        except FileNotFoundError:
            raise not_found(tool, package) from None
        said = proc.communicate()[0]
        if children.expired:
            raise Timeout(f"{tool} was ended by the time limit")
        if proc.returncode != 0:
            if _no_space(tmp):
                raise Failure(f"no space left in TMPDIR ({tmp_name})")
            first = said.strip().split(b"\n", 1)[0]
            what = "assemble" if tool == "nasm" else "link"
            raise Failure(f"{tool} could not {what} the program: ".encode() + first
                          if first else f"{tool} could not {what} the program")
    return exe


def start_program(children, exe, tmp_name, **kw):
    """The built program, started; Failure when it cannot be run from TMPDIR."""
    try:
        return children.spawn([exe], **kw)
    except PermissionError:
        raise Failure(f"cannot run the program in TMPDIR ({tmp_name}) (a file system "
                      "mounted noexec? set TMPDIR)") from None
    except OSError as e:
        raise Failure(f"cannot run the program in TMPDIR ({tmp_name}): {e.strerror}") from None


def program_failed(status):
    """The Failure of a program that ended with a status other than 0, by the frame's
    exit statuses."""
    if status == 2:
        return Failure("the generated code stored outside its variable slots")
    if status == 3:
        return Failure("the values could not be written to standard output")
    if status < 0:
        return Failure(f"the program was killed by signal {-status}")
    return Failure(f"the program failed with status {status}")


def make_tmpdir(parent):
    """A fresh directory under parent, an absolute path (a TMPDIR of "-dir" must not read
    as an option to the tools)."""
    import tempfile
    try:
        return tempfile.mkdtemp(prefix="sumc-run.", dir=os.path.abspath(parent))
    except OSError as e:
        if e.errno in (errno.ENOSPC, errno.EDQUOT):
            raise Failure(f"no space left in TMPDIR ({parent})") from None
        raise Failure(f"cannot create a temporary directory in {parent}") from None
