"""Helpers of the package's tests: seeded Hermitian matrices and the C++ interface's bits."""

import os
import struct
import subprocess

import numpy as np
import pytest


def hermitian(n, seed, scale=1.0):
    """A seeded random complex Hermitian matrix of order n."""
    rng = np.random.default_rng(seed)
    x = rng.standard_normal((n, n)) + 1j * rng.standard_normal((n, n))
    return scale * (x + x.conj().T) / 2


def definite(n, seed):
    """A seeded Hermitian positive definite matrix: I + a small Hermitian perturbation."""
    return np.eye(n) + 0.01 * hermitian(n, seed)


def bits(x):
    """The bytes of a float64 or complex128 array in C order, for a bit comparison."""
    return np.ascontiguousarray(x).tobytes()


@pytest.fixture
def interface_bits(tmp_path):
    """interface_bits(a, b, count, vectors, eps, threads, **options) -> (values, vectors,
    accuracy) as the C++ interface (eigenpairs / generalized_eigenpairs) gives them, through the
    helper program tests/c_api/interface_bits.cpp (MATDIAG_INTERFACE_BITS). The options are
    orthogonality, index_range, value_range, canonical_phase and accuracy as matdiag.eigh takes
    them; accuracy comes back as (residual, gap, value_bound, angle_bound, orthogonality) or
    None."""
    program = os.environ.get("MATDIAG_INTERFACE_BITS")
    if not program:
        pytest.skip("MATDIAG_INTERFACE_BITS is not set (ctest sets it)")

    def run(a, b=None, count=0, vectors=True, eps=1e-14, threads=1, orthogonality="eigch",
            index_range=None, value_range=None, canonical_phase=False, accuracy=False):
        n = a.shape[0]
        path = tmp_path / "problem.bin"
        il, iu = index_range or (0, 0)
        vl, vu = value_range or (0.0, 0.0)
        with open(path, "wb") as f:
            f.write(struct.pack("<12q", n, count, int(vectors), threads, int(b is not None),
                                int(orthogonality == "full"), int(index_range is not None), il,
                                iu, int(value_range is not None), int(canonical_phase),
                                int(accuracy)))
            f.write(struct.pack("<3d", eps, vl, vu))
            for m in (a,) if b is None else (a, b):
                f.write(np.asarray(m, dtype=np.complex128).ravel(order="F").tobytes())
        out = subprocess.run([program, str(path)], check=True, capture_output=True, text=True)
        words = [int(line, 16) for line in out.stdout.split()]
        k = words[0]
        raw = np.array(words[1:], dtype=np.uint64).view(np.float64)
        values = raw[:k]
        rest = raw[k:]
        v = None
        if vectors:
            v = rest[:2 * n * k].view(np.complex128).reshape((k, n)).T
            rest = rest[2 * n * k:]
        figures = None
        if accuracy:
            figures = tuple(rest[i * k:(i + 1) * k] for i in range(4)) + (rest[4 * k],)
        return values, v, figures

    return run
