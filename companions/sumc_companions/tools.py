"""The commands a run needs: sumc, and nasm and ld that build the program; and what they
say when they fail, as one short line of plain text."""
import os
import sys

from .failure import Failure, killed

NASM = ("nasm", "-w+error", "-f", "elf64", "-o")
TOOLS = (("nasm", "nasm"), ("ld", "binutils"))  # what builds the program, and its package
PACKAGES = dict(TOOLS)
SAID_MAX = 300  # bytes of a tool's message shown; a tool may write megabytes on one line
SAID_READ = 4096
NO_SPACE = b"No space left on device"  # strerror(ENOSPC), as nasm and ld write it


def which(name):
    """The path of the command name on the PATH, or None."""
    for place in os.get_exec_path():
        path = os.path.join(place, name)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    return None


def missing():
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


def first_line(head):
    """The first line that is not blank of head, the start of what a tool wrote, its
    length bounded; shown, as every message is, by the one rule for text from outside."""
    line = next((piece.strip() for piece in head.split(b"\n") if piece.strip()), b"")
    return line[:SAID_MAX] + b"..." if len(line) > SAID_MAX else line


def failed(tool, status, said):
    """The Failure of tool (nasm or ld) that ended with status; said is its first line."""
    if status < 0:
        return killed(tool, -status)
    what = "assemble" if tool == "nasm" else "link"
    head = f"{tool} could not {what} the program".encode()
    return Failure(head + b": " + said if said else head)
