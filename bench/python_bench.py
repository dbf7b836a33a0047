#!/usr/bin/python3
"""The Python package against its peers; prints ratios.

    PYTHONPATH=build/python bench/python_bench.py [build/bench/interface_time]

1. Overhead of matdiag.eigh (one thread) over the C++ interface's eigenpairs() (the
   interface_time program) at orders 10, 200 and 1000: least time per call of each, by the
   wall clock and in processor time (which a busy machine disturbs less).
2. A stack of 10 000 matrices of order 8: matdiag.eigh on two threads against a Python loop
   over numpy.linalg.eigh, and against numpy.linalg.eigh of the whole stack.
"""

import os
import subprocess
import sys
import time

import numpy as np

import matdiag


def least_time(call, repeats, clock=time.perf_counter):
    best = float("inf")
    for _ in range(repeats):
        start = clock()
        call()
        best = min(best, clock() - start)
    return best


def hermitian(n, rng, count=None):
    shape = (n, n) if count is None else (count, n, n)
    x = rng.standard_normal(shape) + 1j * rng.standard_normal(shape)
    return (x + np.conj(np.swapaxes(x, -1, -2))) / 2


def overhead(timer):
    print("order  clock      C++ interface  matdiag.eigh  overhead")
    rng = np.random.default_rng(1)
    for n, repeats in ((10, 2000), (200, 20), (1000, 3)):
        cpp_wall, cpp_cpu = map(float, subprocess.run(
            [timer, str(n), str(repeats)], check=True, capture_output=True, text=True).stdout.split())
        a = hermitian(n, rng)
        for name, cpp, clock in (("wall", cpp_wall, time.perf_counter),
                                 ("processor", cpp_cpu, time.process_time)):
            py = least_time(lambda: matdiag.eigh(a, threads=1), repeats, clock)
            print(f"{n:5d}  {name:9s}  {cpp * 1e3:10.3f} ms  {py * 1e3:9.3f} ms  "
                  f"{(py - cpp) * 1e6:+8.1f} us ({(py / cpp - 1) * 100:+.1f}%)")


def batch():
    rng = np.random.default_rng(2)
    stack = hermitian(8, rng, 10000)
    loop = least_time(lambda: [np.linalg.eigh(m) for m in stack], 3)
    whole = least_time(lambda: np.linalg.eigh(stack), 3)
    ours = least_time(lambda: matdiag.eigh(stack, threads=2), 3)
    one = least_time(lambda: matdiag.eigh(stack, threads=1), 3)
    print("10 000 matrices of order 8:")
    print(f"  Python loop over numpy.linalg.eigh  {loop * 1e3:8.1f} ms")
    print(f"  numpy.linalg.eigh of the stack      {whole * 1e3:8.1f} ms")
    print(f"  matdiag.eigh, one thread            {one * 1e3:8.1f} ms")
    print(f"  matdiag.eigh, two threads           {ours * 1e3:8.1f} ms   "
          f"speed-up {loop / ours:.1f} over the loop, {whole / ours:.2f} over the stacked call")


def main():
    timer = sys.argv[1] if len(sys.argv) > 1 else os.path.join("build", "bench", "interface_time")
    overhead(timer)
    batch()


if __name__ == "__main__":
    main()
