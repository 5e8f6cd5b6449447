"""One sentence in plain words for each error sumc gives: what happened, and the likely
fix. Both commands show it under sumc's own message, which stays as sumc wrote it."""
from . import escaping, language

OPERATORS = (b"+", b"-")
NO_CODE = ("yet sumc has no code for calls at all, so leave the call out: the values are "
           "shown without it")
FILE_REASONS = {
    "no such file": "No file has that name: check the path's spelling and the directory "
                    "you run from.",
    "permission denied": "You may not read the file or a directory on its path: check "
                         "their permissions (`ls -l`).",
    "a part of the path is not a directory": "A part of the path before its last `/` is a "
                                             "file, not a directory: check the path.",
    "too many symbolic links": "The path's symbolic links lead round in a loop: check where "
                               "they point (`ls -l`).",
    "the name is too long": "The path, or a name in it, is longer than the system allows: "
                            "shorten it.",
    "a socket, not a file": "The path names a socket, which has no text to read: give the "
                            "path of a source file.",
}


def _word(data):
    return "`" + escaping.cut(data) + "`"


def _is_operand(word):
    return language.token_kind(word) in (language.VARIABLE, language.CONST)


def hint_for(message, words=None, token=None, text=None, alone=False, reason=None):
    """The hint for sumc's message (bytes), or None for a message that is not sumc's.
    words: the words of the statement sumc stopped in, token: the index of the one at
    fault, text: its line (None when unknown), alone: the source's only statement;
    reason: why the file could not be read, for sumc's messages about the file."""
    words = words or []
    if message.startswith(language.UNDEFINED):
        return _undefined(message[len(language.UNDEFINED):], words, token, text, alone)
    if message.startswith(language.EXPECTED):
        at = words[token] if token is not None and token < len(words) else None
        before = words[token - 1] if at is not None and token > 0 else None
        after = words[token + 1] if at is not None and token + 1 < len(words) else None
        if message.endswith(b"variable"):
            return _expected_operand(at, before, after, token)
        return _expected_operator(at, before)
    if message == language.FUNC_ERROR:
        return _call(words, token)
    if message.startswith(language.ERROR):
        return _runtime(message, reason)
    return None


def _undefined(name, words, token, text, alone):
    if name == b"":
        if alone and not text:
            return ("The source holds no statement: sumc reads it as one empty line, whose "
                    "empty first word names nothing; write a statement such as `a = 5`.")
        if text == b"":
            return ("The file starts with an empty line, which sumc reads as a statement "
                    "whose empty first word names nothing: delete the empty lines at the top.")
        if text is not None and not text.strip(b" "):
            return ("This line holds only spaces, which sumc reads as one empty word that "
                    "names nothing: delete the spaces, or the line.")
        first = next((w for w in words if w), None)
        where = f"before {_word(first)}" if first else "at its start"
        return ("This line starts with a space, so its first word is empty and names "
                f"nothing: delete the spaces {where}.")
    if token == 1:
        return f"`putnumber` takes a variable, not the constant {_word(name)}; {NO_CODE}."
    kind = language.token_kind(name)
    if kind == language.CONST:
        fix = "as in `a = 5`"
        if len(words) == 3 and words[1] == b"=" and language.token_kind(words[2]) == language.VARIABLE:
            fix = f"so write {_word(words[2] + b' = ' + name)}"
        return (f"{_word(name)} is a number, and a statement cannot start with one: an "
                f"assignment starts with the variable it sets, {fix}.")
    if name == b"=":
        return ("The line starts with `=`: an assignment names the variable it sets before "
                "the `=`, as in `a = 5`.")
    if name in OPERATORS:
        return (f"The line starts with {_word(name)}: an assignment starts with the variable "
                "it sets and `=`, as in `a = 5 + 1`.")
    if name == b"print":
        return ("`print` is a word of its own in sumc, neither a variable nor a statement: "
                "rename the variable (`print1`), or leave the line out, since the values are "
                "shown without it.")
    if name.lower() == b"putnumber":
        return (f"{_word(name)} is not `putnumber`, for sumc tells capitals apart; "
                f"{NO_CODE}.")
    if b"=" in name:
        return (f"{_word(name)} is one word, since `=` is a word of its own only with spaces "
                "around it: put a space on each side of the `=`.")
    if len(words) <= 1:
        return (f"{_word(name)} alone is no statement: an assignment sets the variable to a "
                f"value, as in {_word(name + b' = 1')}.")
    return (f"{_word(name)} is not followed by `=`, so sumc takes the line as a call of a "
            f"function it does not know: to set {_word(name)}, put `=` after it, as in "
            f"{_word(name + b' = 1')}.")


