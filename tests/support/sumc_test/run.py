"""Running sumc as a child process and the checks every run must pass."""
import dataclasses
import os
import shutil
import signal
import subprocess


@dataclasses.dataclass
class Run:
    status: int | None  # exit status, None when killed by a signal or timed out
    signal: int | None
    out: bytes
    err: bytes
    timed_out: bool = False


def write_file(path, data):
    """Writes data to a new file at path; gives the path."""
    with open(path, "wb") as f:
        f.write(data)
    return path


def private_copy(sumc, directory):
    """A copy of the binary, so that a rebuild during a long run cannot disturb it."""
    copy = os.path.join(directory, "sumc")
    shutil.copy2(sumc, copy)
    return copy


def run_sumc(argv, *, stdin=subprocess.DEVNULL, input=None, stdout=subprocess.PIPE,
             preexec_fn=None, timeout=120, cwd=None, env=None):
    """Runs argv (the binary first); a timeout is reported, not raised, so hangs show up.
    The environment holds only PATH unless env is given."""
    if env is None:
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    try:
        p = subprocess.run(argv, stdin=None if input is not None else stdin, input=input,
                           stdout=stdout, stderr=subprocess.PIPE, preexec_fn=preexec_fn,
                           timeout=timeout, cwd=cwd, env=env)
    except subprocess.TimeoutExpired as e:
        return Run(None, None, e.stdout or b"", e.stderr or b"", timed_out=True)
    out = p.stdout if p.stdout is not None else b""
    if p.returncode < 0:
        return Run(None, -p.returncode, out, p.stderr)
    return Run(p.returncode, None, out, p.stderr)


def process_problems(run):
    """Outcome checks every run must pass: status 0 or 1, no signal, silent stderr."""
    problems = []
    if run.timed_out:
        problems.append("no exit before the time-out (hang?)")
    if run.signal is not None:
        problems.append(f"killed by signal {signal.Signals(run.signal).name}")
    if run.status not in (None, 0, 1):
        problems.append(f"exit status {run.status}, expected 0 or 1")
    if run.err:
        problems.append(f"stderr not empty: {run.err[:200]!r}")
    return problems


def status_problems(run, status):
    """The outcome checks, and the status must be the one given."""
    problems = process_problems(run)
    if run.status != status:
        problems.append(f"status {run.status}, expected {status}")
    return problems
