"""Bit-reproducible eigenvalues and eigenvectors of complex Hermitian matrices.

matdiag solves A v = lambda v (and A x = lambda B x with B positive definite) with its own
solver, whose results are the same bits on every machine, for every thread count and every
call: bit for bit those of matdiag's C++ interface and of the program ``matdiag``.

>>> import numpy as np, matdiag
>>> r = matdiag.eigh(np.array([[2, -1j], [1j, 2]]))
>>> r.values
array([3., 1.])
>>> bool(np.allclose(abs(r.vectors[:, 0]), [2 ** -0.5, 2 ** -0.5]))
True

Functions: eigh, eigh_generalized, read_input, write_input, read_results;
``python3 -m matdiag plot [DIR]`` draws DIR/matrix.out into DIR/spectrum.png.
"""

import math
import os
from typing import NamedTuple, Optional, Tuple

import numpy as np

from . import _matdiag

__all__ = [
    "EigenResult",
    "EigenAccuracy",
    "InputFile",
    "Results",
    "eigh",
    "eigh_generalized",
    "read_input",
    "write_input",
    "read_results",
]


class EigenAccuracy(NamedTuple):
    """Accuracy figures of a result (accuracy=True), computed after the solve from the caller's
    A (and B) with each vector taken at unit length (unit B-norm for eigh_generalized); they
    never change a value or vector bit. Entry j of each array belongs to ``values[..., j]``.

    residual : float64 array, shape (..., k)
        ||A v_j - lambda_j v_j||_2 (||A x_j - lambda_j B x_j||_2).
    gap : float64 array, shape (..., k)
        The distance from lambda_j to the nearest other eigenvalue of A (neighbours outside a
        selection are computed for the purpose); infinity when there is none.
    value_bound : float64 array, shape (..., k)
        An eigenvalue of A lies within it of lambda_j (the residual plus an allowance for its
        rounding).
    angle_bound : float64 array, shape (..., k)
        value_bound / gap where the gap exceeds value_bound, else infinity: a bound on the
        sine of the angle between v_j and the exact eigenvector.
    orthogonality : float, or float64 array of the stack's shape
        max |(V^H V - I)_ij| / (n u), u = 2^-53 (V^H B V for eigh_generalized).
    """

    residual: np.ndarray
    gap: np.ndarray
    value_bound: np.ndarray
    angle_bound: np.ndarray
    orthogonality: float


class EigenResult(NamedTuple):
    """The result of eigh and eigh_generalized.

    values : float64 array, shape (..., k)
        The eigenvalues, largest first (count >= 0), smallest first (count < 0) or ascending
        (index_range, value_range).
    vectors : complex128 array, shape (..., n, k), or None
        Column j (``vectors[..., :, j]``) is the eigenvector of ``values[..., j]``; None when
        vectors=False.
    accuracy : EigenAccuracy or None
        None unless accuracy=True was asked for.
    """

    values: np.ndarray
    vectors: Optional[np.ndarray]
    accuracy: Optional[EigenAccuracy]


class InputFile(NamedTuple):
    """A matrix.in as the program reads it: order, tolerance, the two titles, A and B."""

    n: int
    eps: float
    titles: Tuple[str, str]
    a: np.ndarray
    b: np.ndarray


class Results(NamedTuple):
    """A matrix.out: the eigenvalues (largest first) and the eigenvectors (column j of
    ``vectors``, shape (n, n), belongs to ``values[j]``)."""

    values: np.ndarray
    vectors: np.ndarray


def _as_stack(x, name):
    """x as a complex128 array of shape (s, n, n) and the batch shape in front of (n, n)."""
    arr = np.asarray(x)
    if arr.dtype.kind not in "biufc":
        raise ValueError(f"{name}: an array of numbers is needed, not of dtype {arr.dtype}")
    arr = np.asarray(arr, dtype=np.complex128)
    if arr.ndim < 2 or arr.shape[-1] != arr.shape[-2]:
        raise ValueError(f"{name}: a square matrix or a stack of them (shape (..., n, n)) is "
                         f"needed, not shape {arr.shape}")
    n = arr.shape[-1]
    if n < 1:
        raise ValueError(f"{name}: the order must be at least 1")
    batch = arr.shape[:-2]
    return arr.reshape((-1, n, n)), batch


