"""The argument checks that every binding shares (python/src/arrays.h)."""
import numpy as np
import pytest

import zelkon

R = np.eye(3)
HOLES = [
    [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, None]],               # a list
    np.array([[1.0, 0, 0], [0, 1, 0], [0, 0, None]], dtype=object),       # an object array
]


@pytest.mark.parametrize("value", HOLES)
def test_none_among_the_numbers_is_refused_not_read_as_nan(value):
    with pytest.raises(ValueError, match=r"R holds None \(at flat index 8\)"):
        zelkon.matrix_to_quat(value)


def test_none_is_refused_in_rows_as_well():
    X = [[0.0, 0.0, 5.0]] * 5 + [[None, 0.0, 5.0]]
    with pytest.raises(ValueError, match="world_points holds None"):
        zelkon.dlt(X, np.zeros((6, 2)))


def test_object_arrays_of_numbers_are_read():
    q = zelkon.matrix_to_quat(np.eye(3).astype(object))
    np.testing.assert_allclose(q, [1, 0, 0, 0])


@pytest.mark.parametrize("value, error", [
    (None, TypeError),
    (np.eye(3) * (1 + 1j), TypeError),          # complex: the imaginary part would be dropped
    (np.array([["1", "0", "0"]] * 3), TypeError),
    ("abc", TypeError),
    (np.eye(4), ValueError),                   # wrong shape
])
def test_what_is_not_an_array_of_real_numbers(value, error):
    with pytest.raises(error, match="R "):
        zelkon.matrix_to_quat(value)


@pytest.mark.parametrize("i, error, message", [
    (2**31, ValueError, r"i must be an integer in \[-2147483648, 2147483647\], got 2147483648"),
    (-2**63 - 1, ValueError, r"i must be an integer in \[-2147483648, 2147483647\]"),
    (1.0, TypeError, "i must be an integer, got float"),
    ("0", TypeError, "i must be an integer, got str"),
])
def test_integers_out_of_range_name_the_argument_and_its_range(i, error, message):
    s = zelkon.ZFischlerSolver(np.eye(3), np.eye(3))
    with pytest.raises(error, match=message):
        s.GetPHRCHorn(i)


def test_numpy_integers_are_integers():
    rays = np.array([[0.1, 0.0, 1.0], [0.0, 0.1, 1.0], [-0.1, -0.1, 1.0]])
    points = rays * 5.0
    s = zelkon.ZFischlerSolver(rays, points)
    assert s.Solve() >= 1
    assert s.GetPHRCHorn(np.int64(0)) is not None
    assert s.GetPHRCHorn(np.int32(99)) is None   # an index past the solutions: None


INTRINSICS = {"fx", "fy", "cx", "cy", "f"}


def signatures():
    """(name, parameters before '*', parameters after) of every function and method, read from
    the signature line that pybind11 puts first in each docstring."""
    found = []
    for name in dir(zelkon._zelkon):
        obj = getattr(zelkon._zelkon, name)
        members = [(name, obj)]
        if isinstance(obj, type):
            members = [(f"{name}.{m}", getattr(obj, m)) for m in vars(obj) if not m.startswith("_")]
        for qual, f in members:
            doc = getattr(f, "__doc__", None) or ""
            line = doc.split("\n", 1)[0]
            if not callable(f) or "(" not in line:
                continue
            params = [p.strip().split(":")[0].split("=")[0].strip()
                      for p in line[line.index("(") + 1:line.rindex(")")].split(",")]
            star = params.index("*") if "*" in params else len(params)
            found.append((qual, params[:star], params[star + 1:]))
    return found


def test_every_intrinsic_is_keyword_only():
    checked = 0
    for qual, positional, _ in signatures():
        assert not INTRINSICS & set(positional), f"{qual} takes intrinsics by position"
        checked += 1
    assert checked > 20


def test_the_stubs_show_intrinsics_keyword_only_too():
    import ast
    import pathlib
    stub = pathlib.Path(zelkon.__file__).with_suffix(".pyi")
    for node in ast.walk(ast.parse(stub.read_text())):
        if isinstance(node, ast.FunctionDef):
            positional = {a.arg for a in node.args.posonlyargs + node.args.args}
            assert not INTRINSICS & positional, f"stub of {node.name} takes intrinsics by position"
