"""bench/explore_shapes.py against a sumc-run that fails: it says so and exits non-zero,
not timing the failure as a run; it and bench/lsp_changes.py refuse a command line they
cannot run in one line, as argparse does, not with a traceback."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


class FailingRunner(unittest.TestCase):
    def test_a_failing_sumc_run_is_not_timed(self):
        explore = os.environ["SUMC_EXPLORE"]
        with tempfile.TemporaryDirectory() as d:
            os.symlink(explore, os.path.join(d, "sumc-explore"))
            runner = os.path.join(d, "sumc-run")
            with open(runner, "w") as f:
                f.write("#!/bin/sh\necho broken >&2\nexit 3\n")
            os.chmod(runner, 0o755)
            sys.path.insert(0, HERE)
            import run
            got = subprocess.run([sys.executable, os.path.join(HERE, "explore_shapes.py"),
                                  "--explore", os.path.join(d, "sumc-explore"), "--rounds", "1",
                                  "--lines", "10", "--shapes", run.SHAPES[0][0]],
                                 capture_output=True, text=True, timeout=120)
        self.assertNotEqual(got.returncode, 0, got.stdout)
        self.assertIn("sumc-run --steps exited 3", got.stderr)
        self.assertNotIn("Traceback", got.stderr)


class CommandLines(unittest.TestCase):
    def test_refused_in_one_line(self):
        explore, lsp = os.environ["SUMC_EXPLORE"], os.path.join(
            os.path.dirname(os.environ["SUMC_EXPLORE"]), "sumc-lsp")
        missing = os.path.join(HERE, "no-such-program")
        for bench, args, said in [
                ("explore_shapes.py", ["--explore", missing],
                 f"--explore: no program at {missing}"),
                ("explore_shapes.py", ["--explore", explore, "--baseline", HERE],
                 f"--baseline: no program at {HERE}"),
                ("explore_shapes.py", ["--explore", explore, "--rounds", "0"],
                 "--rounds: at least 1 round, not 0"),
                ("lsp_changes.py", ["--lsp", missing, "--against", lsp],
                 f"--lsp: no program at {missing}"),
                ("lsp_changes.py", ["--lsp", lsp, "--against", lsp, "--rounds", "0"],
                 "--rounds: at least 1 round, not 0")]:
            with self.subTest(bench, args=args):
                got = subprocess.run([sys.executable, os.path.join(HERE, bench), *args],
                                     capture_output=True, text=True, timeout=120)
                self.assertEqual((got.returncode, got.stdout), (2, ""))
                self.assertEqual(got.stderr.splitlines()[-1], f"{bench}: error: argument {said}")


if __name__ == "__main__":
    unittest.main()
