"""sumc-explore: serve a page that shows a source beside its tokens, its code, its memory
and its values, translated and run as you type."""
import errno
import ipaddress
import os
import signal

from . import answer, console, server, tools
from .failure import Failure
from .version import VERSION

NAME = "sumc-explore"
DEFAULT_PORT = 8731
USAGE = "usage: sumc-explore [--port N] [--bind ADDRESS] [--time-limit SECONDS]"
HELP = f"""{USAGE}
Serve a page at http://127.0.0.1:{DEFAULT_PORT}/ that shows a source beside its tokens,
its code, its memory and its values, translated with sumc and run as you type. The
first line of standard output is the page's address; Ctrl-C ends the server.
  --port N        listen on port N (0 picks a free one; default {DEFAULT_PORT})
  --bind ADDRESS  listen on ADDRESS instead of 127.0.0.1
  --time-limit S  seconds for each run of sumc, nasm, ld and the program
                  (default {answer.LIMIT:g})
  --help          print this help
  --version       print the version
The page runs each source through POST /api/run; see sumc-explore(1).
"""
ENDING = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Usage(Exception):
    pass


def parse(args):
    opts = {"port": DEFAULT_PORT, "bind": "127.0.0.1", "limit": answer.LIMIT}
    rest = list(args)
    while rest:
        arg = rest.pop(0)
        if arg in ("-h", "--help", "--version"):
            return arg
        name, eq, value = arg.partition("=")
        if name not in ("--port", "--bind", "--time-limit"):
            raise Usage(f"unknown argument '{arg}'; {USAGE}")
        if not eq:
            if not rest:
                raise Usage(f"{name} needs a value; {USAGE}")
            value = rest.pop(0)
        if name == "--port":
            if not value.isascii() or not value.isdigit() or int(value) > 65535:
                raise Usage(f"the port must be a number from 0 to 65535, not '{value}'")
            opts["port"] = int(value)
        elif name == "--time-limit":
            try:
                opts["limit"] = console.time_limit(value)
            except ValueError as e:
                raise Usage(str(e)) from None
        else:
            try:
                opts["bind"] = str(ipaddress.ip_address(value.strip("[]")))
            except ValueError:
                raise Usage(f"--bind needs an IPv4 or IPv6 address, not '{value}'") from None
    return opts


def main(argv, here):
    console.setup()
    # A client that goes away must end only its own request, not the server.
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)
    try:
        opts = parse(argv)
    except Usage as e:
        console.say(NAME, str(e))
        return 1
    if isinstance(opts, str):
        return console.show(NAME, f"{NAME} {VERSION}\n" if opts == "--version" else HELP)
    try:
        sumc = tools.find_sumc(here)
    except Failure as e:
        console.say(NAME, e.text())
        return 1
    tmp_parent = os.path.abspath(os.environ.get("TMPDIR") or "/tmp")
    try:
        httpd = server.Server((opts["bind"], opts["port"]), sumc, tmp_parent,
                              limit=opts["limit"])
    except OSError as e:
        where = server.host_text(opts["bind"], opts["port"])
        hint = " (try --port 0 for a free port)" if e.errno == errno.EADDRINUSE else ""
        console.say(NAME, f"cannot listen on {where}: {e.strerror or e}{hint}")
        return 1
    if not server.is_loopback(opts["bind"]):
        where = f"[{opts['bind']}]" if ":" in opts["bind"] else opts["bind"]
        console.say(NAME, f"warning: listening on {where}: anyone who can reach that "
                    "address can run translations on this machine")
    for tool, package in tools.missing():
        console.say(NAME, f"warning: {tool} not found (install the Debian package "
                    f"{package}): sources are translated but not run")

    def end(sig):
        httpd.closing = True  # connections still served end without a word
        httpd.runs.close()  # its processes and directories go first, whatever follows
        if sig == signal.SIGINT:
            raise SystemExit(0)
        console.die_by(sig)

    console.on_signals(ENDING, end)
    try:
        if not console.out((httpd.url() + "\n").encode()):
            console.say(NAME, "cannot write to standard output")
        httpd.serve_forever()
    finally:
        httpd.runs.close()
        httpd.server_close()
    return 0