def _check_options(count, eps, orthogonality, index_range, value_range, canonical_phase,
                   accuracy, threads):
    if isinstance(count, bool) or not isinstance(count, (int, np.integer)):
        raise ValueError(f"count must be an integer, not {count!r}")
    if isinstance(threads, bool) or not isinstance(threads, (int, np.integer)) or threads < 0:
        raise ValueError(f"threads must be an integer >= 0 (0: every processor), not {threads!r}")
    try:
        eps = float(eps)
    except (TypeError, ValueError):
        raise ValueError(f"eps must be a number, not {eps!r}") from None
    if not math.isfinite(eps):
        raise ValueError("eps must be finite")
    if orthogonality not in ("eigch", "full"):
        raise ValueError(f'orthogonality must be "eigch" or "full", not {orthogonality!r}')
    return (int(count), eps, int(threads), orthogonality == "full",
            _index_pair(index_range), _value_pair(value_range), bool(canonical_phase),
            bool(accuracy))


def _pair(x, name, what):
    """x as a list of two elements, or a ValueError naming the option."""
    try:
        items = list(x)
    except TypeError:
        items = None
    if items is None or len(items) != 2:
        raise ValueError(f"{name} must be a pair of {what}, not {x!r}")
    return items


def _index_pair(index_range):
    if index_range is None:
        return None
    pair = _pair(index_range, "index_range", "integers (il, iu)")
    if any(isinstance(i, bool) or not isinstance(i, (int, np.integer)) for i in pair):
        raise ValueError(f"index_range must be a pair of integers (il, iu), not {index_range!r}")
    return int(pair[0]), int(pair[1])


def _value_pair(value_range):
    if value_range is None:
        return None
    pair = _pair(value_range, "value_range", "numbers (vl, vu)")
    try:
        vl, vu = (float(v) for v in pair)
    except (TypeError, ValueError):
        raise ValueError(f"value_range must be a pair of numbers (vl, vu), not {value_range!r}"
                         ) from None
    return vl, vu


def _raise_failure(failure, batch):
    kind, index, message = failure
    if batch:
        where = tuple(int(i) for i in np.unravel_index(index, batch))
        message = f"matrix {where} of the stack: {message}"
    if kind == "invalid":
        raise ValueError(message)
    if kind in ("not_positive_definite", "refused"):
        raise np.linalg.LinAlgError(message)
    if kind == "no_memory":
        raise MemoryError(message)
    if kind == "cancelled":
        raise KeyboardInterrupt
    raise RuntimeError(message)


def _solve(a, b, count, vectors, eps, orthogonality, index_range, value_range, canonical_phase,
           accuracy, threads):
    (count, eps, threads, full, index_range, value_range, canonical_phase,
     accuracy) = _check_options(count, eps, orthogonality, index_range, value_range,
                                canonical_phase, accuracy, threads)
    stack_a, batch = _as_stack(a, "a")
    if batch and value_range is not None:
        raise ValueError("value_range selects a number of eigenvalues that differs from matrix to "
                         "matrix: it takes a single matrix, not a stack (solve the matrices one "
                         "by one)")
    stack_b = None
    if b is not None:
        stack_b, batch_b = _as_stack(b, "b")
        if stack_b.shape != stack_a.shape or batch_b != batch:
            raise ValueError(f"a and b must have the same shape, not {batch + stack_a.shape[1:]}"
                             f" and {batch_b + stack_b.shape[1:]}")
    n = stack_a.shape[-1]
    if not -n <= count <= n:
        raise ValueError(f"count = {count} asks for more than the n = {n} eigenvalues")
    if index_range is not None and not 1 <= index_range[0] <= index_range[1] <= n:
        raise ValueError(f"index_range {index_range} is not inside 1 .. n = {n} with il <= iu")
    values, vecs, figures, failure = _matdiag.solve(stack_a, stack_b, count, bool(vectors), eps,
                                                    threads, full, index_range, value_range,
                                                    canonical_phase, accuracy)
    if failure is not None:
        _raise_failure(failure, batch)
    k = values.shape[-1]
    values = values.reshape(batch + (k,))
    if vecs is not None:
        vecs = vecs.reshape(batch + (n, k))
    if figures is not None:
        *per_pair, orthogonality = figures
        orthogonality = orthogonality.reshape(batch) if batch else float(orthogonality[0])
        figures = EigenAccuracy(*(x.reshape(batch + (k,)) for x in per_pair), orthogonality)
    return EigenResult(values, vecs, figures)


