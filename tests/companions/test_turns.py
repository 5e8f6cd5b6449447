"""How many runs the server lets be under way: as many as it has CPUs while the runs are
small, fewer when their work would not be finished in half the time limit by the CPUs
the rest of the machine leaves, one at least, and a byte's cost learned from the runs."""
import unittest

from sumc_companions import turns

LIMIT = 5
BODY = 256 * 1024


def taken(t, size, count):
    """How many of count runs of size bytes, asked for one after another, are let in."""
    return sum(t.take(size) is not None for _ in range(count))


class Turns(unittest.TestCase):
    def test_how_many_are_let_in(self):
        # cpus, the machine's other runnable tasks, cost of a byte, size, runs let in of 8
        cases = [
            ("two CPUs run exactly two small runs", 2, 0, None, 7, 2),
            ("a busy machine still runs two small runs on two CPUs", 2, 40, None, 7, 2),
            ("fifteen CPUs, idle: every run at the body limit", 15, 0, 1e-5, BODY, 8),
            # 2.6 s of work each, 12.5 s for 5 free CPUs in half the limit: 4 of them.
            ("fifteen CPUs, ten busy elsewhere", 15, 10, 1e-5, BODY, 4),
            ("no CPU free: one run, alone", 15, 30, 1e-5, BODY, 1),
            ("a run longer than half the limit alone is let in when none is", 4, 0, 1e-3, BODY, 1),
        ]
        for name, cpus, others, cost, size, want in cases:
            with self.subTest(name):
                t = turns.Turns(cpus, LIMIT, others=lambda ours: others)
                if cost is not None:
                    t.cost = cost
                self.assertEqual(taken(t, size, 8), want)
                self.assertEqual(t.under_way(), want)

    def test_given_back_and_learned(self):
        t = turns.Turns(2, LIMIT, others=lambda ours: 0)
        first, _ = t.take(1), t.take(1)
        self.assertIsNone(t.take(1))
        t.give_back(first)
        self.assertEqual(t.under_way(), 1)
        self.assertIsNotNone(t.take(1))
        # Four free CPUs, 10 s of work in half the limit: three runs of 2.6 s each, two
        # once the runs have told they take 4.5 s each.
        t = turns.Turns(4, LIMIT, others=lambda ours: 0)
        self.assertEqual(taken(t, BODY, 8), 3)
        t = turns.Turns(4, LIMIT, others=lambda ours: 0)
        for _ in range(30):
            t.give_back(t.take(BODY), BODY, cpu=4.5)
        self.assertEqual(taken(t, BODY, 8), 2)

    def test_others_read_from_the_machine(self):
        self.assertGreaterEqual(turns.others_running(0), 0)


if __name__ == "__main__":
    unittest.main()
