"""sumc-run: translate a source with sumc, build the generated code into a complete
program, run it and print what it computed."""
import os
import signal

from . import console, escaping, frame, pipeline, tools
from .failure import Failure
from .version import VERSION

NAME = "sumc-run"
USAGE = "usage: sumc-run [--steps | --trace | --listing | --explain] [--asm] [--notes] SOURCE"
HELP = f"""{USAGE}
Translate SOURCE with sumc, assemble and link the generated code in a complete
program, run it, and print every variable as NAME = VALUE in slot order.
SOURCE - reads the source from standard input.
  --steps    print LINE: NAME = VALUE after each statement instead
  --trace    print each instruction as it executed, LINE: INSTRUCTION ; rax = VALUE
  --asm      print the NASM program instead of running it
  --listing  print each instruction's address and bytes in the linked program instead
  --explain  print sumc's output with a comment before each step of its work instead
  --notes    also say, on standard error, what is legal but likely not meant
  --help     print this help
  --version  print the version
"""
SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Usage(Exception):
    pass


def parse(args):
    opts = {"asm": False, "steps": False, "trace": False, "notes": False, "listing": False,
            "explain": False}
    rest = list(args)
    while rest and rest[0].startswith("-") and rest[0] != "-":
        arg = rest.pop(0)
        if arg == "--":
            break
        if arg in ("-h", "--help", "--version"):
            return arg, None
        if arg in ("--asm", "--steps", "--trace", "--notes", "--listing", "--explain"):
            opts[arg[2:]] = True
        else:
            raise Usage(f"unknown option '{arg}'; {USAGE}")
    chosen = [f"--{o}" for o in ("steps", "trace", "listing", "explain") if opts[o]]
    if opts["asm"] and (opts["listing"] or opts["explain"]):
        chosen.append("--asm")
    if len(chosen) > 1:
        raise Usage(f"{', '.join(chosen[:-1])} and {chosen[-1]} cannot be combined; {USAGE}")
    if len(rest) != 1:
        raise Usage(USAGE)
    return opts, os.fsencode(rest[0])


def present(result, opts):
    """Shows a run's result as sumc-run does, or the help or version asked for instead of
    a run; its exit status. The values themselves the program has printed."""
    if result is None:
        return console.show(NAME, f"{NAME} {VERSION}\n" if opts == "--version" else HELP)
    for warning in result.warnings:
        console.say(NAME, warning)
    for note in result.notes:
        where = f"line {note.line}: " if note.line is not None else ""
        console.say(NAME, f"{where}note: {note.text}")
    failure = result.error or result.not_run
    if opts["explain"]:
        if not show_work(result):
            return 1
        failure = result.error  # the program does not run: only sumc's own end counts
    if opts["asm"] and failure is None:
        if console.out(result.program):
            return 0
        failure = Failure("cannot write the program to standard output")
    if opts["listing"] and failure is None:
        from . import listing  # each view's own module is imported only for it
        if console.out(listing.show(result.output.statements, result.placed)):
            return 0
        failure = Failure("cannot write the listing to standard output")
    if failure is None:
        if opts["trace"]:
            return show_trace(result)
        return 0
    if result.status == -signal.SIGPIPE:
        console.die_by(signal.SIGPIPE)  # the reader went away, as it would end cat
    if result.status == 2:
        return 2  # the program has said why itself
    console.say(NAME, failure.text())
    if failure.hint:
        where = f"line {failure.line}: " if failure.line is not None else ""
        console.say(NAME, f"{where}hint: {failure.hint}")
    return 1


def show_work(result):
    """sumc's output as it wrote it, a comment line before each step of its work; False
    when it could not be written."""
    raw = result.raw
    if raw is None:
        return True  # sumc did not run: the failure says why
    from . import blocks, work
    done = result.translation
    found = None if done is None else work.steps(done.output, blocks.labels(done.output),
                                                 done.source, done.lines)
    if console.out(work.explained(raw, found or [])):
        return True
    console.say(NAME, "sumc's output could not be written to standard output")
    return False


TRACE_WIDTH = 40  # the rax column, unless an instruction is longer


def show_trace(result):
    """One line per executed instruction, rax after it aligned beside it; the variable and
    its value on a store."""
    rows = []
    rax = iter(result.rax)
    for statement in result.output.statements:
        where = b"%d: " % statement.line if statement.line is not None else b"?: "
        name = escaping.shown(statement.target).encode()
        for code, value in zip(statement.code, rax):
            head = where + code
            shown = name if code.startswith(b"mov ") else b"rax"
            rows.append(b"%s ; %s = %d\n" % (head.ljust(TRACE_WIDTH), shown, value))
    if not console.out(b"".join(rows)):
        console.say(NAME, "the trace could not be written to standard output")
        return 1
    if len(result.rax) < result.instructions:
        console.say(NAME, f"stepping stops after {len(result.rax)} of {result.instructions} "
                    f"instructions: a trace records at most {frame.TRACE_BOUND}; the rest ran "
                    "unrecorded")
    return 0


def main(argv, here):
    console.setup()
    try:
        opts, path = parse(argv)
    except Usage as e:
        console.say(NAME, str(e))
        return 1
    result = None if path is None else execute(opts, path, here)
    return present(result, opts)


def execute(opts, path, here):
    """The run of the source at path (b"-": standard input), ended however it ends."""
    try:
        sumc = tools.find_sumc(here)
    except Failure as e:
        result = pipeline.Result()
        result.error = e
        return result
    run = pipeline.Run(sumc, NAME, os.environ.get("TMPDIR") or "/tmp")

    def ended(sig):
        run.close()
        console.die_by(sig)

    console.on_signals(SIGNALS, ended)
    view = next((v for v in ("steps", "trace", "listing", "explain") if opts[v]), "values")
    ask = pipeline.Ask.terminal(path, view, opts["asm"], opts["notes"])
    try:
        return run.execute(ask)
    finally:
        run.close()
