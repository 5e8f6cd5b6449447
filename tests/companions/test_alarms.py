"""The runs' time limits, kept by one thread: each rings once in its turn, a cancelled one
never, the thread goes when idle, and a child made by fork keeps limits of its own."""
import os
import threading
import unittest
from unittest import mock

from sumc_companions import alarms

WAIT = 10  # seconds: a bound on waiting, never a figure the test checks


def alarm_threads():
    return [t for t in threading.enumerate() if t.name == "sumc-alarms"]


class Alarms(unittest.TestCase):
    def test_each_rings_once_in_turn_and_a_cancelled_one_never(self):
        rang, done = [], threading.Event()
        late = alarms.after(0.15, lambda: (rang.append("late"), done.set()))
        alarms.after(0.05, lambda: rang.append("soon"))
        alarms.after(0.01, lambda: rang.append("first"))
        dropped = alarms.after(0.02, lambda: rang.append("cancelled"))
        dropped.cancel()
        self.assertTrue(done.wait(WAIT))
        late.cancel()  # rung already: nothing happens
        self.assertEqual(rang, ["first", "soon", "late"])

    def test_one_that_raises_is_told_and_later_ones_still_ring(self):
        told, rang = [], threading.Event()

        def faulty():
            raise RuntimeError("a fault of the action's own")
        with mock.patch.object(threading, "excepthook", told.append):
            alarms.after(0.01, faulty)
            alarms.after(0.05, rang.set)
            self.assertTrue(rang.wait(WAIT), "the limit after a faulty one never rang")
        self.assertEqual([(t.exc_type, str(t.exc_value), t.thread.name) for t in told],
                         [(RuntimeError, "a fault of the action's own", "sumc-alarms")])

    def test_the_thread_ends_once_idle(self):
        rang = threading.Event()
        with mock.patch.object(alarms, "LINGER", 0.05):
            alarms.after(0.01, rang.set)
            self.assertTrue(rang.wait(WAIT))
            for thread in alarm_threads():
                thread.join(WAIT)
        self.assertEqual(alarm_threads(), [])
        again = threading.Event()
        alarms.after(0.01, again.set)  # a new limit starts a new thread
        self.assertTrue(again.wait(WAIT))

    def test_a_child_of_fork_keeps_its_own_limits(self):
        # The parent's thread is not the child's: without one of its own, the child's run
        # would never be ended by its limit.
        parent = alarms.after(60, lambda: None)
        try:
            pid = os.fork()
            if pid == 0:
                status = 1
                try:
                    rang = threading.Event()
                    alarms.after(0.01, rang.set)
                    status = 0 if rang.wait(WAIT) else 3
                finally:
                    os._exit(status)
            _, status = os.waitpid(pid, 0)
            self.assertEqual(os.waitstatus_to_exitcode(status), 0)
        finally:
            parent.cancel()


if __name__ == "__main__":
    unittest.main()
