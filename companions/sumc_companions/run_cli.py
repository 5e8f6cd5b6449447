"""sumc-run: translate a source with sumc, build the generated code into a complete
program, run it and print what it computed."""
import os
import signal

from . import console, frame, runner
from .version import VERSION

NAME = "sumc-run"
USAGE = "usage: sumc-run [--steps] [--asm] SOURCE"
HELP = f"""{USAGE}
Translate SOURCE with sumc, assemble and link the generated code in a complete
program, run it, and print every variable as NAME = VALUE in slot order.
  --steps    print LINE: NAME = VALUE after each statement instead
  --asm      print the NASM program instead of running it
  --help     print this help
  --version  print the version
"""
SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Usage(Exception):
    pass


def parse(args):
    opts = {"asm": False, "steps": False}
    rest = list(args)
    while rest and rest[0].startswith("-") and rest[0] != "-":
        arg = rest.pop(0)
        if arg == "--":
            break
        if arg in ("-h", "--help", "--version"):
            return arg, None
        if arg in ("--asm", "--steps"):
            opts[arg[2:]] = True
        else:
            raise Usage(f"unknown option '{arg}'; {USAGE}")
    if len(rest) != 1:
        raise Usage(USAGE)
    return opts, os.fsencode(rest[0])


class Session:
    """What must go when the run ends, however it ends: its children and its temporary
    directory."""

    def __init__(self):
        self.children = runner.Children()
        self.tmp = None

    def cleanup(self):
        self.children.end_all()
        if self.tmp is not None:
            import shutil  # only a run that made a directory needs it
            shutil.rmtree(self.tmp, ignore_errors=True)
            self.tmp = None

    def on_signal(self, sig, _frame):
        self.cleanup()
        console.die_by(sig)

    def make_tmp(self, parent):
        # Blocked, a signal waits until the directory is known, so cleanup finds it.
        old = signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)
        try:
            self.tmp = runner.make_tmpdir(parent)
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, old)
        return self.tmp

    def remove_tmp(self):
        old = signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)
        try:
            self.cleanup()
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, old)


def run(session, opts, path, here):
    sumc = runner.find_sumc(here)
    missing = runner.missing_tools()
    if missing and not opts["asm"]:
        raise runner.not_found(*missing[0])
    translation = runner.translate(session.children, sumc, path)
    output = translation.output
    lines = runner.line_map(runner.read_source(path), output)
    if translation.status != 0:
        raise runner.sumc_error(translation, lines)
    cr = runner.first_cr_line(lines)
    if cr is not None:
        console.say(NAME, f"warning: line {cr} ends in a carriage return (a file saved "
                    "with CRLF line ends?); sumc takes it as part of the line's last word")
    runner.check_constants(output, lines)
    program = frame.render(output, lines, steps=opts["steps"], values=not opts["steps"])
    if opts["asm"]:
        if not console.out(program):
            raise runner.Failure("cannot write the program to standard output")
        return 0
    parent = os.environ.get("TMPDIR") or "/tmp"
    tmp = session.make_tmp(parent)
    exe = runner.build(session.children, program, tmp, parent)
    status = runner.start_program(session.children, exe, parent).wait()
    if status in (0, 2):  # on 2 the program has said why itself
        return status
    if status == -signal.SIGPIPE:
        session.remove_tmp()
        console.die_by(signal.SIGPIPE)
    raise runner.program_failed(status)


def main(argv, here):
    console.setup()
    try:
        opts, path = parse(argv)
    except Usage as e:
        console.say(NAME, str(e))
        return 1
    if path is None:
        return console.show(NAME, f"{NAME} {VERSION}\n" if opts == "--version" else HELP)
    session = Session()
    for sig in SIGNALS:
        signal.signal(sig, session.on_signal)
    try:
        return run(session, opts, path, here)
    except runner.Failure as e:
        console.say(NAME, e.text())
        return 1
    finally:
        session.remove_tmp()
