"""Every capability of sumc-lsp over raw frames, on a table of sources: errors and notes
of every kind at their words, names of every byte at the right columns in UTF-16 and
UTF-8, hover, inlay hints, navigation, semantic tokens, incremental and full sync, and a
source of 5,000 lines. Values are checked against the suites' one evaluation."""
import re
import unittest

from client import Place, Server
from sumc_test import evaluate, sources

ERROR, WARNING, INFORMATION = 1, 2, 3
EVERY_BYTE = "".join(chr(c) for c in range(1, 32) if c not in (10, 13)) + \
    "".join(chr(c) for c in range(33, 127)) + "\x7f\u0080é€😀\ud800"


def units(text, encoding="utf-16"):
    if encoding == "utf-8":
        return len(text.encode("utf-8", "surrogatepass"))
    return len(text.encode("utf-16-le", "surrogatepass")) // 2


def span(source, line, word, encoding="utf-16", nth=0):
    """(line, start, end) of the nth occurrence of word, as a whole word, on line."""
    text = source.split("\n")[line]
    at = [m.start() for m in re.finditer(f"(?<![^ ]){re.escape(word)}(?![^ \r])", text)][nth]
    return line, units(text[:at], encoding), units(text[:at + len(word)], encoding)


def where(d):
    r = d["range"] if "range" in d else d
    return r["start"]["line"], r["start"]["character"], r["end"]["character"]


def hints_expected(text):
    """{line: label} of the statements that run, up to the first that is no assignment."""
    source = text.encode("utf-8", "surrogatepass")
    try:
        steps = evaluate.evaluate(source).steps
    except evaluate.NotEvaluable as e:
        head = b"\n".join(source.split(b"\n")[:e.line - 1]) + b"\n"
        steps = evaluate.evaluate(head).steps if e.line > 1 else []
    return {s.line - 1: f"\u2192 {s.value}" for s in steps}


# (name, source, [(severity, message pattern, (line, word, nth))...]); a word of None is
# its whole line, () the text's start.
DIAGNOSTICS = [
    ("expected_variable", "a = 5\nb = a + +\n",
     [(ERROR, r"^\[LEX_ERROR\] expected: variable$", (1, "+", 1)),
      (WARNING, r"trailing \+", (1, "+", 1))]),
    ("expected_operator", "a = 5\nb = a 2\n",
     [(ERROR, r"^\[LEX_ERROR\] expected: operator '\+'$", (1, "2", 0))]),
    ("undefined_name", "a = 5\nfoo a\n",
     [(ERROR, r"^\[LEX_ERROR\] undefined: foo$", (1, "foo", 0))]),
    ("constant_to_a_call", "putnumber 5\n",
     [(ERROR, r"^\[LEX_ERROR\] undefined: 5$", (0, "5", 0))]),
    ("a_call", "a = 1\nputnumber a\n",
     [(ERROR, r"^\[FUNC_ERROR\]invalid argument$", (1, "putnumber", 0))]),
    ("a_call_too_many", "a = 1\nputnumber a b\n",
     [(ERROR, r"^\[FUNC_ERROR\]invalid argument$", (1, "b", 0))]),
    ("leading_space", "a = 1\n b = 2\n",
     [(ERROR, r"^\[LEX_ERROR\] undefined: $", (1, None, 0)),
      (WARNING, r"begins with a space", (1, None, 0))]),
    ("leading_newline", "\na = 1\n",
     [(ERROR, r"^\[LEX_ERROR\] undefined: $", (0, None, 0)),
      (WARNING, r"this line is empty, the file's first", (0, None, 0))]),
    ("empty", "", [(ERROR, r"^\[LEX_ERROR\] undefined: $", ()),
                   (WARNING, r"the source is empty", ())]),
    ("notes", "a = -5\nb = x=5\nc = a +\nd = y\ne = a\t + 1\n",
     [(WARNING, r"`-5` is a variable, not a negative number", (0, "-5", 0)),
      (WARNING, r"`x=5` is one word", (1, "x=5", 0)),
      (WARNING, r"the trailing \+ has nothing after it", (2, "+", 0)),
      (WARNING, r"`y` is read before any statement assigns it", (3, "y", 0)),
      (WARNING, r"holds a tab", (4, "a\t", 0))]),
    ("crlf", "a = 5\r\nb = a + 1\r\n",
     [(WARNING, r"^line 1 ends in a carriage return", (0, None, 0)),
      (WARNING, r"holds a carriage return", (0, "5", 0))]),
    ("constant_too_large", "a = 1\nb = a + 2147483648\n",
     [(INFORMATION, r"^not run: constant 2147483648 does not fit", (1, None, 0))]),
    ("error_after_a_name_of_every_kind", "é😀\tx = 1\ny = é😀\tx + 2 3\n",
     [(ERROR, r"expected: operator", (1, "3", 0)),
      (WARNING, r"holds a tab", (0, "é😀\tx", 0))]),
]


