"""A newcomer's cv2 code, run unchanged apart from the call names: objp (N, 1, 3) and imgp
(N, 1, 2) as cv2 shapes them, K and dist (1, 5) from cv2.calibrateCamera, and the other
layouts of points and distortion vectors that OpenCV uses."""
import numpy as np
import pytest

import zelkon
from scene import pose

K = np.array([[800.0, 0.0, 320.0], [0.0, 780.0, 240.0], [0.0, 0.0, 1.0]])
DIST = np.array([[-0.2, 0.05, 0.001, -0.0005, 0.0]])   # (1, 5), as calibrateCamera returns it


def chessboard(rows=6, cols=9, square=0.025):
    """objp as the OpenCV tutorials build it, (N, 1, 3)."""
    objp = np.zeros((rows * cols, 3), np.float32)
    objp[:, :2] = np.mgrid[0:cols, 0:rows].T.reshape(-1, 2) * square
    return objp.reshape(-1, 1, 3)


def view(seed, objp):
    """A pose looking at the board and its distorted pixels imgp, (N, 1, 2) float32."""
    rng = np.random.default_rng(seed)
    R = zelkon.euler_opk_to_matrix(*rng.uniform(-0.3, 0.3, 3))
    t = np.array([-0.1, -0.06, 0.5]) + rng.uniform(-0.03, 0.03, 3)
    cam = zelkon.Camera.from_opencv(K, DIST)
    X = objp.reshape(-1, 3).astype(float)
    imgp = cam.project(X @ R.T + t).astype(np.float32).reshape(-1, 1, 2)
    return R, t, imgp


def test_the_cv2_snippets_run_unchanged():
    cv2 = pytest.importorskip("cv2", reason="python3-opencv is not installed")
    objp = chessboard()
    views = [view(s, objp) for s in range(6)]
    rms, K_cv, dist_cv, rvecs, tvecs = cv2.calibrateCamera(
        [objp] * 6, [v[2] for v in views], (640, 480), None, None)
    assert dist_cv.shape == (1, 5) and K_cv.shape == (3, 3)
    fx, fy, cx, cy = K_cv[0, 0], K_cv[1, 1], K_cv[0, 2], K_cv[1, 2]
    R0, t0, imgp = views[0]
    # The three ways a cv2 user writes the camera, all the same model.
    cameras = [zelkon.Camera.from_opencv(K_cv, dist_cv),
               zelkon.Camera("OPENCV", [fx, fy, cx, cy, *dist_cv]),
               zelkon.Camera("OPENCV", np.hstack([[fx, fy, cx, cy], dist_cv.ravel()]))]
    for cam in cameras[1:]:
        np.testing.assert_array_equal(cam.params, cameras[0].params)
    np.testing.assert_array_equal(cameras[0].K, K_cv)
    np.testing.assert_array_equal(cameras[0].dist, dist_cv.ravel())
    # solvePnP's pose and zelkon's, from the same (N, 1, 3) and (N, 1, 2) arrays.
    ok, rvec, tvec = cv2.solvePnP(objp, imgp, K_cv, dist_cv)
    r = zelkon.estimate_absolute_pose(objp, imgp, camera=cameras[0], max_error=1.0)
    assert ok and r.success and r.inlier_count == len(objp)
    np.testing.assert_allclose(zelkon.rodrigues(r.R), rvec.ravel(), atol=1e-4)
    np.testing.assert_allclose(r.t, tvec.ravel(), atol=1e-4)
    np.testing.assert_allclose(r.R, R0, atol=1e-3)
    refined = zelkon.refine_absolute_pose(objp, imgp, zelkon.rodrigues(rvec), tvec,
                                          camera=cameras[0])
    np.testing.assert_allclose(refined.R, r.R, atol=1e-6)
    # Pinhole calls with K's entries, and one K for every view of a triangulation.
    undistorted = cv2.undistortPoints(imgp, K_cv, dist_cv, P=K_cv)    # (N, 1, 2)
    pose = zelkon.epnp(objp, undistorted, fx=fx, fy=fy, cx=cx, cy=cy)
    np.testing.assert_allclose(pose.R, R0, atol=1e-3)
    Rs = np.array([cv2.Rodrigues(rv)[0] for rv in rvecs[:3]])
    ts = np.array(tvecs[:3])                                          # (3, 3, 1)
    tracks = np.stack([v[2].reshape(-1, 2) for v in views[:3]], axis=1)   # (N, 3, 2)
    X = objp.reshape(-1, 3)
    points, _ = zelkon.triangulate_batch(tracks, R=Rs, t=ts, camera=cameras[0])
    np.testing.assert_allclose(points, X, atol=1e-3)
    und = np.stack([cv2.undistortPoints(v[2], K_cv, dist_cv, P=K_cv).reshape(-1, 2)
                    for v in views[:3]], axis=1)
    points_K, _ = zelkon.triangulate_batch(und, K_cv, Rs, ts)
    np.testing.assert_allclose(points_K, points, atol=1e-6)


