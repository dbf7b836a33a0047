"""matdiag.eigh and eigh_generalized: against numpy, bit for bit against the C++ interface,
stacks against single calls, thread counts, the inputs NumPy accepts, every error."""

import threading
import time

import numpy as np
import pytest

import matdiag
from conftest import bits, definite, hermitian


@pytest.mark.parametrize("n", [1, 2, 3, 8, 40, 130])
def test_agrees_with_numpy(n):
    a = hermitian(n, 100 + n)
    r = matdiag.eigh(a)
    w, u = np.linalg.eigh(a)
    norm = np.linalg.norm(a, 2)
    assert r.values.shape == (n,) and r.vectors.shape == (n, n)
    assert np.all(np.diff(r.values) <= 0), "largest first"
    np.testing.assert_allclose(r.values, w[::-1], rtol=0, atol=1e-12 * norm)
    for j in range(n):
        v = r.vectors[:, j]
        assert abs(np.linalg.norm(v) - 1) < 1e-13
        # v lies in numpy's eigenspace of its eigenvalue (the cluster around it).
        near = np.abs(w - r.values[j]) <= 1e-9 * norm
        assert np.linalg.norm(u[:, near].conj().T @ v) == pytest.approx(1.0, abs=1e-9)


def test_generalized_agrees_with_numpy():
    n = 30
    a, b = hermitian(n, 7), definite(n, 8)
    r = matdiag.eigh_generalized(a, b)
    ell = np.linalg.cholesky(b)
    c = np.linalg.solve(ell, np.linalg.solve(ell, a).conj().T).conj().T
    w = np.linalg.eigvalsh(c)
    np.testing.assert_allclose(r.values, w[::-1], rtol=0, atol=1e-12 * np.linalg.norm(c, 2))
    x = r.vectors
    np.testing.assert_allclose(x.conj().T @ b @ x, np.eye(n), atol=1e-12)
    np.testing.assert_allclose(a @ x, b @ x * r.values, atol=1e-11)


@pytest.mark.parametrize(
    "n,count,vectors,eps,threads,generalized",
    [
        (1, 0, True, 1e-14, 1, False),
        (2, 0, True, 1e-14, 1, True),
        (9, 3, True, 1e-14, 1, False),
        (9, -4, True, 1e-10, 1, True),
        (20, 0, False, -1.0, 1, False),
        (150, 0, True, 1e-14, 2, False),
        (150, -7, True, 1e-12, 3, True),
    ],
)
def test_bit_for_bit_the_cxx_interface(interface_bits, n, count, vectors, eps, threads,
                                       generalized):
    a = hermitian(n, 200 + n)
    b = definite(n, 300 + n) if generalized else None
    want_values, want_vectors, _ = interface_bits(a, b, count, vectors, eps, threads)
    if generalized:
        r = matdiag.eigh_generalized(a, b, count=count, vectors=vectors, eps=eps, threads=threads)
    else:
        r = matdiag.eigh(a, count=count, vectors=vectors, eps=eps, threads=threads)
    assert bits(r.values) == bits(want_values)
    if vectors:
        assert bits(r.vectors) == bits(want_vectors)
    else:
        assert r.vectors is None


def test_stack_is_the_single_calls_for_every_thread_count():
    n = 12
    a = np.stack([np.stack([hermitian(n, 10 * i + j) for j in range(3)]) for i in range(2)])
    b = np.stack([np.stack([definite(n, 50 + 10 * i + j) for j in range(3)]) for i in range(2)])
    for threads in (1, 2, 3, 0):
        r = matdiag.eigh(a, count=-5, threads=threads)
        g = matdiag.eigh_generalized(a, b, threads=threads)
        assert r.values.shape == (2, 3, 5) and r.vectors.shape == (2, 3, n, 5)
        assert g.values.shape == (2, 3, n) and g.vectors.shape == (2, 3, n, n)
        for i in range(2):
            for j in range(3):
                one = matdiag.eigh(a[i, j], count=-5, threads=1)
                assert bits(r.values[i, j]) == bits(one.values)
                assert bits(r.vectors[i, j]) == bits(one.vectors)
                one = matdiag.eigh_generalized(a[i, j], b[i, j], threads=1)
                assert bits(g.values[i, j]) == bits(one.values)
                assert bits(g.vectors[i, j]) == bits(one.vectors)


def test_thread_counts_give_the_same_bits():
    a = hermitian(160, 5)
    stack = np.stack([hermitian(110, s) for s in range(4)])
    first = matdiag.eigh(a, threads=1)
    first_stack = matdiag.eigh(stack, threads=1)
    for threads in (2, 3, 0):
        r = matdiag.eigh(a, threads=threads)
        assert bits(r.values) == bits(first.values) and bits(r.vectors) == bits(first.vectors)
        s = matdiag.eigh(stack, threads=threads)
        assert bits(s.values) == bits(first_stack.values)
        assert bits(s.vectors) == bits(first_stack.vectors)


