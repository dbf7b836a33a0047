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
    ("index_range not a pair", dict(a=np.eye(2), index_range=1), "index_range"),
    ("index_range of three", dict(a=np.eye(2), index_range=(1, 2, 2)), "index_range"),
    ("index_range not int", dict(a=np.eye(2), index_range=(1.0, 2)), "index_range"),
    ("index_range above n", dict(a=np.eye(2), index_range=(1, 3)), "index_range"),
    ("index_range reversed", dict(a=np.eye(2), index_range=(2, 1)), "index_range"),
    ("index_range huge", dict(a=np.eye(2), index_range=(1, 2 ** 40)), "index_range"),
    ("index_range empty stack", dict(a=np.zeros((0, 2, 2)), index_range=(5, 1)), "index_range"),
    ("value_range text", dict(a=np.eye(2), value_range=("a", 1.0)), "value_range"),
    ("value_range empty", dict(a=np.eye(2), value_range=(1.0, 1.0)), "value_range"),
    ("value_range NaN", dict(a=np.eye(2), value_range=(float("nan"), 1.0)), "value_range"),
    ("value_range stack", dict(a=np.stack([np.eye(2)] * 2), value_range=(0.0, 1.0)), "stack"),
    ("two selections", dict(a=np.eye(2), count=1, index_range=(1, 1)), "more than one"),
    ("accuracy without vectors", dict(a=np.eye(2), accuracy=True, vectors=False), "vectors"),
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


NEW_OPTIONS = [
    ("full", 12, False, dict(orthogonality="full")),
    ("full generalized, a count", 12, True, dict(orthogonality="full", count=-4)),
    ("full on threads", 150, False, dict(orthogonality="full", threads=2)),
    ("index range from the bottom", 12, False, dict(index_range=(2, 5))),
    ("index range from the top", 12, True, dict(index_range=(9, 12))),
    ("index range, full, values only", 12, False,
     dict(index_range=(4, 4), orthogonality="full", vectors=False)),
    ("value range", 12, False, dict(value_range=(-1.5, 2.0))),
    ("value range empty", 12, False, dict(value_range=(50.0, 60.0))),
    ("value range full generalized", 12, True, dict(value_range=(-1.0, 1.0), orthogonality="full")),
    ("canonical phase", 12, False, dict(canonical_phase=True)),
    ("canonical phase generalized", 12, True,
     dict(canonical_phase=True, count=-3, orthogonality="full")),
    ("accuracy", 12, False, dict(accuracy=True)),
    ("accuracy generalized", 12, True,
     dict(accuracy=True, index_range=(3, 7), orthogonality="full", canonical_phase=True)),
    ("accuracy of a value range", 12, False,
     dict(accuracy=True, value_range=(-1.5, 2.0), orthogonality="full")),
    ("accuracy on threads", 150, False, dict(accuracy=True, count=4, threads=3)),
]


@pytest.mark.parametrize("name,n,generalized,options", NEW_OPTIONS,
                         ids=[c[0] for c in NEW_OPTIONS])
def test_options_bit_for_bit_the_cxx_interface(interface_bits, name, n, generalized, options):
    a = hermitian(n, 400 + n)
    b = definite(n, 500 + n) if generalized else None
    options = dict(options)
    count = options.pop("count", 0)
    vectors = options.pop("vectors", True)
    threads = options.pop("threads", 1)
    want_values, want_vectors, want_accuracy = interface_bits(
        a, b, count, vectors, 1e-14, threads, **options)
    if generalized:
        r = matdiag.eigh_generalized(a, b, count=count, vectors=vectors, threads=threads,
                                     **options)
    else:
        r = matdiag.eigh(a, count=count, vectors=vectors, threads=threads, **options)
    k = len(want_values)
    assert r.values.shape == (k,)
    assert bits(r.values) == bits(want_values)
    if vectors:
        assert r.vectors.shape == (n, k)
        assert bits(r.vectors) == bits(want_vectors)
    if options.get("accuracy"):
        assert isinstance(r.accuracy, matdiag.EigenAccuracy)
        for got, want in zip(r.accuracy[:4], want_accuracy[:4]):
            assert got.shape == (k,) and bits(got) == bits(want)
        assert isinstance(r.accuracy.orthogonality, float)
        assert bits(np.array(r.accuracy.orthogonality)) == bits(np.array(want_accuracy[4]))
    else:
        assert r.accuracy is None


