"""One source through sumc, nasm, ld and the program, for either command.

A Run owns what a run leaves while it is under way, its children, its temporary
directory and its time limit, and removes all of it however the run ends: done, failed,
out of time, or ended from outside by a signal. Every step that starts a child or makes
a file holds the run's lock, so that ending the run from another thread never races
with a file being made, and the thread ending it never leaves a child unrecorded.
`execute` returns one Result; the commands only present it."""
import errno
import os
import shutil
import subprocess
import threading
from contextlib import contextmanager

from . import alarms, checks, console, frame, notes, source_file, tools, translation
from .failure import Failure, Timeout
from .processes import Processes

SOURCE_NAME = "source.sumc"
PROGRAM = "the program"  # the built program, as Run.start knows it
DIRECTORY_PREFIX = "sumc-run."  # of every run's directory, whichever command runs it


class Ask:
    """What a command asks of a run."""

    def __init__(self, path=None, source=None, stdin_source=False, steps=False, values=True,
                 escape=False, asm_only=False, capture=False, keep_output=False,
                 tools_first=False, inherit=False, trace=False, program_of=None,
                 notes=False, partial=False, machine=False, build_only=False, listed=True):
        self.path = path  # the source file, passed to sumc unchanged
        self.source = source  # or the source's bytes, written to a file of the run's own
        self.stdin_source = stdin_source  # or standard input, copied to that file
        self.steps, self.values = steps, values  # which values the program prints
        self.escape = escape  # names printed as printable ASCII
        self.asm_only = asm_only  # stop at the program's text
        self.capture = capture  # the program's output read back as values, else passed on
        self.keep_output = keep_output  # sumc's output kept whole
        self.tools_first = tools_first  # a missing nasm or ld fails the run before sumc
        self.inherit = inherit  # sumc gets this process's standard input and descriptors
        self.trace = trace  # rax recorded after every instruction (its output captured)
        self.program_of = program_of  # also the program this command's --asm prints
        self.notes = notes  # what is legal but likely not meant, word by word
        self.partial = partial  # when a statement fails, the ones before it still run
        self.machine = machine  # each instruction's address and bytes, from the build;
        # with a trace, also where the frame lay
        self.build_only = build_only  # stop once the program is linked
        self.listed = listed  # with machine, the bytes and addresses too: not only the frame

    # The named profiles the commands ask for.

    @classmethod
    def page(cls, source, program_of, listed=True):
        """What the page shows: everything, the run up to a failing statement included, and
        the program that the command program_of prints for the source; the instructions'
        bytes unless not listed."""
        return cls(source=source, values=True, capture=True, keep_output=True, trace=True,
                   program_of=program_of, notes=True, partial=True, machine=True, listed=listed)

    @classmethod
    def editor(cls, source):
        """What an editor shows beside the text: values and steps, notes, the partial run."""
        return cls(source=source, steps=True, values=True, capture=True, notes=True,
                   partial=True)

    @classmethod
    def terminal(cls, path, view, asm=False, notes=False):
        """What a command at a terminal prints: path (b"-": standard input) seen as view,
        one of "values", "steps", "trace", "listing" or "explain"; with asm, the program
        instead of its run."""
        return cls(path=None if path == b"-" else path, stdin_source=path == b"-",
                   steps=view == "steps", values=view not in ("steps", "trace"),
                   escape=True, asm_only=asm or view == "explain", tools_first=True,
                   inherit=True, trace=view == "trace", notes=notes,
                   machine=view == "listing", build_only=view == "listing",
                   keep_output=view == "explain")


class Result:
    """What a run found: the translation, and how far the program got."""

    def __init__(self):
        self.translation = None  # translation.Translation, once sumc has ended
        self.error = None  # Failure: sumc gave no translation, or a failed one
        self.not_run = None  # Failure: why the program did not run (or did not end well)
        self.warnings = []  # texts, each one line
        self.program = None  # the program's text
        self.labels = []  # what the program prints, in order
        self.steps = None  # rax after each statement's store, as the program recorded it
        self.finals = None  # every variable's final value, in slot order
        self.rax = None  # with a trace: rax after each instruction, in order, up to the bound
        self.instructions = 0  # the instructions of the whole translation
        self.shown_program = None  # the program that the command Ask.program_of prints with --asm
        self.notes = []  # notes.Note, in source order
        self.ran_up_to = None  # the statement a partial run stopped before, by its index
        self.status = None  # the program's exit status
        self.raw = None  # sumc's output as it wrote it, when kept
        self.placed = None  # listing.Placed of each statement built, when asked for
        self.frame = None  # rbp and rsp as the generated code ran, when asked for

    @property
    def output(self):
        return self.translation.output if self.translation else None

    @property
    def ran(self):
        return self.finals is not None or self.steps is not None or self.rax is not None


