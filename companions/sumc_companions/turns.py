"""How many runs a server lets be under way at once: no more than it has CPUs, and no
more work than the CPUs left free by the rest of the machine can finish in half the
time limit. A run's work is its source's size times the CPU time a byte has cost the
runs finished before it; the machine's other work is its count of runnable tasks less
this server's runs. A run is always let in when none is under way."""
import os
import threading

FIRST_COST = 1e-5  # CPU seconds a source byte is taken to cost before a run has told
WEIGHT = 0.25  # of each finished run in the cost a byte is taken to have


def others_running(ours):
    """The tasks of the rest of the machine that are running or ready to run now."""
    try:
        with open("/proc/loadavg") as f:
            running = int(f.read().split()[3].split("/")[0])
    except (OSError, ValueError, IndexError):
        return 0
    return max(0, running - 1 - ours)  # less the thread that reads it


class Turns:
    def __init__(self, cpus, limit, others=others_running):
        self.cpus, self.limit, self.others = cpus, limit, others
        self.cost = FIRST_COST
        self._lock = threading.Lock()
        self._taken = {}  # the work of each run under way, by its ticket
        self._next = 0

    def take(self, size):
        """A ticket for a run of a source of size bytes, or None when it must wait."""
        work = size * self.cost
        with self._lock:
            if self._taken:
                if len(self._taken) >= self.cpus:
                    return None
                free = max(1, self.cpus - self.others(len(self._taken)))
                if sum(self._taken.values()) + work > free * self.limit / 2:
                    return None
            self._next += 1
            self._taken[self._next] = work
            return self._next

    def under_way(self):
        with self._lock:
            return len(self._taken)

    def give_back(self, ticket, size=0, cpu=None):
        """Ends the ticket's run; cpu, the CPU seconds it took for size bytes, when known."""
        with self._lock:
            del self._taken[ticket]
            if cpu is not None and size:
                self.cost += WEIGHT * (cpu / size - self.cost)