def test_selections_are_numpys_eigenvalues():
    a = hermitian(20, 21)
    w = np.linalg.eigvalsh(a)
    norm = np.linalg.norm(a, 2)
    for mode in ("eigch", "full"):
        r = matdiag.eigh(a, index_range=(3, 8), orthogonality=mode)
        np.testing.assert_allclose(r.values, w[2:8], rtol=0, atol=1e-12 * norm)
        vl, vu = (w[4] + w[5]) / 2, (w[11] + w[12]) / 2  # w[5] .. w[11]
        r = matdiag.eigh(a, value_range=(vl, vu), orthogonality=mode)
        np.testing.assert_allclose(r.values, w[5:12], rtol=0, atol=1e-12 * norm)
        empty = matdiag.eigh(a, value_range=(w[-1] + 1, w[-1] + 2), orthogonality=mode)
        assert empty.values.shape == (0,) and empty.vectors.shape == (20, 0)


def test_full_mode_orthonormal_on_a_tight_cluster():
    # Eigenvalues 1 + j * 2e-14 (j < 6, a cluster 1e-13 wide) among well separated ones, in a
    # random unitary basis: closer than eigch's bisection resolves, so eigch mode leaves the
    # cluster's vectors far from orthogonal, and full mode orthonormalizes them.
    n = 40
    rng = np.random.default_rng(31)
    q, _ = np.linalg.qr(rng.standard_normal((n, n)) + 1j * rng.standard_normal((n, n)))
    d = np.concatenate([1 + 2e-14 * np.arange(6), np.linspace(2, 10, n - 6)])
    a = (q * d) @ q.conj().T
    a = (a + a.conj().T) / 2
    u = 2.0 ** -53
    loose = matdiag.eigh(a, accuracy=True).accuracy.orthogonality
    r = matdiag.eigh(a, orthogonality="full", accuracy=True)
    v = r.vectors
    gram = np.abs(v.conj().T @ v - np.eye(n)).max()
    assert gram <= 10 * n * u, gram
    assert r.accuracy.orthogonality <= 10 and loose > 1e3
    assert r.accuracy.orthogonality == pytest.approx(gram / (n * u), abs=1)
    w, vn = np.linalg.eigh(a)
    np.testing.assert_allclose(r.values, w[::-1], rtol=0, atol=1e-12)
    # Full mode spans numpy's cluster subspace with its six vectors.
    ours = v[:, np.abs(r.values - 1) < 1e-9]
    theirs = vn[:, np.abs(w - 1) < 1e-9]
    assert ours.shape[1] == theirs.shape[1] == 6
    np.testing.assert_allclose(np.linalg.svd(theirs.conj().T @ ours, compute_uv=False), 1,
                               atol=1e-12)
    residual = np.linalg.norm(a @ v - v * r.values, axis=0)
    assert residual.max() <= 10 * n * u * np.linalg.norm(a, 2), residual.max()


