"""The program's files from Python: write_input read back by the program's own reader and by
the program, read_results of the program's matrix.out, and the readers' errors."""

import os
import subprocess

import numpy as np
import pytest

import matdiag
from conftest import bits, definite, hermitian

# Values whose decimal text is hard to get back exactly: subnormals, the extremes, negative
# zero, thirds and tenths.
AWKWARD = [5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, -0.0, 1 / 3, 0.1, -2 / 3,
           1e-300, 123456789.01234567, 1e22]


def test_write_input_reads_back_to_the_same_bits(tmp_path):
    n = 5
    a = hermitian(n, 1)
    b = definite(n, 2)
    a.flat[: len(AWKWARD)] = AWKWARD
    b.imag.flat[-len(AWKWARD):] = AWKWARD
    path = tmp_path / "matrix.in"
    matdiag.write_input(path, a, b, eps=1e-12, titles=("It's A", "B, the overlap"))
    f = matdiag.read_input(path)
    assert f.n == n and f.eps == 1e-12
    assert f.titles == ("It's A", "B, the overlap")
    assert bits(f.a) == bits(a) and bits(f.b) == bits(b)
    assert f.a.shape == (n, n) and f.a.dtype == np.complex128


def test_read_input_of_the_bundled_example():
    here = os.path.dirname(os.path.abspath(__file__))
    f = matdiag.read_input(os.path.join(here, "..", "..", "examples", "order4", "matrix.in"))
    assert f.n == 4 and f.eps == 1e-12
    assert f.titles == ("Hamiltonian A, circulant with eigenvalues 4, 2, 1, -1", "Overlap matrix B")
    assert f.a[0, 1] == 0.75 - 0.75j and f.b[3, 0] == -0.05j


def test_the_program_gives_the_bits_of_eigh(tmp_path):
    program = os.environ.get("MATDIAG_PROGRAM")
    if not program:
        pytest.skip("MATDIAG_PROGRAM is not set (ctest sets it)")
    n = 30
    a = hermitian(n, 9)
    matdiag.write_input(tmp_path / "matrix.in", a, eps=1e-13)
    subprocess.run([program], cwd=tmp_path, check=True, capture_output=True,
                   env=dict(os.environ, MATDIAG_THREADS="1"))
    r = matdiag.read_results(tmp_path / "matrix.out")
    want = matdiag.eigh(a, eps=1e-13)
    assert bits(r.values) == bits(want.values)
    assert bits(r.vectors) == bits(want.vectors)


def test_read_input_reports_the_programs_errors(tmp_path):
    with pytest.raises(ValueError, match=r"Runtime error: File '.*nowhere.in' does not exist"):
        matdiag.read_input(tmp_path / "nowhere.in")
    mismatch = tmp_path / "mismatch.in"
    mismatch.write_text("2 1e-14\nA\n1 1 1.0 0.0\n1 2 0 0\n2 2 0 0\n")
    with pytest.raises(ValueError, match=r"^ ?Error: Inconsistent \(i,j\): +2 +1 +2 +2"):
        matdiag.read_input(mismatch)
    malformed = tmp_path / "malformed.in"
    malformed.write_text("2 1e-14\nA\n1 1 x 0.0\n")
    with pytest.raises(ValueError, match="Runtime error: "):
        matdiag.read_input(malformed)
    short = tmp_path / "short.in"
    short.write_text("2 1e-14\nA\n1 1 1.0 0.0\n")
    with pytest.raises(ValueError, match="Runtime error: End of file"):
        matdiag.read_input(short)
    # A failed read leaves the reader ready for the next file.
    good = tmp_path / "good.in"
    matdiag.write_input(good, np.eye(2))
    assert matdiag.read_input(good).n == 2


def test_write_input_refuses(tmp_path):
    path = tmp_path / "matrix.in"
    cases = [
        (dict(a=np.zeros((2, 3))), "square"),
        (dict(a=np.zeros((0, 0))), "at least 1"),
        (dict(a=np.eye(2), b=np.eye(3)), "shape"),
        (dict(a=np.array([[np.nan, 0], [0, 1]])), "NaN"),
        (dict(a=np.eye(2), titles=("one",)), "two titles"),
        (dict(a=np.eye(2), titles=("x" * 81, "B")), "80"),
        (dict(a=np.eye(2), titles=("two\nlines", "B")), "one line"),
    ]
    for kwargs, words in cases:
        with pytest.raises(ValueError, match=words):
            matdiag.write_input(path, **kwargs)


def test_read_results_refuses_what_is_not_a_result_file(tmp_path):
    path = tmp_path / "matrix.out"
    cases = [
        ("", "line 1"),
        ("x\n", "line 1"),
        ("2\n Eigen values\n 1 1.0\n", "line 4: the file ends early"),
        ("1\n Values\n", "line 2"),
        ("1\n Eigen values\n 1 1.0\n Eigen vectors\n 1 1 1.0 q\n", "line 5"),
        ("1\n Eigen values\n 1 1.0\n Eigen vectors\n 2 1 1.0 0.0\n", "component"),
    ]
    for text, words in cases:
        path.write_text(text)
        with pytest.raises(ValueError, match=words):
            matdiag.read_results(path)
    with pytest.raises(OSError):
        matdiag.read_results(tmp_path / "missing.out")


def test_read_results_reports_the_first_bad_line_of_a_large_file(tmp_path):
    # The component records are parsed by rows on several threads; the error reported is
    # still the first one in the file.
    n = 12
    values = [f"{j + 1:12d}  {float(n - j)!r}" for j in range(n)]
    components = [f"{i + 1:12d}{j + 1:12d}  {0.5!r}  {-0.25!r}" for i in range(n) for j in range(n)]
    header = [f"{n:12d}", " Eigen values"] + values + [" Eigen vectors"]
    first_component_line = len(header) + 1
    path = tmp_path / "matrix.out"
    path.write_text("\r\n".join(header + components) + "\r\n")
    r = matdiag.read_results(path)
    assert r.values.tolist() == [float(n - j) for j in range(n)]
    assert np.all(r.vectors == 0.5 - 0.25j)
    for bad in ([100], [40, 130], [7, 8, 143]):
        broken = list(components)
        for k in bad:
            broken[k] = broken[k].replace("0.5", "0.5x")
        path.write_text("\r\n".join(header + broken) + "\r\n")
        with pytest.raises(ValueError, match=f"line {first_component_line + bad[0]}: "):
            matdiag.read_results(path)
    path.write_text("\r\n".join(header + components[:77]) + "\r\n")
    with pytest.raises(ValueError, match=f"line {first_component_line + 77}: the file ends early"):
        matdiag.read_results(path)
