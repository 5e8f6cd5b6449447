"""The source file as sumc-run reads it beside sumc: its bytes for the line map, and in
plain words why sumc could not read it."""
import errno
import os
import stat

from .failure import Failure

REASONS = {errno.ENOENT: "no such file", errno.EACCES: "permission denied",
           errno.EPERM: "permission denied", errno.EISDIR: "a directory",
           errno.ENOTDIR: "a part of the path is not a directory",
           errno.ELOOP: "too many symbolic links", errno.ENAMETOOLONG: "the name is too long",
           errno.ESPIPE: "a terminal or a device like one, which sumc cannot measure; "
                         "use - to read standard input"}


SOCKET = "a socket, not a file"


def _reason(e):
    return REASONS.get(e.errno, e.strerror.lower() if e.strerror else None)


def reason(path, lseek):
    """Why path could not be read, in a few words, or None when it now can be."""
    if lseek:
        return REASONS[errno.ESPIPE]
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    except OSError as e:
        try:
            if e.errno == errno.ENXIO and stat.S_ISSOCK(os.stat(path).st_mode):
                return SOCKET
        except OSError:
            pass
        return _reason(e)
    try:
        if stat.S_ISDIR(os.fstat(fd).st_mode):
            return REASONS[errno.EISDIR]
        os.read(fd, 1)
    except OSError as e:
        return _reason(e)
    finally:
        os.close(fd)
    return None


def read_source(path):
    """The bytes of path when it is a regular file or a pipe, else None: a device must not
    be read a second time. A pipe is read to its end, as standard input is; opened without
    waiting for a writer, a named pipe that no one writes to reads as empty."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    except OSError:
        return None
    try:
        mode = os.fstat(fd).st_mode
        if stat.S_ISFIFO(mode):
            os.set_blocking(fd, True)  # a writer's data may be still to come
        elif not stat.S_ISREG(mode):
            return None
        parts = []
        while chunk := os.read(fd, 1 << 20):
            parts.append(chunk)
        return b"".join(parts)
    except OSError:
        return None
    except MemoryError:
        parts = None  # what was read goes first, so that the failure can be made
        # A pipe need never end, and a file may be larger than the memory allowed here.
        raise Failure("the source does not fit in the memory this run may use") from None
    finally:
        os.close(fd)
