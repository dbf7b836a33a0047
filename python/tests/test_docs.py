"""The package's documentation runs: the docstrings' examples (doctest), the README's Python
example, and a docstring for every public name."""

import doctest
import os
import re

import matdiag


def test_docstring_examples():
    failures, tried = doctest.testmod(matdiag, optionflags=doctest.NORMALIZE_WHITESPACE)
    assert tried >= 4 and failures == 0


def test_readme_example():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "..", "README.md"), encoding="utf-8") as f:
        blocks = re.findall(r"```python\n(.*?)```", f.read(), re.S)
    assert len(blocks) == 1
    names = {}
    exec(compile(blocks[0], "README.md", "exec"), names)
    assert names["r"].values.tolist() == [3.0, 1.0]
    assert names["low"].values.tolist() == [[1.0], [2.0]]


def test_every_public_name_is_documented():
    for name in matdiag.__all__:
        doc = getattr(matdiag, name).__doc__
        assert doc and len(doc) > 40, name
    assert "UPLO='L'" in matdiag.eigh.__doc__ and "Raises" in matdiag.eigh.__doc__
