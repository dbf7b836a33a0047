# Type hints of the matdiag package (see the docstrings of matdiag/__init__.py).
import os
from typing import Literal, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, os.PathLike[str]]

class EigenAccuracy(NamedTuple):
    residual: npt.NDArray[np.float64]
    gap: npt.NDArray[np.float64]
    value_bound: npt.NDArray[np.float64]
    angle_bound: npt.NDArray[np.float64]
    # a float for a single matrix, an array of the stack's shape for a stack
    orthogonality: Union[float, npt.NDArray[np.float64]]

class EigenResult(NamedTuple):
    values: npt.NDArray[np.float64]
    vectors: Optional[npt.NDArray[np.complex128]]
    accuracy: Optional[EigenAccuracy]

class InputFile(NamedTuple):
    n: int
    eps: float
    titles: Tuple[str, str]
    a: npt.NDArray[np.complex128]
    b: npt.NDArray[np.complex128]

class Results(NamedTuple):
    values: npt.NDArray[np.float64]
    vectors: npt.NDArray[np.complex128]

def eigh(
    a: npt.ArrayLike,
    *,
    count: int = 0,
    vectors: bool = True,
    eps: float = 1e-14,
    orthogonality: Literal["eigch", "full"] = "eigch",
    index_range: Optional[Tuple[int, int]] = None,
    value_range: Optional[Tuple[float, float]] = None,  # a single matrix only, not a stack
    canonical_phase: bool = False,
    accuracy: bool = False,
    threads: int = 0,
) -> EigenResult: ...
def eigh_generalized(
    a: npt.ArrayLike,
    b: npt.ArrayLike,
    *,
    count: int = 0,
    vectors: bool = True,
    eps: float = 1e-14,
    orthogonality: Literal["eigch", "full"] = "eigch",
    index_range: Optional[Tuple[int, int]] = None,
    value_range: Optional[Tuple[float, float]] = None,  # a single matrix only, not a stack
    canonical_phase: bool = False,
    accuracy: bool = False,
    threads: int = 0,
) -> EigenResult: ...
def read_input(path: _Path) -> InputFile: ...
def write_input(
    path: _Path,
    a: npt.ArrayLike,
    b: Optional[npt.ArrayLike] = None,
    *,
    eps: float = 1e-14,
    titles: Sequence[str] = ("A", "B"),
) -> None: ...
def read_results(path: _Path) -> Results: ...
