"""``python3 -m matdiag plot [DIR]``: draws DIR/matrix.out (default: the current folder) into
DIR/spectrum.png, the spectrum beside a map of the eigenvectors' |v_ij|^2. Exit status 0, or 1
with one line on standard error when matrix.out is missing or is not a result file."""

import argparse
import os
import sys

from . import read_results
from ._plot import plot_results


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m matdiag",
                                     description="Tools for matdiag's files.")
    commands = parser.add_subparsers(dest="command", required=True)
    plot = commands.add_parser("plot", help="draw DIR/matrix.out into DIR/spectrum.png")
    plot.add_argument("dir", nargs="?", default=".", metavar="DIR",
                      help="the folder of matrix.out (default: the current folder)")
    args = parser.parse_args(argv)

    source = os.path.join(args.dir, "matrix.out")
    target = os.path.join(args.dir, "spectrum.png")
    try:
        results = read_results(source)
    except OSError as e:
        print(f"matdiag plot: cannot read {source}: {e.strerror}", file=sys.stderr)
        return 1
    except ValueError as e:
        print(f"matdiag plot: not a result file: {e}", file=sys.stderr)
        return 1
    try:
        plot_results(results.values, results.vectors, target)
    except OSError as e:
        print(f"matdiag plot: cannot write {target}: {e.strerror}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
