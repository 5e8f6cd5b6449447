"""sumc's output format and the language's words, in one place: the texts of the
operators and the call, the token kinds as the dump names them, the trace's and the
dump's line formats, the messages, and the rules that follow from the words alone: a
word's kind, an assignment, the code sumc writes for one, the message a statement that is
not one ends with, and the word where sumc stopped."""
import re
import types

SERVED = re.compile(rb"\[MALLOC\] INFO new address: (0|[1-9][0-9]*) allocated (0|[1-9][0-9]*) bytes")
REFUSED = re.compile(rb"\[MALLOC\] ERROR rax address: (0|[1-9][0-9]*)")
REFUSED_TAIL = re.compile(rb"rdx address: (0|[1-9][0-9]*)(\[ERROR\] Malloc fialed!)")
TOKEN = re.compile(rb"Token (0|[1-9][0-9]*)")
OPERAND = re.compile(rb"(add|sub) rax, (\[rbp-[0-9]+\]|[0-9]+)")
STORE = re.compile(rb"mov \[rbp-[0-9]+\], rax")
CLEAR = b"xor rax, rax"
RULE = b"---------"
VARIABLE, CONST = b"variable", b"const"
OPERATORS = (b"operator '+'", b"operator '-'")  # the kinds of + and -
OPERANDS = (VARIABLE, CONST)
# A token's kind as the dump names it; every kind but a variable's follows from its word.
KIND_OF_WORD = types.MappingProxyType({b"=": b"operator '='", b"+": b"operator '+'",
                                       b"-": b"operator '-'", b"print": b"function call"})
TOKEN_KINDS = frozenset(KIND_OF_WORD.values()) | {VARIABLE, CONST}
DIGITS = re.compile(rb"[0-9]*")
FUNC_ERROR = b"[FUNC_ERROR]invalid argument"
LEX_ERROR = b"[LEX_ERROR] "
UNDEFINED = b"[LEX_ERROR] undefined: "
EXPECTED = b"[LEX_ERROR] expected: "
ERROR = b"[ERROR] "
# sumc's messages about the file itself.
FILE_ERRORS = (b"[ERROR] open failed: ", b"[ERROR] read failed!", b"[ERROR] lseek failed!")
# The lines as sumc writes them.
TRACE_LINE = b"[MALLOC] INFO new address: %d allocated %d bytes\n"
HEADER = b"---------\nExpr \n---------\n\n"
TOKEN_LINES = b"Token %d\ntype = %s\nvalue = %s\n"


def token_kind(word):
    """The kind sumc gives a word, as its dump names it."""
    kind = KIND_OF_WORD.get(word)
    if kind is not None:
        return kind
    return CONST if DIGITS.fullmatch(word) else VARIABLE


def is_assignment(words):
    return len(words) >= 2 and token_kind(words[0]) == VARIABLE and words[1] == b"="


def assignment_code(words, instruction_of, store_of):
    """The code sumc writes for an assignment's words, and what it reports as expected at
    the first token out of place (None when there is none; the code then ends with the
    store)."""
    code = [CLEAR]
    state = None
    for word in words[2:]:
        kind = token_kind(word)
        if state in (VARIABLE, CONST):
            if word not in (b"+", b"-"):
                return code, b"operator '+'"
            state = word
            continue
        op = b"sub rax, " if state == b"-" else b"add rax, "
        if kind == VARIABLE:
            code.append(op + instruction_of[word])
        elif kind == CONST:
            code.append(op + word)
        else:
            return code, VARIABLE
        state = kind
    code.append(store_of[words[0]])
    return code, None


def call_message(words):
    """The message sumc ends with at a statement that is not an assignment."""
    if words[0] != b"putnumber":
        return UNDEFINED + words[0]
    if len(words) == 2 and token_kind(words[1]) == CONST:
        return UNDEFINED + words[1]
    return FUNC_ERROR


def stopped_at(tokens, message):
    """The index of the word where sumc stopped with message, or None where no word is
    at fault (a call without its argument)."""
    if message.startswith(EXPECTED):
        # The operands and operators after "=", in turn, as sumc takes them.
        wants = OPERANDS
        for k in range(2, len(tokens)):
            if tokens[k][0] not in wants:
                return k
            wants = OPERATORS if wants is OPERANDS else OPERANDS
        return None
    if message.startswith(UNDEFINED):
        name = message[len(UNDEFINED):]
        # The statement's first word, or a constant passed to the call.
        for k in (0, 1):
            if k < len(tokens) and tokens[k][1] == name:
                return k
        return None
    if message.startswith(FUNC_ERROR):
        if len(tokens) > 2:
            return 2  # the first word too many
        if len(tokens) == 2:
            # An argument of the wrong kind; else the call itself, for which no code exists.
            return 1 if tokens[1][0] not in OPERANDS else 0
    return None