def eigh(a, *, count=0, vectors=True, eps=1e-14, orthogonality="eigch", index_range=None,
         value_range=None, canonical_phase=False, accuracy=False, threads=0):
    """Eigenvalues and eigenvectors of a complex Hermitian matrix, or of a stack of them.

    The results are bit for bit those of matdiag's C++ interface (``eigenpairs``) with the same
    matrix and options: the same bits on every machine, for every thread count and every call.

    Parameters
    ----------
    a : array_like, shape (..., n, n)
        Anything NumPy turns into complex128 (real input is accepted), in any memory order.
        Only the lower triangle and the real parts of the diagonal are read, as numpy's
        ``UPLO='L'``; the upper triangle is ignored. The array is never changed. More than two
        dimensions make a stack of matrices, each solved on its own.
    count : int, optional
        0 (default): all n eigenvalues, largest first; count > 0: the count largest, largest
        first; count < 0: the |count| smallest, smallest first. |count| <= n.
    vectors : bool, optional
        Whether to compute the eigenvectors (unit 2-norm; in "eigch" mode those of eigenvalues
        closer than eps to each other orthonormalized together).
    eps : float, optional
        Tolerance of the bisection (default 1e-14), finite; eigenvalues are found within eps
        times a bound on the norm of A. A negative value means 1e-14. Not used by "full".
    orthogonality : {"eigch", "full"}, optional
        "eigch" (default): the vectors as the program computes them; vectors of distinct
        eigenvalues closer than the bisection resolves may not be orthogonal. "full": the
        vectors are orthonormal to working precision on every spectrum, clusters of any
        width included, each with a residual of the order of n u ||A||.
    index_range : (int, int), optional
        (il, iu): only the eigenvalues il..iu, 1 <= il <= iu <= n, counted from the smallest
        (1-based), ascending.
    value_range : (float, float), optional
        (vl, vu), vl < vu: every eigenvalue in the half-open interval (vl, vu], ascending; none
        found is an empty result (k = 0), not an error. How many there are is known only after
        the solve, so value_range takes a single matrix: a stack is a ValueError.
        At most one of count (nonzero), index_range and value_range selects.
    canonical_phase : bool, optional
        Multiply each eigenvector by the unit complex number that makes its component of
        largest modulus (the first such by index) real and positive.
    accuracy : bool, optional
        Fill ``accuracy`` with an EigenAccuracy: per pair the residual, the gap, a bound on the
        eigenvalue's error and one on the vector's angle, and the orthogonality of the vectors
        (needs vectors=True). Never changes a value or vector bit; costs about two
        matrix-times-vectors products.
    threads : int, optional
        Threads that share the work (0, the default: every processor the process may use).
        A single matrix shares its solve; a stack is shared matrix by matrix. No result bit
        depends on it.

    Returns
    -------
    EigenResult
        ``values`` (float64, shape (..., k)), ``vectors`` (complex128, shape (..., n, k), column
        j belonging to ``values[..., j]``; None when vectors=False) and ``accuracy`` (an
        EigenAccuracy when accuracy=True, else None), with k = n when nothing selects, |count|,
        iu - il + 1 for index_range, and the number found for value_range.

    Raises
    ------
    ValueError
        A shape that is not (..., n, n) with n >= 1, a dtype that does not convert to complex,
        an infinity or NaN in the lower triangle, an option out of range, more than one
        selection, value_range with a stack, accuracy without vectors.
    numpy.linalg.LinAlgError
        The solver refused the problem, or ("full") an eigenvector did not converge.
    MemoryError
        No memory for the work storage.
    KeyboardInterrupt
        Ctrl-C during the solve: it stops within a fraction of a second and nothing is
        returned.

    Notes
    -----
    The interpreter lock is released while the solver runs, so other Python threads go on.

    Examples
    --------
    >>> import numpy as np, matdiag
    >>> matdiag.eigh([[2.0, 0.0], [0.0, -1.0]], count=-1).values
    array([-1.])
    >>> matdiag.eigh([[2.0, 0.0], [0.0, -1.0]], value_range=(0.0, 5.0)).values
    array([2.])
    """
    return _solve(a, None, count, vectors, eps, orthogonality, index_range, value_range,
                  canonical_phase, accuracy, threads)


def eigh_generalized(a, b, *, count=0, vectors=True, eps=1e-14, orthogonality="eigch",
                     index_range=None, value_range=None, canonical_phase=False, accuracy=False,
                     threads=0):
    """Eigenpairs of A x = lambda B x, A Hermitian and B Hermitian positive definite.

    As ``eigh`` (every parameter, the stacks, the lock and Ctrl-C), bit for bit the C++
    interface's ``generalized_eigenpairs``. ``b`` has the shape of ``a``, and its lower
    triangle is read the same way.

    The vectors x are B-normalized: x^H B x = 1 (not |x| = 1). With B = L^H D L they are
    L^(-1) D^(-1/2) y for the unit eigenvectors y of D^(-1/2) L^(-H) A L^(-1) D^(-1/2);
    with orthogonality="full" they are B-orthonormal (X^H B X = I to working precision).
    The accuracy figures measure the vectors in the B-norm.

    Raises
    ------
    ValueError
        As for eigh, and when a and b differ in shape.
    numpy.linalg.LinAlgError
        B is not positive definite (a pivot of its decomposition is not positive), or the
        solver refused the problem.

    Examples
    --------
    >>> import matdiag
    >>> matdiag.eigh_generalized([[2.0, 0.0], [0.0, 6.0]], [[1.0, 0.0], [0.0, 2.0]]).values
    array([3., 2.])
    """
    if b is None:
        raise ValueError("b: a matrix is needed, not None")
    return _solve(a, b, count, vectors, eps, orthogonality, index_range, value_range,
                  canonical_phase, accuracy, threads)


