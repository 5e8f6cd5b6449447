"""bench/explore_shapes.py against a sumc-run that fails: it says so and exits non-zero,
not timing the failure as a run."""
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


if __name__ == "__main__":
    unittest.main()