def test_every_layout_reads_the_same_matrix():
    n = 7
    a = hermitian(n, 3)
    want = matdiag.eigh(a)
    big = np.zeros((2 * n, 3 * n), dtype=np.complex128)
    big[::2, ::3] = a
    frozen = a.copy()
    frozen.setflags(write=False)
    upper_garbage = a.copy()
    upper_garbage[np.triu_indices(n, 1)] = 99 + 5j  # the upper triangle is never read
    layouts = {
        "Fortran order": np.asfortranarray(a),
        "non-contiguous view": big[::2, ::3],
        "read-only": frozen,
        "nested lists": a.tolist(),
        "upper triangle ignored": upper_garbage,
    }
    for name, x in layouts.items():
        before = np.array(x, copy=True)
        r = matdiag.eigh(x)
        assert bits(r.values) == bits(want.values), name
        assert bits(r.vectors) == bits(want.vectors), name
        np.testing.assert_array_equal(np.asarray(x), before, err_msg=name)


def test_real_input_is_the_complex_matrix():
    a = hermitian(6, 4).real
    for x in (a, a.astype(np.float32).astype(np.float64), a.astype(int)):
        r = matdiag.eigh(x)
        want = matdiag.eigh(np.asarray(x, dtype=np.complex128))
        assert bits(r.values) == bits(want.values)
        assert r.values.dtype == np.float64 and r.vectors.dtype == np.complex128


def test_hand_worked_pairs():
    r = matdiag.eigh([[2, -1j], [1j, 2]])
    assert r.values.tolist() == [3.0, 1.0]
    assert matdiag.eigh([[5.0]]).values.tolist() == [5.0]
    g = matdiag.eigh_generalized([[2.0, 0], [0, 6]], [[1.0, 0], [0, 2]], vectors=False)
    assert g.values.tolist() == [3.0, 2.0] and g.vectors is None and g.accuracy is None


def test_lock_released_while_solving():
    a = hermitian(900, 11)
    running = threading.Event()
    done = threading.Event()

    def solve():
        running.set()
        matdiag.eigh(a, threads=1)
        done.set()

    worker = threading.Thread(target=solve)
    start = time.perf_counter()
    worker.start()
    running.wait()
    ticks = 0
    while not done.is_set():
        ticks += 1
    worker.join()
    elapsed = time.perf_counter() - start
    # The solve takes a good part of a second; with the lock held this loop would not run.
    assert elapsed > 0.1
    assert ticks > 10000, f"{ticks} iterations of another thread in {elapsed:.2f} s"


VALUE_ERRORS = [
    ("not square", dict(a=np.zeros((2, 3))), "square"),
    ("one dimension", dict(a=np.zeros(4)), "square"),
    ("order zero", dict(a=np.zeros((0, 0))), "at least 1"),
    ("strings", dict(a=np.array([["a", "b"], ["c", "d"]])), "numbers"),
    ("objects", dict(a=np.array([[None, 1], [1, None]], dtype=object)), "numbers"),
    ("NaN", dict(a=np.array([[1.0, 0], [np.nan, 1]])), "NaN"),
    ("infinity", dict(a=np.array([[np.inf, 0], [0, 1]])), "infinity"),
    ("count", dict(a=np.eye(2), count=3), "count"),
    ("count not int", dict(a=np.eye(2), count=1.5), "count"),
    ("eps NaN", dict(a=np.eye(2), eps=float("nan")), "eps"),
    ("eps text", dict(a=np.eye(2), eps="x"), "eps"),
    ("threads", dict(a=np.eye(2), threads=-1), "threads"),
    ("orthogonality", dict(a=np.eye(2), orthogonality="some"), "orthogonality"),
    ("full", dict(a=np.eye(2), orthogonality="full"), "not offered"),
    ("index_range", dict(a=np.eye(2), index_range=(1, 2)), "not offered"),
    ("value_range", dict(a=np.eye(2), value_range=(0.0, 1.0)), "not offered"),
    ("canonical_phase", dict(a=np.eye(2), canonical_phase=True), "not offered"),
    ("accuracy", dict(a=np.eye(2), accuracy=True), "not offered"),
]


@pytest.mark.parametrize("name,kwargs,words", VALUE_ERRORS, ids=[c[0] for c in VALUE_ERRORS])
def test_value_errors(name, kwargs, words):
    kwargs = dict(kwargs)
    a = kwargs.pop("a")
    with pytest.raises(ValueError, match=words) as e:
        matdiag.eigh(a, **kwargs)
    assert "::" not in str(e.value) and "std" not in str(e.value)
    with pytest.raises(ValueError, match=words):
        matdiag.eigh_generalized(a, np.eye(*np.shape(a)[-2:]) if np.ndim(a) == 2 else a,
                                 **kwargs)


def test_generalized_errors():
    with pytest.raises(ValueError, match="same shape"):
        matdiag.eigh_generalized(np.eye(2), np.eye(3))
    with pytest.raises(ValueError, match="None"):
        matdiag.eigh_generalized(np.eye(2), None)
    for b in ([[1.0, 0], [0, -1]], [[1.0, 2], [2, 4]], [[0.0]]):
        n = len(b)
        with pytest.raises(np.linalg.LinAlgError, match="not positive definite") as e:
            matdiag.eigh_generalized(np.eye(n), b)
        assert "::" not in str(e.value)
    stack = np.stack([np.eye(2), np.diag([1.0, -1.0]), np.eye(2)])
    with pytest.raises(np.linalg.LinAlgError, match=r"matrix \(1,\) of the stack"):
        matdiag.eigh_generalized(np.stack([np.eye(2)] * 3), stack)
