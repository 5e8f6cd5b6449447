"""Time limits of the runs under way, all kept by one thread: a thread started for each run
costs more than a short run's own work in Python. The thread ends once no limit has been
set for a while, so that an idle process holds no thread of its own."""
import heapq
import itertools
import os
import sys
import threading
import time

from . import console

LINGER = 1.0  # seconds the thread waits for a new limit before it ends


class Alarm:
    """One limit: action() is called once its time comes, unless it is cancelled first."""

    def __init__(self, clock, at, action):
        self._clock, self.at, self.action = clock, at, action
        self.cancelled = False

    def cancel(self):
        self._clock.cancel(self)


class Clock:
    def __init__(self):
        self._reset()

    def _reset(self):
        self._cond = threading.Condition(threading.Lock())
        self._heap = []
        self._order = itertools.count()  # alarms of one time ring in the order they were set
        self._thread = None

    def after(self, seconds, action):
        alarm = Alarm(self, time.monotonic() + seconds, action)
        with console.held(), self._cond:
            heapq.heappush(self._heap, (alarm.at, next(self._order), alarm))
            if self._thread is None:
                self._thread = threading.Thread(target=self._ring, name="sumc-alarms",
                                                daemon=True)
                self._thread.start()
            elif self._heap[0][2] is alarm:
                self._cond.notify()
        return alarm

    def cancel(self, alarm):
        with console.held(), self._cond:
            if alarm.cancelled:
                return
            alarm.cancelled = True
            self._heap = [entry for entry in self._heap if entry[2] is not alarm]
            heapq.heapify(self._heap)

    def _ring(self):
        while True:
            with self._cond:
                while True:
                    if not self._heap:
                        self._cond.wait(LINGER)
                        if not self._heap:
                            self._thread = None
                            return
                        continue
                    at, _, alarm = self._heap[0]
                    left = at - time.monotonic()
                    if left <= 0:
                        heapq.heappop(self._heap)
                        alarm.cancelled = True  # rung: a later cancel does nothing
                        break
                    self._cond.wait(left)
            try:
                alarm.action()
            except Exception:
                # Told as a thread's own fault is, but the thread goes on: it is the only
                # one, and every later limit would never ring without it.
                threading.excepthook(threading.ExceptHookArgs(
                    (*sys.exc_info(), threading.current_thread())))


CLOCK = Clock()
# A child made by fork has none of its parent's threads: its limits need a thread of its own.
os.register_at_fork(after_in_child=CLOCK._reset)


def after(seconds, action):
    """An Alarm that calls action() in seconds, from the one thread that keeps them."""
    return CLOCK.after(seconds, action)