def expected_range(source, at, encoding="utf-16"):
    if at == ():
        return 0, 0, 0
    line, word, nth = at
    if word is None:
        text = source.split("\n")[line].rstrip("\r")
        return line, 0, units(text, encoding)
    return span(source, line, word, encoding, nth)


class Features(unittest.TestCase):
    encoding = "utf-16"

    @classmethod
    def setUpClass(cls):
        cls.place = Place()
        cls.server = Server(cls.place)
        offered = ["utf-8", "utf-16"] if cls.encoding == "utf-8" else None
        cls.capabilities = cls.server.initialize(encodings=offered)["capabilities"]
        cls.opened = 0

    @classmethod
    def tearDownClass(cls):
        try:
            assert cls.server.end() == 0
            assert not cls.place.left(), cls.place.left()
        finally:
            cls.server.kill()
            cls.place.remove()

    def opened_with(self, text):
        """A new document of text, and its first diagnostics."""
        type(self).opened += 1
        uri = f"file:///work/{self.encoding}/{self.opened}.sumc"
        self.server.open(text, uri=uri)
        return uri, self.server.diagnostics(uri)

    def test_capabilities(self):
        c = self.capabilities
        self.assertEqual(c["positionEncoding"], self.encoding)
        self.assertEqual(c["textDocumentSync"]["change"], 2)
        for name in ("hoverProvider", "inlayHintProvider", "definitionProvider",
                     "referencesProvider", "documentHighlightProvider",
                     "documentSymbolProvider"):
            self.assertTrue(c[name], name)
        self.assertEqual(c["semanticTokensProvider"]["legend"]["tokenTypes"][:4],
                         ["variable", "number", "operator", "function"])

    def test_diagnostics(self):
        for name, source, wanted in DIAGNOSTICS:
            with self.subTest(name):
                uri, got = self.opened_with(source)
                for severity, pattern, at in wanted:
                    found = [d for d in got if d["severity"] == severity and
                             re.search(pattern, d["message"]) and
                             where(d) == expected_range(source, at, self.encoding)]
                    self.assertEqual(len(found), 1, f"{pattern} at {at} in {got}")
                    self.assertEqual(found[0]["source"], "sumc")
                errors = [d for d in got if d["severity"] == ERROR]
                self.assertEqual(len(errors), sum(w[0] == ERROR for w in wanted), got)
                # sumc's errors come with their hint, at the error's word.
                for error in errors:
                    related = error["relatedInformation"]
                    self.assertEqual([r["location"] for r in related],
                                     [{"uri": uri, "range": error["range"]}])
                    self.assertRegex(related[0]["message"], r"^[A-Z`].{10,}")

    def test_hover(self):
        source = "a = 5\nb = a + 3\na =  a - 1\n"
        uri, _ = self.opened_with(source)
        text = self.server.at("textDocument/hover", 1, 4, uri=uri)["contents"]
        self.assertEqual(text["kind"], "markdown")
        value = text["value"]
        for part in ("`a`: variable", "slot `[rbp-8]`", "first assigned on line 1: `a = 5`",
                     "final value: 4", "line 2 became:\n```nasm\nxor rax, rax\n"
                     "add rax, [rbp-8]\nadd rax, 3\nmov [rbp-16], rax\n```", "stored 8 in `b`"):
            self.assertIn(part, value)
        for line, character, kind in ((1, 8, "const"), (1, 6, "operator '+'"),
                                      (0, 2, "operator '='")):
            value = self.server.at("textDocument/hover", line, character, uri=uri)
            self.assertIn(f": {kind}", value["contents"]["value"])
        # Between words, the line alone.
        value = self.server.at("textDocument/hover", 2, 4, uri=uri)["contents"]["value"]
        self.assertTrue(value.startswith("line 3 became:"), value)

    def test_every_byte(self):
        """A name of every character an editor can hold but a newline, a space and a
        carriage return, and one with an emoji and a tab, at their columns."""
        name = EVERY_BYTE
        source = f"{name} = 7\nq = 1 + {name}\nq = {name} + q 9\n"
        uri, got = self.opened_with(source)
        self.assertEqual([(d["severity"], where(d)) for d in got if d["severity"] == ERROR],
                         [(ERROR, span(source, 2, "9", self.encoding))])
        position = span(source, 2, name, self.encoding)
        found = self.server.at("textDocument/definition", 2, position[1] + 1, uri=uri)
        self.assertEqual(where(found), span(source, 0, name, self.encoding))
        value = self.server.at("textDocument/hover", 1, span(source, 1, name, self.encoding)[2],
                               uri=uri)["contents"]["value"]
        self.assertIn("slot `[rbp-8]`", value)
        self.assertIn("\\x01\\x02", value)
        self.assertIn("é€😀", value)
        refs = self.server.at("textDocument/references", 1,
                              span(source, 1, name, self.encoding)[1], uri=uri,
                              context={"includeDeclaration": True})
        self.assertEqual(sorted(map(where, refs)),
                         [span(source, k, name, self.encoding) for k in range(3)])
        hints = self.server.about("textDocument/inlayHint", uri=uri, range={
            "start": {"line": 0, "character": 0}, "end": {"line": 3, "character": 0}})
        self.assertEqual({h["position"]["line"]: h["label"] for h in hints},
                         hints_expected(source))
        self.assertEqual([h["position"]["character"] for h in hints],
                         [units(source.split("\n")[k], self.encoding) for k in range(2)])

    def test_inlay_hints(self):
        source = sources.random_assignments(40, 29)
        uri, _ = self.opened_with(source)
        hints = self.server.about("textDocument/inlayHint", uri=uri, range={
            "start": {"line": 0, "character": 0}, "end": {"line": 40, "character": 0}})
        self.assertEqual({h["position"]["line"]: h["label"] for h in hints},
                         hints_expected(source))
        part = self.server.about("textDocument/inlayHint", uri=uri, range={
            "start": {"line": 10, "character": 0}, "end": {"line": 19, "character": 99}})
        self.assertEqual(sorted(h["position"]["line"] for h in part), list(range(10, 20)))

    def test_navigation(self):
        source = "a = 5\nb = a + 3\na = a - b\nc = d\n"
        uri, _ = self.opened_with(source)
        at = self.server.at
        self.assertEqual(where(at("textDocument/definition", 2, 4, uri=uri)), (0, 0, 1))
        self.assertEqual(where(at("textDocument/definition", 2, 9, uri=uri)), (1, 0, 1))
        self.assertIsNone(at("textDocument/definition", 3, 4, uri=uri))  # never assigned
        self.assertIsNone(at("textDocument/definition", 1, 8, uri=uri))  # a constant
        everywhere = [(0, 0, 1), (1, 4, 5), (2, 0, 1), (2, 4, 5)]
        refs = at("textDocument/references", 1, 4, uri=uri, context={"includeDeclaration": True})
        self.assertEqual(sorted(map(where, refs)), everywhere)
        refs = at("textDocument/references", 1, 4, uri=uri,
                  context={"includeDeclaration": False})
        self.assertEqual(sorted(map(where, refs)), everywhere[1:])
        marks = at("textDocument/documentHighlight", 0, 0, uri=uri)
        self.assertEqual(sorted((where(m), m["kind"]) for m in marks),
                         [(w, 3 if w[1] == 0 else 2) for w in everywhere])
        symbols = self.server.about("textDocument/documentSymbol", uri=uri)
        offsets = evaluate.evaluate(source.encode()).offsets
        self.assertEqual([(s["name"], s["detail"]) for s in symbols],
                         [(n.decode(), f"[rbp-{o}]") for n, o in offsets.items()])
        self.assertEqual(where(symbols[3]["selectionRange"]), (3, 4, 5))  # d: its use

    def test_semantic_tokens(self):
        source = "a = 5\nb = a + é😀 - 3\nputnumber b\n"
        uri, _ = self.opened_with(source)
        data = self.server.about("textDocument/semanticTokens/full", uri=uri)["data"]
        legend = self.capabilities["semanticTokensProvider"]["legend"]["tokenTypes"]
        got, line, start = [], 0, 0
        for k in range(0, len(data), 5):
            d_line, d_start, length, kind, modifiers = data[k:k + 5]
            line += d_line
            start = start + d_start if not d_line else d_start
            got.append(((line, start, start + length), legend[kind], modifiers))
        words = [(0, "a", "variable", 1), (0, "=", "operator", 0), (0, "5", "number", 0),
                 (1, "b", "variable", 1), (1, "=", "operator", 0), (1, "a", "variable", 0),
                 (1, "+", "operator", 0), (1, "é😀", "variable", 0), (1, "-", "operator", 0),
                 (1, "3", "number", 0), (2, "putnumber", "function", 0),
                 (2, "b", "variable", 0)]
        self.assertEqual(got, [(span(source, line, word, self.encoding), kind, mods)
                               for line, word, kind, mods in words])

    def test_sync(self):
        """Incremental changes (inside a line, across lines, after an emoji) and a whole
        text, each followed by the new text's values."""
        uri, _ = self.opened_with("a = 1\n")
        emoji = units("x😀 = ", self.encoding)
        steps = [
            ([{"range": {"start": {"line": 1, "character": 0},
                         "end": {"line": 1, "character": 0}}, "text": "b = a + 2\n"}],
             "a = 1\nb = a + 2\n"),
            ([{"range": {"start": {"line": 0, "character": 4},
                         "end": {"line": 0, "character": 5}}, "text": "40"}],
             "a = 40\nb = a + 2\n"),
            ([{"range": {"start": {"line": 2, "character": 0},
                         "end": {"line": 2, "character": 0}}, "text": "x😀 = 7\n"},
              {"range": {"start": {"line": 2, "character": emoji},
                         "end": {"line": 2, "character": emoji + 1}}, "text": "b + 1"}],
             "a = 40\nb = a + 2\nx😀 = b + 1\n"),
            ([{"range": {"start": {"line": 0, "character": 5},
                         "end": {"line": 1, "character": 9}}, "text": "3\nb = a + 9"}],
             "a = 43\nb = a + 9\nx😀 = b + 1\n"),
            ([{"text": "z = 2\nz = z + z\n"}], "z = 2\nz = z + z\n"),
            ([{"text": "q = 1\n"}, {"range": {"start": {"line": 0, "character": 4},
                                              "end": {"line": 0, "character": 5}},
                                    "text": "6 + 6"}], "q = 6 + 6\n"),
        ]
        for version, (changes, text) in enumerate(steps, 2):
            with self.subTest(text):
                self.server.change(changes, uri=uri, version=version)
                self.assertEqual(self.server.diagnostics(uri, version=version), [])
                hints = self.server.about("textDocument/inlayHint", uri=uri, range={
                    "start": {"line": 0, "character": 0}, "end": {"line": 9, "character": 0}})
                self.assertEqual({h["position"]["line"]: h["label"] for h in hints},
                                 hints_expected(text))

    def test_long_source(self):
        for name, source, error_line in (
                ("5000", sources.random_assignments(5000, 29), None),
                ("5000_error_at_the_end", sources.random_assignments(4999, 30) + "z = 1 1\n",
                 4999)):
            with self.subTest(name):
                uri, got = self.opened_with(source)
                errors = [where(d) for d in got if d["severity"] == ERROR]
                self.assertEqual(errors, [] if error_line is None else [(4999, 6, 7)])
                hints = self.server.about("textDocument/inlayHint", uri=uri, range={
                    "start": {"line": 0, "character": 0},
                    "end": {"line": 5000, "character": 0}})
                self.assertEqual({h["position"]["line"]: h["label"] for h in hints},
                                 hints_expected(source))
                data = self.server.about("textDocument/semanticTokens/full", uri=uri)["data"]
                self.assertEqual(len(data) // 5, len(source.split()))


class FeaturesInUtf8(Features):
    """The same, with the client offering UTF-8: columns count bytes."""
    encoding = "utf-8"


if __name__ == "__main__":
    unittest.main()
