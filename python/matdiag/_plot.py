"""The picture of a result file: ``python3 -m matdiag plot [DIR]`` (see plot_results)."""

import os

import numpy as np

# The picture's size in pixels (width, height) at the resolution below.
FIGURE_INCHES = (12.0, 5.0)
DPI = 100


def degeneracy_groups(values, scale):
    """Start indices and sizes of runs of eigenvalues that coincide to 1e-10 of the scale."""
    gaps = np.abs(np.diff(values)) > 1e-10 * scale
    starts = np.concatenate(([0], np.nonzero(gaps)[0] + 1))
    sizes = np.diff(np.concatenate((starts, [len(values)])))
    return starts, sizes


def plot_results(values, vectors, path):
    """Writes the PNG `path`: the spectrum beside a map of |v_ij|^2.

    Left, one level per eigenvalue; a degenerate eigenvalue has its copies side by side, so
    its multiplicity shows (and is written beside it when above one). Right, |v_ij|^2 of
    component i of eigenvector j against the eigenvalue index j. Titled with the order.
    """
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    n = len(values)
    scale = max(float(np.max(np.abs(values))), np.finfo(float).tiny)
    fig, (left, right) = plt.subplots(
        1, 2, figsize=FIGURE_INCHES, dpi=DPI, gridspec_kw={"width_ratios": [1, 2]})
    fig.suptitle(f"matdiag: eigenpairs of a matrix of order {n}")

    starts, sizes = degeneracy_groups(values, scale)
    copy = np.arange(n) - np.repeat(starts, sizes)
    width = np.repeat(1.0 / sizes, sizes)
    x0 = copy * width
    left.hlines(values, x0 + 0.1 * width, x0 + 0.9 * width, colors="tab:blue", linewidth=1.0)
    for start, size in zip(starts, sizes):
        if size > 1:
            left.annotate(f"\u00d7{size}", (1.0, values[start]), xytext=(3, 0),
                          textcoords="offset points", va="center", fontsize=8)
    margin = 0.05 * (values.max() - values.min() if n > 1 else 1.0) or 1.0
    left.set_ylim(values.min() - margin, values.max() + margin)
    left.set_xlim(0.0, 1.15)
    left.set_xticks([])
    left.set_ylabel("eigenvalue")
    left.set_title("spectrum (degenerate levels side by side)")

    weight = np.abs(vectors) ** 2
    image = right.imshow(weight, aspect="auto", interpolation="nearest", cmap="viridis",
                         extent=(0.5, n + 0.5, n + 0.5, 0.5))
    right.set_xlabel("eigenvalue index j")
    right.set_ylabel("component i")
    right.set_title("|v_ij|\u00b2")
    fig.colorbar(image, ax=right)
    fig.savefig(path, dpi=DPI)
    plt.close(fig)
