"""What went wrong in a run, as one line that either command can show."""
import signal

from . import escaping


class Failure(Exception):
    """A failure in one line; line is the source line it concerns, if any."""

    def __init__(self, message, line=None, token=None, hint=None):
        super().__init__(message)
        self.message = message if isinstance(message, bytes) else \
            message.encode("utf-8", "surrogateescape")
        self.line = line
        self.token = token  # the index in its line of the word it concerns, if any
        self.hint = hint  # for sumc's own messages: what happened and the likely fix

    def text(self):
        """The message as shown, "line N: " before it when it has a line: one line, safe
        for a terminal, by the one rule for text from outside."""
        head = "line %d: " % self.line if self.line is not None else ""
        return head + escaping.shown(self.message)

    def within(self, limit):
        """The message as the page shows why a run did not go on; limit, its seconds."""
        return self.text()


def killed(who, number):
    """The Failure of a process (who: "sumc", "nasm", "the program") ended by signal
    number: worded this one way for every process of a run."""
    try:
        name = f"signal {number} ({signal.Signals(number).name})"
    except ValueError:
        name = f"signal {number}"
    return Failure(f"{who} was killed by {name}")


class Timeout(Failure):
    """The run's time limit passed, or the run was ended from outside."""

    def within(self, limit):
        return (f"{self.message.decode('utf-8', 'replace')} ({limit:g} s for sumc, nasm, ld "
                "and the program)")
