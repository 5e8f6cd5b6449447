"""A real client: Debian's Neovim, headless, opens a source, attaches sumc-lsp through its
built-in client, and the test reads back what the editor itself holds: the diagnostics
at their words (Neovim's columns are bytes, converted from the server's UTF-16), a
hover's text, an inlay-hint request's answer, where go to definition put the cursor, and
the diagnostics after a change typed into the buffer. The file type and syntax come from
the files the package installs for Vim and Neovim."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from client import LSP

HERE = os.path.dirname(os.path.abspath(__file__))
EDITOR_FILES = os.path.join(HERE, "..", "..", "companions", "vim")
SOURCE = "a = 5\nb = a + 3\nc = b + é😀\nd = é😀 + c 1\n"


class Neovim(unittest.TestCase):
    def test_neovim(self):
        nvim = shutil.which("nvim")
        self.assertIsNotNone(nvim, "nvim not found (Debian's neovim)")
        home = tempfile.mkdtemp(prefix="lsp-nvim.")
        try:
            path = os.path.join(home, "source.sumc")
            with open(path, "w") as f:
                f.write(SOURCE)
            out = os.path.join(home, "out.json")
            env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home, XDG_DATA_HOME=home,
                       XDG_CACHE_HOME=home, XDG_STATE_HOME=home, SUMC_LSP=LSP,
                       SUMC_LSP_OUT=out, TMPDIR=os.path.join(home, "tmp"))
            os.mkdir(env["TMPDIR"])
            p = subprocess.run([nvim, "--headless", "--clean", "-n", "-i", "NONE",
                                "--cmd", f"set rtp^={os.path.abspath(EDITOR_FILES)}",
                                "-c", "syntax on", path, "-c", f"luafile {HERE}/neovim.lua"],
                               env=env, cwd=home, stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=120)
            self.assertTrue(os.path.exists(out), f"status {p.returncode}: {p.stderr[-2000:]!r}")
            with open(out) as f:
                got = json.load(f)
            self.assertEqual(os.listdir(env["TMPDIR"]), [])
        finally:
            shutil.rmtree(home, ignore_errors=True)
        self.assertEqual((got["filetype"], got["syntax"]), ("sumc", "sumc"))
        # putnumber x / y = print + 007 - x=1, word by word
        self.assertEqual(got["groups"], ["sumcCall", "sumcVariable", "sumcVariable",
                                         "sumcOperator", "sumcFunction", "sumcOperator",
                                         "sumcNumber", "sumcOperator", "sumcVariable"])
        self.assertTrue(got["settled"], got["diagnostics"])
        read_before = "`é😀` is read before any statement assigns it: it reads 0"
        self.assertEqual(sorted(got["diagnostics"]), [
            [2, 8, 2, 14, 2, read_before, "sumc"],
            [3, 4, 3, 10, 2, read_before, "sumc"],
            # The error's word after a two-byte and a four-byte character: bytes 15-16.
            [3, 15, 3, 16, 1, "[LEX_ERROR] expected: operator '+'", "sumc"]])
        self.assertIn("slot `[rbp-8]`", got["hover"])
        self.assertIn("```nasm\nxor rax, rax\nadd rax, [rbp-8]\nadd rax, 3\n", got["hover"])
        self.assertEqual([(h["position"]["line"], h["label"]) for h in got["hints"]],
                         [(0, "\u2192 5"), (1, "\u2192 8"), (2, "\u2192 8")])
        self.assertEqual(got["definition"], [1, 0])
        self.assertTrue(got["changed"], got["after_change"])
        self.assertEqual(got["after_change"], [[2, 8, 2, 14, 2, read_before, "sumc"]])


if __name__ == "__main__":
    unittest.main()
