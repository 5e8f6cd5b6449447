"""Names shown so that they cannot lie: what draws as nothing or turns the text around is
escaped and named, whether Python counts it printable or not; what shows as itself
stays."""
import unittest

from sumc_companions import escaping

# name (UTF-8 text), as shown, and the characters hidden() names.
CASES = [
    ("café", "café", []),
    ("🙂b", "🙂b", []),
    ("\u0430", "\u0430", []),  # Cyrillic a: another letter, but one that shows
    ("e\u0301", "e\u0301", []),  # a combining accent shows on its letter
    ("\u202ex", "\\u202ex", ["U+202E"]),
    ("a\u200b", "a\\u200b", ["U+200B"]),
    ("a\ufe00", "a\\ufe00", ["U+FE00"]),  # a variation selector
    ("a\ufe0f", "a\\ufe0f", ["U+FE0F"]),
    ("a\U000e0100", "a\\U000e0100", ["U+E0100"]),
    ("\u3164", "\\u3164", ["U+3164"]),  # the Hangul filler, a letter drawn as nothing
    ("\u115f\u1160", "\\u115f\\u1160", ["U+115F", "U+1160"]),
    ("\uffa0", "\\uffa0", ["U+FFA0"]),
    ("a\u034fb", "a\\u034fb", ["U+034F"]),  # the combining grapheme joiner
    ("x\u180bx\u17b4", "x\\u180bx\\u17b4", ["U+180B", "U+17B4"]),
    ("a\\b", "a\\x5cb", []),
]


class Shown(unittest.TestCase):
    def test_names(self):
        for name, shown, hidden in CASES:
            with self.subTest(name=ascii(name)):
                data = name.encode()
                self.assertEqual(escaping.shown(data), shown)
                self.assertEqual(escaping.hidden(data), hidden)
                # Text of ours around a shown name passes guard() unchanged.
                self.assertEqual(escaping.guard(f"`{shown}` is read"), f"`{shown}` is read")

    def test_guard_escapes_what_draws_as_nothing(self):
        self.assertEqual(escaping.guard("a\ufe00 and \u3164"), "a\\ufe00 and \\u3164")


if __name__ == "__main__":
    unittest.main()