def test_point_layouts_give_one_answer():
    R, t = pose(3)
    rng = np.random.default_rng(3)
    X = (np.column_stack([rng.uniform(-1, 1, 50), rng.uniform(-1, 1, 50), rng.uniform(4, 8, 50)])
         - t) @ R
    c = X @ R.T + t
    uv = c[:, :2] / c[:, 2:] * [800, 780] + [320, 240]
    layouts = [lambda a: a, lambda a: a.reshape(-1, 1, a.shape[1]),
               lambda a: a.reshape(1, -1, a.shape[1]), lambda a: a.ravel()]
    calls = [
        lambda w, i: zelkon.epnp(w, i, fx=800, fy=780, cx=320, cy=240).R,
        lambda w, i: zelkon.estimate_absolute_pose(w, i, fx=800, fy=780, cx=320, cy=240).R,
        lambda w, i: zelkon.refine_absolute_pose(w, i, R, t, fx=800, fy=780, cx=320, cy=240).t,
        lambda w, i: zelkon.dlt(w, i),
        lambda w, i: zelkon.absolute_orientation(w, w + 1).t,
    ]
    for call in calls:
        expected = call(X, uv)
        for layout in layouts:
            np.testing.assert_array_equal(call(layout(X), layout(uv)), expected)
    cam = zelkon.Camera.from_opencv(K, DIST)
    np.testing.assert_array_equal(cam.project(c.reshape(-1, 1, 3)), cam.project(c))


@pytest.mark.parametrize("points, message", [
    (np.zeros((5, 2)), r"world_points must hold points of 3 coordinates, shape \(N, 3\), "
                       r"\(N, 1, 3\) or \(3N,\), got \(5, 2\)"),
    (np.zeros(10), r"got \(10,\)"),              # not a multiple of 3
    (np.zeros((5, 2, 3)), r"got \(5, 2, 3\)"),   # two points per row is no OpenCV layout
])
def test_layouts_that_are_not_points(points, message):
    with pytest.raises(ValueError, match=message):
        zelkon.epnp(points, np.zeros((5, 2)), fx=1, fy=1, cx=0, cy=0)


@pytest.mark.parametrize("dist", [
    [-0.2, 0.05, 0.001, -0.0005], [[-0.2, 0.05, 0.001, -0.0005]],        # four: k3 = 0
    np.array([-0.2, 0.05, 0.001, -0.0005, 0.0]).reshape(5, 1),
    np.r_[-0.2, 0.05, 0.001, -0.0005, 0.0, 0.0, 0.0, 0.0],                # zero rational terms
    np.r_[-0.2, 0.05, 0.001, -0.0005, 0.0, np.zeros(9)].reshape(1, 14),
])
def test_distortion_vectors_in_every_shape(dist):
    cam = zelkon.Camera.from_opencv(K, dist)
    assert cam.model == "OPENCV"
    five = [800, 780, 320, 240, -0.2, 0.05, 0.001, -0.0005, 0]
    np.testing.assert_array_equal(cam.params[:8], five[:8])
    assert len(cam.params) in (8, 9) and not cam.params[8:].any()
    X = np.random.default_rng(0).uniform(-0.5, 0.5, (50, 3)) + [0, 0, 2]
    np.testing.assert_array_equal(cam.project(X), zelkon.Camera("OPENCV", five).project(X))
    four = zelkon.Camera("OPENCV", five[:8])
    np.testing.assert_array_equal(four.project(X), cam.project(X))


