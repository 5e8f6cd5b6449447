"""sumc-lsp: a language server for sumc's sources over standard input and output."""
import os
import signal

from .. import console, tools
from ..failure import Failure
from ..version import VERSION
from . import frames, runs, server

NAME = "sumc-lsp"
USAGE = "usage: sumc-lsp [--stdio] [--time-limit SECONDS]"
HELP = f"""{USAGE}
Speak the Language Server Protocol on standard input and output: sumc's errors, notes
and values in an editor, as the source is typed. Editors start it themselves;
see sumc-lsp(1) for the capabilities and how to set an editor up.
  --stdio         the only channel there is (accepted, as editors pass it)
  --time-limit S  seconds for each run of sumc, nasm, ld and the program
                  (default {runs.LIMIT:g})
  --help          print this help
  --version       print the version
"""
ENDING = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def main(argv, here):
    console.setup()
    limit = runs.LIMIT
    rest = list(argv)
    while rest:
        arg = rest.pop(0)
        if arg in ("-h", "--help", "--version"):
            return console.show(NAME, f"{NAME} {VERSION}\n" if arg == "--version" else HELP)
        name, eq, value = arg.partition("=")
        if name == "--time-limit":
            if not eq:
                if not rest:
                    console.say(NAME, f"--time-limit needs a value; {USAGE}")
                    return 1
                value = rest.pop(0)
            try:
                limit = console.time_limit(value)
            except ValueError as e:
                console.say(NAME, str(e))
                return 1
        elif arg != "--stdio":
            console.say(NAME, f"unknown argument '{arg}'; {USAGE}")
            return 1
    # A closed output must be an error to handle, not a signal that skips the cleanup.
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)
    # The protocol gets a descriptor of its own; anything else written to standard
    # output lands on standard error instead of in the stream.
    out = os.dup(1)
    os.dup2(2, 1)
    try:
        sumc = tools.find_sumc(here)
    except Failure as e:
        console.say(NAME, e.text())
        sumc = e
    tmp_parent = os.path.abspath(os.environ.get("TMPDIR") or "/tmp")

    def log(text):
        console.say(NAME, text)

    def end(status):
        os._exit(status)

    woken, wake = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
    signal.set_wakeup_fd(wake, warn_on_full_buffer=False)
    lsp = server.Server(frames.Reader(0, woken), frames.Writer(out), sumc, tmp_parent, log,
                        end, limit)

    def ended(sig):
        lsp.runs.close()
        console.die_by(sig)

    console.on_signals(ENDING, ended)
    try:
        return lsp.serve()
    except frames.Closed:
        log("the client's end of the output is closed")
        return lsp.end(1)
