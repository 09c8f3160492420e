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


# ---- Calls that match no signature: an error naming the argument, never an array dump ----

W = np.random.default_rng(0).uniform(-1, 1, (200, 3)) + [0, 0, 6]
UV = np.random.default_rng(1).uniform(0, 640, (200, 2))
VIEWS_R = np.repeat(np.eye(3)[None], 3, axis=0)
VIEWS_T = np.array([[0.0, 0, 0], [-1, 0, 0], [-2, 0, 0]])


@pytest.mark.parametrize("call, error, message", [
    (lambda: zelkon.epnp(W, UV, 800, 800, 320, 240), TypeError,
     r"^fx, fy, cx, cy are keyword-only: call epnp\(world, image, fx=\.\.\., fy=\.\.\., "
     r"cx=\.\.\., cy=\.\.\.\)$"),
    (lambda: zelkon.estimate_absolute_pose(W, UV, 800, 800, 320, 240), TypeError,
     r"^fx, fy, cx, cy are keyword-only: call estimate_absolute_pose\(world, image, fx="),
    (lambda: zelkon.refine_projection(np.eye(3, 4), W, UV, 800), TypeError,
     r"^f is keyword-only: call refine_projection\(P, world, image, f=\.\.\.\)$"),
    (lambda: zelkon.Epnp().set_internal_parameters(320, 240, 800, 800), TypeError,
     r"keyword-only: call Epnp\.set_internal_parameters\(fx=\.\.\., fy="),
    (lambda: zelkon.estimate_absolute_pose(W, UV, zelkon.Camera("PINHOLE", [1, 1, 0, 0])),
     TypeError, r"^camera is keyword-only: call estimate_absolute_pose\(world, image, camera="),
    (lambda: zelkon.triangulate_batch(np.zeros((4, 3, 2)), VIEWS_R, VIEWS_T,
                                      zelkon.Camera("PINHOLE", [1, 1, 0, 0])),
     TypeError, r"Camera was given as t; camera is keyword-only: call triangulate_batch\("
                r"points, R, t, camera=\.\.\.\)"),
    (lambda: zelkon.epnp(W, UV), TypeError, r"^epnp is missing fx, fy, cx, cy"),
    (lambda: zelkon.epnp(W, UV, fx=1, fy=1, cx=1, cz=1), TypeError,
     r"unexpected keyword argument 'cz'"),
    (lambda: zelkon.epnp(W, UV, fx="800", fy=1, cx=1, cy=1), TypeError, r"^fx must be a number, got str"),
    (lambda: zelkon.cam_tran(np.eye(3), np.zeros(3), f="500", width=640, height=480), TypeError,
     r"^cam_tran: f must be a number, got str"),
    (lambda: zelkon.ransac_p3p(W, W, max_iterations=2**63), ValueError,
     r"^ransac_p3p: max_iterations must be an integer in \[-2147483648, 2147483647\]"),
])
def test_mismatched_calls_name_the_argument(call, error, message):
    with pytest.raises(error, match=message) as info:
        call()
    assert "Invoked with" not in str(info.value) and len(str(info.value)) < 300


# ---- Options: wrong types and values out of range name the option ----

PINHOLE = dict(fx=800, fy=800, cx=320, cy=240)


@pytest.mark.parametrize("options, error, message", [
    (dict(max_iterations=2**63), ValueError, r"max_iterations must be an integer in \[1, 2147483647\]"),
    (dict(max_iterations=0), ValueError, r"max_iterations must be an integer in \[1,"),
    (dict(min_iterations=-1), ValueError, r"min_iterations must be an integer in \[0,"),
    (dict(seed=-1), ValueError, r"seed must be an integer in \[0, 2\*\*64 - 1\], got -1"),
    (dict(seed=2**64), ValueError, r"seed must be an integer in \[0, 2\*\*64 - 1\]"),
    (dict(seed=1.5), TypeError, r"seed must be an integer, got float"),
    (dict(max_error="2"), TypeError, r"max_error must be a number, got str"),
    (dict(max_error=None), TypeError, r"max_error must be a number, got NoneType"),
    (dict(confidence=True), TypeError, r"confidence must be a number, got bool"),
    (dict(refine=None), TypeError, r"refine must be True or False, got NoneType"),
    (dict(refine=1), TypeError, r"refine must be True or False, got int"),
    (dict(max_iterations=True), TypeError, r"max_iterations must be an integer, got bool"),
])
def test_robust_pose_options_are_read_by_name(options, error, message):
    with pytest.raises(error, match=message):
        zelkon.estimate_absolute_pose(W, UV, **PINHOLE, **options)
    with pytest.raises(error, match=message):
        zelkon.estimate_absolute_pose_batch([W], [UV], **PINHOLE, **options)


@pytest.mark.parametrize("call, error, message", [
    (lambda: zelkon.refine_absolute_pose(W, UV, np.eye(3), np.zeros(3), **PINHOLE,
                                         max_iterations=2**63), ValueError, "max_iterations"),
    (lambda: zelkon.refine_absolute_pose(W, UV, np.eye(3), np.zeros(3), **PINHOLE,
                                         loss_scale="1"), TypeError, "loss_scale must be a number"),
    (lambda: zelkon.refine_absolute_pose(W, UV, np.eye(3), np.zeros(3), **PINHOLE, loss=None),
     TypeError, "loss must be 'none', 'huber' or 'cauchy', got NoneType"),
    (lambda: zelkon.refine_absolute_pose(W, UV, np.eye(3), np.zeros(3), fx="1", fy=1, cx=1,
                                         cy=1), TypeError, "fx must be a number"),
    (lambda: zelkon.triangulate_batch(np.zeros((4, 3, 2)), np.eye(3), VIEWS_R, VIEWS_T,
                                      threads=-1), ValueError, r"threads must be an integer in \[0,"),
    (lambda: zelkon.absolute_orientation(W, W, None), TypeError, "with_scale must be True or False"),
    (lambda: zelkon.triangulate_n(UV[:3], np.eye(3), VIEWS_R, VIEWS_T, None), TypeError,
     "negative_z must be True or False"),
    (lambda: zelkon.ZAbsOrien(None), TypeError, "withScale must be True or False"),
])
def test_other_options_are_read_by_name(call, error, message):
    with pytest.raises(error, match=message):
        call()


@pytest.mark.parametrize("call", [
    lambda b: zelkon.epnp(b, UV[:5], **PINHOLE),
    lambda b: zelkon.Camera("PINHOLE", [1, 1, 0, 0]).project(b),
    lambda b: zelkon.triangulate_batch(np.ones((5, 3, 2), bool), np.eye(3), VIEWS_R, VIEWS_T),
    lambda b: zelkon.matrix_to_quat(np.eye(3, dtype=bool)),
    lambda b: zelkon.matrix_to_quat(np.array([[True, 0, 0], [0, 1, 0], [0, 0, 1]], object)),
])
def test_bool_arrays_are_refused_not_read_as_0_and_1(call):
    with pytest.raises(TypeError, match="bool"):
        call(np.ones((5, 3), bool))
