"""Ctrl-C: SIGINT during a long solve or a big stack stops it quickly with KeyboardInterrupt."""

import os
import signal
import subprocess
import sys
import time

import pytest

SCRIPT = r"""
import sys, time
import numpy as np
import matdiag
rng = np.random.default_rng(1)
if sys.argv[1] == "single":
    n = 1500
    x = rng.standard_normal((n, n)) + 1j * rng.standard_normal((n, n))
    a = (x + x.conj().T) / 2
    threads = 1
else:
    x = rng.standard_normal((400, 200, 200))
    a = x + x.transpose(0, 2, 1)
    threads = 2
# Already complex128 in C order, so that eigh converts nothing and the solve starts at once.
a = np.ascontiguousarray(a, dtype=np.complex128)
print("solving", flush=True)
start = time.monotonic()
try:
    matdiag.eigh(a, threads=threads)
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted %.3f" % time.monotonic(), flush=True)
"""


@pytest.mark.parametrize("kind", ["single", "stack"])
def test_sigint_stops_the_solve_with_keyboard_interrupt(kind):
    env = dict(os.environ)
    child = subprocess.Popen([sys.executable, "-c", SCRIPT, kind], stdout=subprocess.PIPE,
                             text=True, env=env)
    try:
        assert child.stdout.readline().strip() == "solving"
        time.sleep(0.5)  # well inside the solve, which takes seconds
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        line = child.stdout.readline().split()
        assert child.wait(timeout=30) == 0
    finally:
        if child.poll() is None:
            child.kill()
    assert line and line[0] == "interrupted", f"the solve was not interrupted: {line}"
    latency = float(line[1]) - sent
    # About 0.05 s on an idle machine (the lock is looked at every 0.05 s, the solves stop at
    # their next report point); the bound leaves room for a loaded one, far below the seconds
    # the whole solve takes.
    print(f"KeyboardInterrupt {latency:.3f} s after SIGINT")
    assert latency < 1.5, f"KeyboardInterrupt {latency:.3f} s after SIGINT"
