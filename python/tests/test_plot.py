"""python3 -m matdiag plot [DIR]: the picture of a matrix.out, and its refusals."""

import os
import struct
import subprocess
import sys

import numpy as np
import pytest

import matdiag
from conftest import hermitian


def run_plot(*args, cwd=None):
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(matdiag.__file__)))
    env = dict(os.environ, MPLBACKEND="Agg", PYTHONPATH=package_parent)
    env.pop("DISPLAY", None)
    return subprocess.run([sys.executable, "-m", "matdiag", "plot", *args], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=120)


def write_results(path, values, vectors):
    """A matrix.out as the program writes it (records ended by CR LF)."""
    n = len(values)
    lines = [f"{n:12d}", " Eigen values"]
    lines += [f"{j + 1:12d}  {values[j]!r}" for j in range(n)]
    lines.append(" Eigen vectors")
    lines += [f"{i + 1:12d}{j + 1:12d}  {vectors[i, j].real!r}  {vectors[i, j].imag!r}"
              for i in range(n) for j in range(n)]
    path.write_bytes(("\r\n".join(lines) + "\r\n").encode("ascii"))


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR"
    return struct.unpack(">II", head[16:24])


def test_plot_draws_both_panels(tmp_path):
    n = 40
    r = matdiag.eigh(hermitian(n, 3))
    values = r.values.copy()
    values[5:8] = values[5]  # a triple level
    write_results(tmp_path / "matrix.out", values, r.vectors)
    done = run_plot(str(tmp_path))
    assert done.returncode == 0, done.stderr
    assert done.stderr == "" and done.stdout == ""
    png = tmp_path / "spectrum.png"
    assert png_size(png) == (1200, 500)
    import matplotlib.image
    pixels = matplotlib.image.imread(str(png))[:, :, :3]
    height, width = pixels.shape[:2]
    # Inner parts of the two panels' axes: the levels on white, the map in colour everywhere.
    spectrum = pixels[int(0.2 * height):int(0.8 * height), int(0.15 * width):int(0.3 * width)]
    vectors = pixels[int(0.2 * height):int(0.8 * height), int(0.5 * width):int(0.7 * width)]
    drawn = np.any(spectrum < 0.9, axis=2)
    assert drawn.mean() > 0.005, "no levels in the spectrum panel"
    rows_with_levels = np.count_nonzero(drawn.any(axis=1))
    assert rows_with_levels > 10
    assert np.all(vectors.std(axis=(0, 1)) > 0.05), "the map of |v_ij|^2 is blank"
    assert np.mean(np.all(vectors > 0.95, axis=2)) < 0.01, "the map has white holes"


def test_plot_of_the_current_folder(tmp_path):
    write_results(tmp_path / "matrix.out", np.array([2.0, 1.0]), np.eye(2, dtype=complex))
    done = run_plot(cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert png_size(tmp_path / "spectrum.png") == (1200, 500)


@pytest.mark.parametrize("text,words", [
    (None, "cannot read"),
    ("3\r\n Eigen values\r\n", "not a result file"),
    ("garbage\r\n", "not a result file"),
])
def test_plot_refuses_with_one_line(tmp_path, text, words):
    if text is not None:
        (tmp_path / "matrix.out").write_text(text)
    done = run_plot(str(tmp_path))
    assert done.returncode == 1
    assert done.stderr.count("\n") == 1 and words in done.stderr, done.stderr
    assert "Traceback" not in done.stderr
    assert not (tmp_path / "spectrum.png").exists()