def test_no_distortion_is_the_pinhole_and_fisheye_takes_D_as_cv2_gives_it():
    assert zelkon.Camera.from_opencv(K).model == "PINHOLE"
    assert zelkon.Camera.from_opencv(K, np.zeros((1, 0))).model == "PINHOLE"
    D = np.array([[0.05], [0.01], [-0.002], [0.0005]])    # cv2.fisheye.calibrate's (4, 1)
    cam = zelkon.Camera.from_opencv_fisheye(K, D)
    assert cam.model == "OPENCV_FISHEYE"
    np.testing.assert_array_equal(cam.dist, D.ravel())


RATIONAL = np.r_[DIST.ravel(), 0.01, 0.002, -0.001]   # k1, k2, p1, p2, k3, k4, k5, k6


def test_eight_coefficients_are_the_rational_model_or_refused_until_it_exists():
    if "FULL_OPENCV" in dict(zelkon.Camera.models):
        cam = zelkon.Camera.from_opencv(K, RATIONAL)
        assert cam.model == "FULL_OPENCV"
        np.testing.assert_array_equal(cam.dist, RATIONAL)
        with pytest.raises(ValueError, match='use "FULL_OPENCV" or Camera.from_opencv'):
            zelkon.Camera("OPENCV", np.r_[800, 780, 320, 240, RATIONAL])
    else:
        for call in (lambda: zelkon.Camera.from_opencv(K, RATIONAL),
                     lambda: zelkon.Camera("OPENCV", np.r_[800, 780, 320, 240, RATIONAL])):
            with pytest.raises(ValueError, match="rational model .* not yet available"):
                call()


@pytest.mark.parametrize("call, message", [
    (lambda: zelkon.Camera.from_opencv(K, np.r_[DIST.ravel(), np.zeros(6), 0.001, 0, 0]),
     "thin-prism .* terms"),
    (lambda: zelkon.Camera.from_opencv(K, np.zeros(6)), "4, 5 or 8 coefficients"),
    (lambda: zelkon.Camera.from_opencv(K + [[0, 1, 0], [0, 0, 0], [0, 0, 0]], DIST), "skew"),
    (lambda: zelkon.Camera.from_opencv_fisheye(K, DIST), "four coefficients"),
    (lambda: zelkon.Camera("OPENCV", [800, 780, 320, 240, 0.1]), "takes 8 or 9 parameters"),
])
def test_what_the_opencv_constructors_refuse(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_one_K_or_one_camera_for_every_view():
    Rs = np.array([zelkon.euler_opk_to_matrix(0, a, 0) for a in (-0.2, 0.0, 0.2)])
    Cs = np.array([[-1.0, 0, -5], [0, 0.1, -5], [1, 0, -5]])
    ts = -np.einsum("kij,kj->ki", Rs, Cs)
    X = np.random.default_rng(1).uniform(-1, 1, (100, 3))
    c = np.einsum("kij,nj->nki", Rs, X) + ts
    uv = c[..., :2] / c[..., 2:] * [800, 780] + [320, 240]
    per_view, _ = zelkon.triangulate_batch(uv, np.repeat(K[None], 3, axis=0), Rs, ts)
    shared, _ = zelkon.triangulate_batch(uv, K, Rs, ts)
    one_camera, _ = zelkon.triangulate_batch(uv, Rs, ts, camera=zelkon.Camera.from_opencv(K))
    np.testing.assert_array_equal(shared, per_view)
    np.testing.assert_allclose(one_camera, per_view, atol=1e-9)
    np.testing.assert_allclose(per_view, X, atol=1e-9)
    single = zelkon.triangulate_n(uv[0], K, Rs, ts)
    np.testing.assert_allclose(single.point, X[0], atol=1e-9)
