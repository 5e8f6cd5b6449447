"""The child processes of one run. Each child leads a session of its own, so that ending
it ends whatever it started too: a tool that leaves a process behind in the background
must not hold the run, its time limit or its directory."""
import os
import signal
import subprocess


class Processes:
    """Starts children and ends them, every one with its whole process group."""

    def __init__(self):
        self.procs = []

    def spawn(self, argv, **kw):
        # The caller holds off signals and the time limit across this call, so a child is
        # never started without being recorded.
        proc = subprocess.Popen(argv, start_new_session=True, **kw)
        self.procs.append(proc)
        return proc

    def end_group(self, proc):
        """Ends proc's group, whether its leader has exited or not."""
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except OSError:
            pass  # the group is gone

    def end_all(self):
        for proc in self.procs:
            self.end_group(proc)

    def reap(self):
        """Waits until every child has ended, so that no file of theirs is still being
        written. The child is left for its Popen to collect: this may run in a signal
        handler that interrupted that very Popen's wait."""
        for proc in self.procs:
            if proc.returncode is None:
                try:
                    os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT)
                except OSError:
                    pass  # collected already