class Run:
    """A run's children, directory and time limit, and their cleanup. within: where its
    directory is made in place of tmp_parent, which its messages still name (a server's
    child that answers makes them in one the server made for it, so that the server
    removes what a child killed in its cleanup left)."""

    def __init__(self, sumc, command, tmp_parent, limit=None, within=None):
        self.sumc = sumc
        self.command = command  # the name the program's own message gives
        self.tmp_parent = tmp_parent
        self.within = within
        self.limit = limit
        self.processes = Processes()
        self.tmp = None
        self.made = set()  # the names of the files made in tmp, by the run or its tools
        self.closed = False  # ended from outside: nothing more may start
        self.expired = False
        self._lock = threading.RLock()
        self._later = []  # work of the run that may wait for nasm (execute)
        self._stages = None  # the run begun, to finish
        self._timer = alarms.after(limit, self.expire) if limit is not None else None

    # ---------------------------------------------------------------- ending it

    @contextmanager
    def step(self):
        """A step that starts a child or makes a file: a signal handled on this thread
        waits until it is over, another thread's end of the run until it is recorded."""
        with console.held(), self._lock:
            if self.closed:
                raise Timeout("the run was ended")
            if self.expired:
                raise Timeout("the time limit passed")
            yield

    def expire(self):
        with self._lock:
            self.expired = True
            self.processes.end_all()

    def check_time(self, tool):
        if self.expired:
            raise Timeout(f"{tool} was ended by the time limit")
        if self.closed:
            raise Timeout("the run was ended")

    def close(self):
        """Ends every child with its group and removes the directory; once closed, the
        run starts nothing more. Safe from a signal handler and from any thread."""
        if self._timer is not None:
            self._timer.cancel()
        # A signal handled meanwhile on this thread waits for its end: its handler's own
        # close would remove the directory this one is removing.
        with console.held(), self._lock:
            self.closed = True
            self.processes.end_all()
            self.processes.reap()
            if self.tmp is not None:
                remove_directory(self.tmp, tuple(self.made))
                self.tmp = None

    # ---------------------------------------------------------------- its steps

    def start(self, who, argv, **kw):
        """Starts argv as a child of this run: who is "sumc", a tool of tools.TOOLS or
        PROGRAM. Every child starts here, and a failure to start one is told here alone."""
        with self.step():
            try:
                return self.processes.spawn(argv, **kw)
            except OSError as e:
                raise self._not_started(who, e) from None

    def _not_started(self, who, e):
        if e.errno in (errno.ENOSPC, errno.EDQUOT):
            return self.no_space()
        if who == PROGRAM:
            if isinstance(e, PermissionError):
                return Failure(f"cannot run the program in TMPDIR ({self.tmp_parent}) (a file "
                               "system mounted noexec? set TMPDIR)")
            return Failure(f"cannot run the program in TMPDIR ({self.tmp_parent}): "
                           f"{e.strerror}")
        if isinstance(e, FileNotFoundError) and who in tools.PACKAGES:
            return tools.not_found(who, tools.PACKAGES[who])
        return Failure(f"cannot start {who}: {e.strerror}")

    def no_space(self):
        return Failure(f"no space left in TMPDIR ({self.tmp_parent})")

    def end_group(self, proc):
        """Ends proc, a child of this run, with everything it started."""
        self.processes.end_group(proc)

    def directory(self):
        """The run's temporary directory, made on first use under tmp_parent (absolute, so
        that a TMPDIR of "-dir" does not read as an option to the tools)."""
        if self.tmp is None:
            with self.step():
                try:
                    self.tmp = make_directory(self.within or
                                              os.path.abspath(self.tmp_parent))
                except OSError as e:
                    if e.errno in (errno.ENOSPC, errno.EDQUOT):
                        raise self.no_space() from None
                    raise Failure(f"cannot create a temporary directory in {self.tmp_parent}") \
                        from None
        return self.tmp

    def file(self, name):
        """The path of name in the run's directory, which its end removes."""
        tmp = self.directory()
        self.made.add(name)
        return os.path.join(tmp, name)

    def write(self, name, data, what):
        """Writes data (bytes, or a file to copy) as name in the run's directory."""
        path = self.file(name)
        try:
            with self.step():
                f = open(path, "wb")
            # Not held: a copy may wait on its input (standard input left open), and a
            # signal must still end the run meanwhile.
            with f:
                if isinstance(data, bytes):
                    f.write(data)
                else:
                    shutil.copyfileobj(data, f, 1 << 20)
        except OSError as e:
            if e.errno in (errno.ENOSPC, errno.EDQUOT):
                raise self.no_space() from None
            raise Failure(f"cannot write {what} in TMPDIR ({self.tmp_parent}): "
                          f"{e.strerror}") from None
        return path

    def build(self, program, listed=False):
        """Assembles and links program in the run's directory; the executable's path. When
        listed, nasm writes its listing beside it."""
        for exe in self.building(program, listed):
            pass
        return exe

    def building(self, program, listed=False):
        """build in steps: yields None once nasm runs and the run's work that waits for it
        is done, for the caller's own work meanwhile; then the executable's path."""
        asm = self.write("prog.asm", program, "the program")
        obj, exe, lst = (self.file(name) for name in ("prog.o", "prog", "prog.lst"))
        nasm = [*tools.NASM, obj, *(("-l", lst) if listed else ()), asm]
        for (tool, _), argv in zip(tools.TOOLS, (nasm, ["ld", "-o", exe, obj])):
            # What the tool says goes to a file in memory: a pipe would wait for anything
            # it left running in the background, and a full TMPDIR would lose it.
            said = os.memfd_create("said", os.MFD_CLOEXEC)
            try:
                proc = self.start(tool, argv, stdin=subprocess.DEVNULL, stdout=said,
                                  stderr=subprocess.STDOUT)
                if tool == tools.TOOLS[0][0]:
                    self._catch_up()
                    yield None
                status = proc.wait()
                self.end_group(proc)
                self.check_time(tool)
                if status != 0:
                    head = os.pread(said, tools.SAID_READ, 0)
                    if _no_space(self.tmp) or tools.NO_SPACE in head:
                        raise self.no_space()
                    raise tools.failed(tool, status, tools.first_line(head))
            finally:
                os.close(said)
        yield exe

    def placed(self, exe, statements):
        """Each statement's listing.Placed, from the listing and the executable of build."""
        try:
            with open(os.path.join(self.tmp, "prog.lst"), "rb") as f:
                made = f.read()
            with open(exe, "rb") as f:
                linked = f.read()
        except OSError as e:
            raise Failure(f"cannot read the built program in TMPDIR ({self.tmp_parent}): "
                          f"{e.strerror}") from None
        from . import listing  # only a listing needs it: the other runs start without it
        return listing.place(made, linked, statements)

    # ---------------------------------------------------------------- the whole run

    def execute(self, ask):
        """The Result of ask. Raises nothing a source or a tool can cause; a Timeout or
        the end of the run from outside is a result too."""
        self.begin(ask)
        return self.finish()

    def begin(self, ask):
        """The first part of execute(ask): its Result once what sumc made of the source is
        known, while nasm runs where it runs. Its translation, error and notes are final
        from here on; finish() runs the rest."""
        self._stages = self._staged(ask)
        return next(self._stages)

    def finish(self):
        """The rest of the run begun: its whole Result. Once closed, the run ends at once."""
        stages, self._stages = self._stages, None
        result = None
        for result in stages or ():
            pass
        return result

    def _staged(self, ask):
        # The run's Result once the translation is known, then once more at the run's end.
        result = Result()
        # What needs the translation but not the program is done while nasm runs, or at
        # the end when nothing is built.
        self._later = []
        given = False  # the first stage, while nasm ran
        try:
            self._translate(ask, result)
            steps = ()
            if result.error is None:
                steps = self._program(ask, result, result.output)
            elif ask.partial and result.output is not None and result.output.stopped:
                result.ran_up_to = result.output.stopped
                steps = self._program(ask, result, Before(result.output, result.output.stopped))
            for _ in steps:
                given = True
                yield result
        except Failure as e:
            if result.translation is None:
                result.error = e
            else:
                result.not_run = e
        self._catch_up()
        if not given:
            yield result
        yield result

    def _catch_up(self):
        later, self._later = self._later, []
        for work in later:
            work()

    def _translate(self, ask, result):
        # Looked for first only where a missing tool must fail the run before sumc; else
        # the build itself finds it missing.
        missing = tools.missing() if ask.tools_first and not ask.asm_only else []
        if missing:
            raise tools.not_found(*missing[0])
        source, path = ask.source, ask.path
        read = source  # the bytes sumc reads, once known
        if ask.stdin_source:
            with open(0, "rb", closefd=False) as stdin:
                path = self.write(SOURCE_NAME, stdin, "the source")
        elif source is not None:
            path = self.write(SOURCE_NAME, source, "the source")
        elif (read := source_file.read_source(path)) is not None:
            # Read once: sumc gets a copy, so that its lines and values and every line
            # number come from the same bytes, whatever happens to the file meanwhile.
            path = self.write(SOURCE_NAME, read, "the source")
        kw = {"stdin": None, "close_fds": False} if ask.inherit else {"stdin": subprocess.DEVNULL}
        try:
            done = translation.translate(self, self.sumc, path, keep=ask.keep_output, **kw)
        except Failure as e:
            result.raw = getattr(e, "raw", None)
            raise
        result.translation, result.raw = done, done.raw
        done.source = read if read is not None else source_file.read_source(path)
        done.lines = translation.place(done.output, done.source)
        if ask.notes:
            def notes_for():
                result.notes = notes.notes_for(done.output)
            self._later.append(notes_for)
        if done.status != 0:
            result.error = translation.error_of(done, None if read is not None else path)
            return
        result.warnings = checks.warnings(done.output)

    def _program(self, ask, result, output):
        """The program of output, built and run for ask; yields once while nasm runs."""
        checks.check_constants(output)
        result.labels = frame.labels_for(output, ask.steps, ask.values, ask.escape)
        if ask.capture:
            # Read back by their order alone: names, kilobytes each at worst, would only
            # lengthen the program and nasm's work.
            result.labels = [frame.Label(b"", label.value, label.step) for label in result.labels]
        if ask.trace and ask.machine:
            result.labels += frame.FRAME_LABELS
        result.program = frame.render(output, result.labels, self.command, steps=ask.steps,
                                      trace=ask.trace)
        result.instructions = sum(len(s.code) for s in output.statements)
        if ask.program_of and result.error is None:  # --asm prints no part of a failure
            def shown_program():
                result.shown_program = frame.render(
                    output, frame.labels_for(output, False, True, escape=True), ask.program_of)
            self._later.append(shown_program)
        if ask.asm_only:
            return
        for exe in self.building(result.program, listed=ask.machine and ask.listed):
            if exe is None:
                yield  # while nasm runs
        if ask.machine and ask.listed:
            result.placed = self.placed(exe, output.statements)
        if ask.build_only:
            return
        if ask.capture or ask.trace:
            # A command that shows the trace itself lets the program say why it failed.
            proc = self.start(PROGRAM, [exe], cwd=self.tmp, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL if ask.capture else None)
            printed = proc.communicate()[0]
        else:
            proc = self.start(PROGRAM, [exe], cwd=self.tmp)
            proc.wait()
        self.check_time("the program")
        result.status = proc.returncode
        if proc.returncode != 0:
            raise frame.failure_of(proc.returncode)
        if ask.capture or ask.trace:
            got, rax = frame.parse_printed(printed, result.labels,
                                           frame.traced(output) if ask.trace else 0)
            if ask.trace and ask.machine:
                result.frame, got = got[-len(frame.FRAME_LABELS):], got[:-len(frame.FRAME_LABELS)]
            n = len(output.statements) if ask.steps else 0
            result.steps = got[:n] if ask.steps else None
            result.finals = got[n:] if ask.values else None
            result.rax = rax if ask.trace else None


def remove_directory(where, names=()):
    """Removes a run's directory, which holds only the files of names (an answer's child's
    holds none of its own). By their paths, not by listing it: a listing takes open
    files, which a server at its limit lacks."""
    for name in names:
        try:
            os.unlink(os.path.join(where, name))
        except FileNotFoundError:
            pass
        except OSError:
            break
    try:
        os.rmdir(where)
    except OSError:
        shutil.rmtree(where, ignore_errors=True)  # a file of a name not known


def make_directory(parent, prefix=DIRECTORY_PREFIX):
    """A new directory of this user's alone in parent, by a name no other has: tempfile's
    own would take a command longer to import than the whole directory takes to make."""
    for _ in range(100):
        path = os.path.join(parent, prefix + os.urandom(6).hex())
        try:
            os.mkdir(path, 0o700)
            return path
        except FileExistsError:
            continue
    raise FileExistsError(errno.EEXIST, "no unused name", parent)


def _no_space(where):
    try:
        return os.statvfs(where).f_bavail == 0
    except OSError:
        return False


class Before:
    """The statements of a translation before the one sumc stopped in, all complete: the
    part of a failed translation that can run."""

    def __init__(self, output, stop):
        self.statements = output.statements[:stop]
        self.slots = output.slots