def test_accuracy_is_numpys_residual_and_gap():
    n = 30
    a = hermitian(n, 41)
    w = np.linalg.eigvalsh(a)
    u = 2.0 ** -53
    norm = np.linalg.norm(a, 2)
    # eps (eigch mode) and the rounding level (full mode) set the residuals: NumPy's own
    # computation of them agrees to a small part of the larger one, or to the rounding level.
    for mode, eps, rtol, atol in (("eigch", 1e-7, 1e-6, 0.0), ("full", 1e-14, 0.0, n * u * norm)):
        r = matdiag.eigh(a, orthogonality=mode, eps=eps, index_range=(5, 12), accuracy=True)
        v = r.vectors / np.linalg.norm(r.vectors, axis=0)
        residual = np.linalg.norm(a @ v - v * r.values, axis=0)
        acc = r.accuracy
        if mode == "eigch":
            assert residual.min() > 1e-12, "eps makes the residuals far above rounding"
        np.testing.assert_allclose(acc.residual, residual, rtol=rtol, atol=atol)
        assert np.all(acc.value_bound >= acc.residual)
        # The gaps reach the neighbours outside the selection (eigenvalues 4 and 13).
        gap = [min(w[i] - w[i - 1], w[i + 1] - w[i]) for i in range(4, 12)]
        np.testing.assert_allclose(acc.gap, gap, rtol=0, atol=100 * eps * norm)
        finite = acc.gap > acc.value_bound
        np.testing.assert_array_equal(acc.angle_bound[finite], (acc.value_bound / acc.gap)[finite])
        assert np.all(np.isinf(acc.angle_bound[~finite]))
        gram = np.abs(v.conj().T @ v - np.eye(8)).max()
        assert acc.orthogonality == pytest.approx(gram / (n * u), rel=0.5, abs=2)
    b = definite(n, 42)
    g = matdiag.eigh_generalized(a, b, accuracy=True, eps=1e-7, count=-6)
    # Unit B-norm vectors (eigch's count < 0 scales the largest component to 1).
    x = g.vectors / np.sqrt(np.einsum("ij,ij->j", g.vectors.conj(), b @ g.vectors).real)
    residual = np.linalg.norm(a @ x - (b @ x) * g.values, axis=0)
    assert residual.min() > 1e-12
    np.testing.assert_allclose(g.accuracy.residual, residual, rtol=1e-6)


def test_canonical_phase():
    a = hermitian(15, 51)
    plain = matdiag.eigh(a, orthogonality="full")
    r = matdiag.eigh(a, orthogonality="full", canonical_phase=True)
    assert bits(r.values) == bits(plain.values)
    for j in range(15):
        v = r.vectors[:, j]
        i = int(np.argmax(np.abs(v)))
        assert v[i].imag == 0.0 and v[i].real > 0
        # The same vector up to a unit factor.
        phase = np.vdot(plain.vectors[:, j], v)
        assert abs(abs(phase) - 1) < 1e-13
        np.testing.assert_allclose(v, plain.vectors[:, j] * phase, atol=1e-14)


def test_empty_stack_has_the_selections_shape():
    r = matdiag.eigh(np.zeros((0, 3, 3)), count=-2, accuracy=True)
    assert r.values.shape == (0, 2) and r.vectors.shape == (0, 3, 2)
    assert r.accuracy.residual.shape == (0, 2) and r.accuracy.orthogonality.shape == (0,)
    assert matdiag.eigh(np.zeros((0, 3, 3)), index_range=(2, 3)).values.shape == (0, 2)


def test_stack_options_are_the_single_calls():
    n = 10
    a = np.stack([hermitian(n, 60 + s) for s in range(4)]).reshape(2, 2, n, n)
    options = dict(orthogonality="full", index_range=(2, 6), canonical_phase=True, accuracy=True)
    for threads in (1, 2):
        r = matdiag.eigh(a, threads=threads, **options)
        assert r.values.shape == (2, 2, 5) and r.vectors.shape == (2, 2, n, 5)
        assert r.accuracy.residual.shape == (2, 2, 5)
        assert r.accuracy.orthogonality.shape == (2, 2)
        for i in range(2):
            for j in range(2):
                one = matdiag.eigh(a[i, j], threads=1, **options)
                assert bits(r.values[i, j]) == bits(one.values)
                assert bits(r.vectors[i, j]) == bits(one.vectors)
                for got, want in zip(r.accuracy[:4], one.accuracy[:4]):
                    assert bits(got[i, j]) == bits(want)
                assert r.accuracy.orthogonality[i, j] == one.accuracy.orthogonality
