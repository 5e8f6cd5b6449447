"""sumc-run: translate a source with sumc, build the generated code into a complete
program, run it and print what it computed."""
import os
import signal

from . import console, pipeline, tools
from .failure import Failure
from .version import VERSION

NAME = "sumc-run"
USAGE = "usage: sumc-run [--steps] [--asm] SOURCE"
HELP = f"""{USAGE}
Translate SOURCE with sumc, assemble and link the generated code in a complete
program, run it, and print every variable as NAME = VALUE in slot order.
SOURCE - reads the source from standard input.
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


def present(result, opts):
    """Shows a run's result as sumc-run does; its exit status. The values themselves the
    program has printed."""
    for warning in result.warnings:
        console.say(NAME, warning)
    failure = result.error or result.not_run
    if opts["asm"] and failure is None:
        if console.out(result.program):
            return 0
        failure = Failure("cannot write the program to standard output")
    if failure is None:
        return 0
    if result.status == -signal.SIGPIPE:
        console.die_by(signal.SIGPIPE)  # the reader went away, as it would end cat
    if result.status == 2:
        return 2  # the program has said why itself
    console.say(NAME, failure.text())
    return 1


def main(argv, here):
    console.setup()
    try:
        opts, path = parse(argv)
    except Usage as e:
        console.say(NAME, str(e))
        return 1
    if path is None:
        return console.show(NAME, f"{NAME} {VERSION}\n" if opts == "--version" else HELP)
    try:
        sumc = tools.find_sumc(here)
    except Failure as e:
        console.say(NAME, e.text())
        return 1
    run = pipeline.Run(sumc, NAME, os.environ.get("TMPDIR") or "/tmp")

    def ended(sig, _frame=None):
        if run.hold(ended, sig):
            return  # the step under way first records what it made
        run.close()
        console.die_by(sig)

    for sig in SIGNALS:
        signal.signal(sig, ended)
    ask = pipeline.Ask(path=None if path == b"-" else path, stdin_source=path == b"-",
                       steps=opts["steps"], values=not opts["steps"], escape=True,
                       asm_only=opts["asm"], tools_first=True, inherit=True)
    try:
        result = run.execute(ask)
    finally:
        run.close()
    return present(result, opts)