def _expected_operand(at, before, after, token):
    if at in OPERATORS:
        if token == 2 and at == b"-":
            value = after if after is not None and _is_operand(after) else b"5"
            return (f"There is no unary minus: a `-` right after `=` subtracts from nothing, "
                    f"so write {_word(b'0 - ' + value)}.")
        if token == 2:
            return "A `+` right after `=` has nothing to add to: delete it."
        return (f"Two operators in a row ({_word(before + b' ' + at)}): put a variable or a "
                "number between them, or delete one.")
    if at == b"=":
        return ("A second `=` where a value belongs: a statement sets one variable, so put "
                "each assignment on a line of its own.")
    if at == b"print":
        return ("`print` is a word of its own in sumc, not a variable, so it cannot be a "
                "value: rename the variable (`print1`).")
    return "sumc expected a variable or a number here: put one after each `=`, `+` and `-`."


def _expected_operator(at, before):
    if at is not None and _is_operand(at):
        if at[:1] in OPERATORS and len(at) > 1:
            return (f"{_word(at)} is one word, a variable: put a space after the "
                    f"{_word(at[:1])} to add or subtract {_word(at[1:])}.")
        return (f"Two values in a row ({_word(before + b' ' + at)}): join them with `+` or "
                f"`-`, as in {_word(before + b' + ' + at)}.")
    if at == b"=":
        return ("A second `=`: a statement sets one variable, so put each assignment on a "
                "line of its own (sumc has no `a = b = 5`).")
    if at == b"print":
        return ("`print` is a word of its own in sumc, not a value: only `+` or `-` can "
                "follow a value; rename the variable (`print1`).")
    return "sumc expected `+` or `-` here: join every two values with one."


def _call(words, token):
    if token == 0:
        return (f"{_word(b' '.join(words))} is a well-formed call, but sumc has no code for "
                "calls and stops at every one: leave it out, since the values are shown "
                "without it.")
    if token == 2:
        return f"`putnumber` takes exactly one argument; {NO_CODE}."
    if token == 1:
        return f"`putnumber` takes a variable, not {_word(words[1])}; {NO_CODE}."
    return f"`putnumber` needs a variable to print; {NO_CODE}."


def _runtime(message, reason):
    if message.startswith(b"[ERROR] open failed: "):
        return FILE_REASONS.get(reason, "sumc could not open the file: check the path and "
                                        "that you may read it.")
    if message.startswith(b"[ERROR] read failed!"):
        if reason == "a directory":
            return "The path names a directory: give the path of a source file in it."
        return ("sumc opened the file but could not read it: copy the source to an ordinary "
                "file and run that.")
    if message.startswith(b"[ERROR] lseek failed!"):
        return ("sumc measures the file's length first, which a terminal or a device like "
                "one has not: save the source to a file, or give `-` to read standard input.")
    if message.startswith(b"[ERROR] Malloc fialed!"):
        return ("The system refused sumc memory: the source needs more than the limit here "
                "allows, so shorten it or raise the limit (`ulimit -d`).")
    if message.startswith(b"[ERROR] Invalid arg count"):
        return "sumc takes exactly one argument, the path of the source file."
    return None
