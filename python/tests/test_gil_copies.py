"""Calls that run without the GIL read private copies of their arrays: another thread that
writes NaN into the caller's arrays, or resizes them (ndarray.resize(refcheck=False) frees
the memory), during the call changes nothing that the call reads: it gives the result of an undisturbed
call, bit for bit, and never crashes or lets NaN past its checks."""
import threading

import numpy as np
import pytest

import zelkon
from scene import points_in_front, pose

N_TRACKS = 200_000


def tracks():
    Rs = np.array([zelkon.euler_opk_to_matrix(0, a, 0) for a in (-0.2, 0.0, 0.2)])
    ts = -np.einsum("kij,kj->ki", Rs, np.array([[-1.0, 0, -5], [0, 0.1, -5], [1, 0, -5]]))
    X = np.random.default_rng(2).uniform(-1, 1, (N_TRACKS, 3))
    c = np.einsum("kij,nj->nki", Rs, X) + ts
    uv = c[..., :2] / c[..., 2:] * 800 + [320, 240]
    return uv, Rs, ts


UV, RS, TS = tracks()
K = np.array([[800.0, 0, 320], [0, 800, 240], [0, 0, 1]])
R0, T0 = pose(5)
WORLD = points_in_front(20_000, R0, T0)
CAM = WORLD @ R0.T + T0
PIXELS = CAM[:, :2] / CAM[:, 2:] * 800 + [320, 240]
CAMERA = zelkon.Camera("OPENCV", [800, 800, 320, 240, -0.1, 0.01, 0, 0, 0])

# name: (make the arrays to attack, run the call on them, the part of the result compared)
CALLS = {
    "triangulate_batch": (lambda: [UV.copy()],
                          lambda a: zelkon.triangulate_batch(a[0], K, RS, TS, threads=2).points),
    "triangulate_batch camera=": (
        lambda: [UV.copy()],
        lambda a: zelkon.triangulate_batch(a[0], RS, TS, camera=CAMERA).points),
    "Camera.project": (lambda: [np.repeat(CAM, 20, axis=0)], lambda a: CAMERA.project(a[0])),
    "absolute_orientation": (lambda: [np.tile(WORLD, (50, 1)).copy(),
                                      np.tile(WORLD * 2 + 1, (50, 1)).copy()],
                             lambda a: zelkon.absolute_orientation(a[0], a[1]).residuals),
    "refine_absolute_pose": (
        lambda: [np.tile(WORLD, (10, 1)).copy(), np.tile(PIXELS, (10, 1)).copy()],
        lambda a: zelkon.refine_absolute_pose(a[0], a[1], R0, T0 + 0.01, fx=800, fy=800, cx=320,
                                              cy=240).t),
    "estimate_absolute_pose_batch": (
        lambda: [WORLD[:2000].copy(), PIXELS[:2000].copy()],
        lambda a: np.array([r.t for r in zelkon.estimate_absolute_pose_batch(
            [a[0]] * 4, [a[1]] * 4, fx=800, fy=800, cx=320, cy=240, threads=2)])),
}


def attack(arrays, how, go, stop, count):
    go.wait()
    while not stop.is_set():
        for a in arrays:
            if how == "nan":
                a[...] = np.nan
            else:
                a.resize((a.shape[0] // 2 + 1,) + a.shape[1:], refcheck=False)
        count.append(1)


@pytest.fixture
def long_switch_interval():
    """While the main thread holds the GIL the attacker waits (up to 0.25 s): it runs only once
    a call has released the GIL, after the call's argument checks and copies."""
    import sys
    before = sys.getswitchinterval()
    sys.setswitchinterval(0.25)
    yield
    sys.setswitchinterval(before)


@pytest.mark.parametrize("how", ["nan", "resize"])
@pytest.mark.parametrize("name", list(CALLS))
def test_another_thread_cannot_change_what_a_call_reads(name, how, long_switch_interval):
    make, run = CALLS[name]
    expected = run(make())
    # On a loaded machine the attacker may be scheduled only after a short call has ended:
    # fresh arrays and a fresh attacker until one attack fell inside a call.
    for attempt in range(20):
        arrays = make()
        go, stop, count = threading.Event(), threading.Event(), []
        attacker = threading.Thread(target=attack, args=(arrays, how, go, stop, count))
        attacker.start()
        try:
            go.set()
            got = run(arrays)
            attacked = len(count)    # read before this thread gives up the GIL again
        finally:
            stop.set()
            attacker.join()
        np.testing.assert_array_equal(got, expected)
        if attacked:
            break
    assert attacked > 0, "the attacker never ran during a call"