def read_input(path):
    """Reads an input file (matrix.in) exactly as the program ``matdiag`` reads it.

    Parameters
    ----------
    path : str or os.PathLike
        The file.

    Returns
    -------
    InputFile
        ``n``, ``eps`` (as read; the program replaces a negative one by 1e-14 only when it
        solves), ``titles`` (the two titles, trailing blanks removed), ``a`` and ``b``
        (complex128, shape (n, n), every element as the file gives it).

    Raises
    ------
    ValueError
        The reader refused the file: the message is the program's own report (for a missing
        file, a malformed value or an early end, its two lines "At line ... of file ..." and
        "Runtime error: ..."; for an element record with unexpected indices, the record
        "Error: Inconsistent (i,j): ...").
    """
    n, eps, title_a, title_b, a, b, error = _matdiag.read_input(os.fspath(path))
    if error is not None:
        raise ValueError(error)
    return InputFile(n, eps, (title_a.rstrip(), title_b.rstrip()), a, b)


def _real_text(x):
    """The shortest text that reads back to the same double (Python's repr rounds so)."""
    return repr(float(x))


def _title_text(title):
    if not isinstance(title, str) or "\n" in title or "\r" in title:
        raise ValueError(f"a title must be a text of one line, not {title!r}")
    if len(title) > 80:
        raise ValueError(f"a title has at most 80 characters, not {len(title)}")
    return "'" + title.replace("'", "''") + "'"


def write_input(path, a, b=None, *, eps=1e-14, titles=("A", "B")):
    """Writes an input file (matrix.in) that the program reads back to the same bits.

    Parameters
    ----------
    path : str or os.PathLike
        The file, created or replaced.
    a : array_like, shape (n, n)
        The matrix A; every element is written (the program reads all n^2 records), each real
        and imaginary part as the shortest decimal text that reads back to the same double.
    b : array_like, shape (n, n), optional
        The matrix B (default: the identity); the program reads and lists it.
    eps : float, optional
        The tolerance of the header (default 1e-14).
    titles : (str, str), optional
        The titles of A and B, one line of at most 80 characters each.

    Raises
    ------
    ValueError
        Not a square matrix of order >= 1, a and b of different shapes, an infinity or NaN,
        a title that does not fit.
    """
    arr_a = np.asarray(a)
    if arr_a.dtype.kind not in "biufc" or arr_a.ndim != 2 or arr_a.shape[0] != arr_a.shape[1]:
        raise ValueError(f"a: a square matrix of numbers is needed, not shape {arr_a.shape}")
    n = arr_a.shape[0]
    if n < 1:
        raise ValueError("a: the order must be at least 1")
    arr_b = np.eye(n) if b is None else np.asarray(b)
    if arr_b.dtype.kind not in "biufc" or arr_b.shape != arr_a.shape:
        raise ValueError(f"b: a matrix of a's shape {arr_a.shape} is needed, not {arr_b.shape}")
    arr_a = arr_a.astype(np.complex128)
    arr_b = arr_b.astype(np.complex128)
    eps = float(eps)
    if not (np.isfinite(arr_a).all() and np.isfinite(arr_b).all() and math.isfinite(eps)):
        raise ValueError("write_input: infinities and NaN cannot be written")
    if len(titles) != 2:
        raise ValueError("titles: two titles are needed")
    lines = [f"{n} {_real_text(eps)}"]
    for title, m in zip(titles, (arr_a, arr_b)):
        lines.append(_title_text(title))
        for i in range(n):
            row = m[i]
            for j in range(n):
                z = row[j]
                lines.append(f"{i + 1} {j + 1} {_real_text(z.real)} {_real_text(z.imag)}")
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines))
        f.write("\n")


def read_results(path):
    """Reads a result file (matrix.out) as the program writes it.

    Parameters
    ----------
    path : str or os.PathLike
        The file.

    Returns
    -------
    Results
        ``values`` (float64, shape (n,), largest first) and ``vectors`` (complex128, shape
        (n, n), column j the eigenvector of ``values[j]``), every number as written (17
        significant digits, which give back the solver's bits).

    Raises
    ------
    OSError
        The file cannot be read.
    ValueError
        The file is not a result file (the message names the line).
    """
    with open(path, "rb") as f:
        text = f.read()
    values, vectors, error = _matdiag.parse_results(text)
    if error is not None:
        raise ValueError(f"{os.fspath(path)}, {error}")
    return Results(values, vectors)
