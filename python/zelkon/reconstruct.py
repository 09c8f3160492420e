"""Incremental structure from motion on Zelkon's calls: photographs in, a COLMAP text model out.

    zelkon-reconstruct IMAGES_FOLDER OUTPUT_FOLDER [--camera SIMPLE_RADIAL] [--focal F]

The steps, each a call of the library where one exists:
  features      SIFT (cv2), RootSIFT descriptors, keypoints sorted so that runs repeat;
  matching      every pair, nearest neighbours with the ratio test and the mutual check (cv2);
  verification  estimate_fundamental (no calibration needed), then estimate_relative_pose through
                the camera on its inliers; matches that do not move between two photographs (a
                watermark, a background that stays while the object moves) are dropped;
  tracks        matches joined into tracks (union-find); a track seen twice in one image is cut
                there;
  initialise    the pair with the most relative-pose inliers among those whose rays meet at a
                useful angle, triangulated (triangulate_observations) and adjusted
                (bundle_adjust);
  register      the image that sees the most triangulated points next: estimate_absolute_pose,
                then triangulate_observations on the tracks it completes, a local bundle_adjust
                of it and its neighbours, the observations re-judged;
  adjust        a global bundle_adjust with refine_focal and refine_distortion whenever the model
                has grown by a share, and at the end; points re-triangulated after it.
Outputs: cameras.txt, images.txt, points3D.txt (COLMAP's text model, write_colmap_text), top.png
(cameras and points seen from above), summary.json (counts and timings). The same photographs
and seed give the same model.
"""
import argparse
import json
import os
import sys
import time

import numpy as np

import zelkon

IMAGE_SUFFIXES = (".png", ".jpg", ".jpeg", ".pgm", ".ppm", ".bmp", ".tif", ".tiff")
FLAG_OK = 0


class Options:
    """Every threshold of the pipeline, in pixels or degrees."""

    def __init__(self, **kw):
        self.camera = "SIMPLE_RADIAL"
        self.focal = None            # pixels; None: 1.2 times the larger image side
        self.camera_params = None    # every parameter of the model (Zelkon's pixels), or None
        self.fixed_intrinsics = False  # True: the camera is held in every adjustment
        self.sift_contrast = 0.02    # cv2's contrastThreshold
        self.max_features = 8000
        self.ratio = 0.8
        self.static_px = 1.0         # matches that move less are dropped
        self.verify_px = 2.0         # Sampson error of the fundamental and essential matrices
        self.min_matches = 15        # verified matches for a pair to count
        self.init_min_angle = 4.0    # degrees: median triangulation angle of the first pair
        self.register_px = 4.0       # estimate_absolute_pose's max_error
        self.min_register = 15       # inliers to register an image
        self.max_error = 4.0         # reprojection error beyond which an observation is dropped
        self.min_angle = 1.5         # degrees: smallest triangulation angle of a point
        self.local_images = 8        # neighbours adjusted with each new image
        self.global_growth = 1.25    # a global adjustment when the model has grown by this
        self.min_images_intrinsics = 10  # registered images before the camera is refined
        self.threads = 0             # 0: every core (OpenCV's features and matching, triangulation)
        self.seed = 0
        self.progress = None         # None: when standard error is a terminal
        for k, v in kw.items():
            if not hasattr(self, k):
                raise TypeError(f"unknown option {k}")
            setattr(self, k, v)


def _bar(options, iterable=None, total=None, desc=""):
    show = options.progress if options.progress is not None else sys.stderr.isatty()
    if show:
        try:
            from tqdm import tqdm
            return tqdm(iterable, total=total, desc=desc, leave=False, file=sys.stderr)
        except ImportError:
            pass
    return _NoBar(iterable)


class _NoBar:
    def __init__(self, iterable):
        self.iterable = iterable

    def __iter__(self):
        return iter(self.iterable)

    def update(self, n=1):
        pass

    def close(self):
        pass

    def set_postfix_str(self, s):
        pass


def list_images(folder):
    names = sorted(f for f in os.listdir(folder) if f.lower().endswith(IMAGE_SUFFIXES))
    if len(names) < 2:
        raise ValueError(f"{folder}: fewer than two photographs")
    return names


# ---- Features and matches ------------------------------------------------------------------

def extract_features(folder, names, options):
    """Per image: keypoints (N, 2) in Zelkon's pixels (top-left centre at 0, 0), RootSIFT
    descriptors (N, 128) float32, and the image size."""
    import cv2
    sift = cv2.SIFT_create(nfeatures=options.max_features, contrastThreshold=options.sift_contrast)
    out = []
    for name in _bar(options, names, desc="features"):
        image = cv2.imread(os.path.join(folder, name), cv2.IMREAD_GRAYSCALE)
        if image is None:
            raise ValueError(f"{name}: not an image cv2 can read")
        kps, desc = sift.detectAndCompute(image, None)
        if desc is None:
            kps, desc = [], np.zeros((0, 128), np.float32)
        xy = np.array([k.pt for k in kps], dtype=np.float64).reshape(-1, 2)
        # A fixed order whatever order the detector's threads gave.
        key = np.lexsort((np.array([k.angle for k in kps]), np.array([k.size for k in kps]),
                          xy[:, 1], xy[:, 0])) if len(kps) else np.zeros(0, int)
        xy, desc = xy[key], desc[key].astype(np.float32)
        desc /= np.maximum(desc.sum(axis=1, keepdims=True), 1e-12)  # RootSIFT
        desc = np.sqrt(desc)
        out.append({"name": name, "xy": xy, "desc": desc,
                    "width": image.shape[1], "height": image.shape[0]})
    return out


def match_all(features, options):
    """Pairs (i, j) -> (k, 2) keypoint indices: ratio test both ways and the mutual check."""
    import cv2
    matcher = cv2.BFMatcher(cv2.NORM_L2)
    n = len(features)
    pairs = [(i, j) for i in range(n) for j in range(i + 1, n)]
    matches = {}
    for i, j in _bar(options, pairs, desc="matching"):
        a, b = features[i]["desc"], features[j]["desc"]
        if len(a) < 2 or len(b) < 2:
            continue
        ab = _ratio_matches(matcher.knnMatch(a, b, k=2), options.ratio, len(a))
        ba = _ratio_matches(matcher.knnMatch(b, a, k=2), options.ratio, len(b))
        keep = np.flatnonzero((ab >= 0) & (ba[np.maximum(ab, 0)] == np.arange(len(a))))
        if len(keep) >= options.min_matches:
            matches[(i, j)] = np.column_stack([keep, ab[keep]])
    return matches


def _ratio_matches(knn, ratio, n):
    best = np.full(n, -1, dtype=np.int64)
    for m in knn:
        if len(m) == 2 and m[0].distance < ratio * m[1].distance:
            best[m[0].queryIdx] = m[0].trainIdx
    return best


def verify(features, matches, camera, options):
    """Pairs -> verified matches, with the relative pose where it is calibrated."""
    verified = {}
    for (i, j), m in _bar(options, list(matches.items()), desc="verification"):
        p1 = features[i]["xy"][m[:, 0]]
        p2 = features[j]["xy"][m[:, 1]]
        moving = np.hypot(*(p1 - p2).T) >= options.static_px
        m, p1, p2 = m[moving], p1[moving], p2[moving]
        if len(m) < options.min_matches:
            continue
        seed = options.seed * 1000003 + i * 1009 + j
        F = zelkon.estimate_fundamental(p1, p2, max_error=options.verify_px, seed=seed)
        if not F.success or F.inlier_count < options.min_matches:
            continue
        m, p1, p2 = m[F.inliers], p1[F.inliers], p2[F.inliers]
        E = zelkon.estimate_relative_pose(p1, p2, camera1=camera, max_error=options.verify_px,
                                          seed=seed)
        entry = {"matches": m, "pose": None}
        if E.success and E.inlier_count >= options.min_matches:
            entry["pose"] = (E.R, E.t, E.inliers)
        verified[(i, j)] = entry
    return verified


def build_tracks(features, verified):
    """Tracks as flat observation arrays (image, keypoint, track), from the verified matches."""
    offsets = np.cumsum([0] + [len(f["xy"]) for f in features])
    parent = np.arange(offsets[-1])

    def find(a):
        root = a
        while parent[root] != root:
            root = parent[root]
        while parent[a] != root:
            parent[a], a = root, parent[a]
        return root

    for (i, j), entry in sorted(verified.items()):
        for a, b in entry["matches"]:
            ra, rb = find(offsets[i] + a), find(offsets[j] + b)
            if ra != rb:
                parent[max(ra, rb)] = min(ra, rb)
    roots = np.array([find(k) for k in range(offsets[-1])])
    image = np.repeat(np.arange(len(features)), np.diff(offsets))
    keypoint = np.arange(offsets[-1]) - offsets[image]
    # Tracks of one keypoint are no tracks; a track seen twice in one image loses that image.
    _, inverse, counts = np.unique(roots, return_inverse=True, return_counts=True)
    keep = counts[inverse] >= 2
    pair_key = roots * len(features) + image
    _, pinv, pcount = np.unique(pair_key, return_inverse=True, return_counts=True)
    keep &= pcount[pinv] == 1
    roots, image, keypoint = roots[keep], image[keep], keypoint[keep]
    _, track = np.unique(roots, return_inverse=True)
    order = np.lexsort((image, track))
    return image[order], keypoint[order], track[order]


# ---- The model -------------------------------------------------------------------------------

class Model:
    """Poses of the registered images, points of the triangulated tracks, and which
    observations of them are in use."""

    def __init__(self, features, tracks, camera, options):
        self.features, self.options = features, options
        self.camera = camera
        self.ob_image, self.ob_kp, self.ob_track = tracks
        self.ob_uv = np.array([features[i]["xy"][k] for i, k in zip(self.ob_image, self.ob_kp)]
                              ).reshape(-1, 2)
        n, T = len(features), int(self.ob_track.max()) + 1 if len(self.ob_track) else 0
        self.registered = np.zeros(n, bool)
        self.order = []                      # registration order (the first two: the gauge)
        self.R = np.tile(np.eye(3), (n, 1, 1))
        self.t = np.zeros((n, 3))
        self.has_point = np.zeros(T, bool)
        self.xyz = np.zeros((T, 3))
        self.active = np.zeros(len(self.ob_image), bool)
        self.failed = np.zeros(n, int)

    # Observations of tracks with points, in registered images: their reprojection errors.
    def errors(self, mask):
        err = np.full(len(mask), np.inf)
        idx = np.flatnonzero(mask)
        if len(idx) == 0:
            return err
        img, tr = self.ob_image[idx], self.ob_track[idx]
        x = np.einsum("nij,nj->ni", self.R[img], self.xyz[tr]) + self.t[img]
        front = x[:, 2] > 0
        uv = np.full((len(idx), 2), np.inf)
        if front.any():
            uv[front] = self.camera.project(x[front])
        e = np.hypot(*(uv - self.ob_uv[idx]).T)
        err[idx] = np.where(np.isfinite(e), e, np.inf)
        return err

    def usable(self):
        return self.registered[self.ob_image] & self.has_point[self.ob_track]

    def refresh(self):
        """Every observation of a point in a registered image is used while its error is
        within max_error; points left with fewer than two, or too small an angle, go."""
        cand = self.usable()
        self.active = cand & (self.errors(cand) <= self.options.max_error)
        counts = np.bincount(self.ob_track[self.active], minlength=len(self.has_point))
        self.has_point &= counts >= 2
        self.active &= self.has_point[self.ob_track]

    def problem(self, images, tracks, fixed=()):
        """bundle_adjust / triangulate_observations arrays over `images` (problem order) and
        the active observations of `tracks` (and of the images outside `images` that see them,
        when they are listed in `fixed`)."""
        images = list(images) + [i for i in fixed if i not in images]
        slot = np.full(len(self.registered), -1)
        slot[images] = np.arange(len(images))
        tslot = np.full(len(self.has_point), -1)
        tslot[tracks] = np.arange(len(tracks))
        return images, slot, tslot

    def observation_rows(self, mask, slot, tslot):
        idx = np.flatnonzero(mask & (slot[self.ob_image] >= 0) & (tslot[self.ob_track] >= 0))
        return idx, np.column_stack([slot[self.ob_image[idx]], tslot[self.ob_track[idx]],
                                     self.ob_uv[idx]]).astype(np.float64)

    def triangulate(self, tracks):
        """Points for `tracks` from their observations in registered images; an observation
        beyond max_error is dropped and its track tried again (twice)."""
        o = self.options
        tracks = np.asarray(tracks, dtype=np.int64)
        use = self.registered[self.ob_image]
        images = np.flatnonzero(self.registered)
        for _ in range(3):
            if len(tracks) == 0:
                return
            _, slot, tslot = self.problem(images, tracks)
            idx, rows = self.observation_rows(use, slot, tslot)
            r = zelkon.triangulate_observations(
                [self.camera], np.zeros(len(images), int), self.R[images], self.t[images],
                np.zeros((len(tracks), 3)), rows, threads=o.threads, max_error=np.inf,
                min_angle=np.radians(o.min_angle))
            ok = r.flags == FLAG_OK
            self.xyz[tracks[ok]] = r.points[ok]
            self.has_point[tracks[ok]] = True
            # Per observation errors at the points; the worst beyond max_error goes.
            err = self.errors(np.isin(np.arange(len(self.ob_image)), idx) &
                              self.has_point[self.ob_track])
            bad = idx[err[idx] > o.max_error]
            use = use.copy()
            use[bad] = False
            retry = np.unique(self.ob_track[bad])
            self.has_point[retry] = False
            tracks = retry
        self.refresh()

    def adjust(self, free, *, refine_camera, loss):
        """bundle_adjust of the images in `free` and the points they see; the other registered
        images that see those points are held."""
        o = self.options
        free = [i for i in self.order if i in set(free)]
        use = self.active
        in_free = np.isin(self.ob_image, free)
        tracks = np.unique(self.ob_track[use & in_free])
        if len(tracks) == 0:
            return None
        seeing = np.unique(self.ob_image[use & np.isin(self.ob_track, tracks)])
        fixed = [i for i in self.order if i in set(seeing) and i not in set(free)]
        images, slot, tslot = self.problem(free, tracks, fixed)
        idx, rows = self.observation_rows(use, slot, tslot)
        kw = {}
        if fixed:
            kw["fixed_images"] = list(range(len(free), len(images)))
        r = zelkon.bundle_adjust(
            [self.camera], np.zeros(len(images), int), self.R[images], self.t[images],
            self.xyz[tracks], rows, loss=loss, loss_scale=1.0, refine_focal=refine_camera,
            refine_distortion=refine_camera and self.camera.model != "PINHOLE",
            # One thread: Ceres' multi-threaded Schur elimination sums in an order that varies
            # between runs (problems of 50,000 observations and more), and the model must repeat.
            threads=1, max_iterations=50 if refine_camera else 25, **kw)
        self.R[images], self.t[images] = r.R, r.t
        self.xyz[tracks] = r.points
        self.camera = r.cameras[0]
        return r

    def register(self, i):
        o = self.options
        mine = (self.ob_image == i) & self.has_point[self.ob_track]
        idx = np.flatnonzero(mine)
        if len(idx) < o.min_register:
            return False
        r = zelkon.estimate_absolute_pose(self.xyz[self.ob_track[idx]], self.ob_uv[idx],
                                          camera=self.camera, max_error=o.register_px,
                                          seed=o.seed * 7919 + i)
        if not r.success or r.inlier_count < o.min_register:
            return False
        self.R[i], self.t[i] = r.R, r.t
        self.registered[i] = True
        self.order.append(i)
        return True

    def neighbours(self, i, k):
        """The k registered images that share the most points with image i."""
        mine = np.unique(self.ob_track[self.active & (self.ob_image == i)])
        shared = self.active & np.isin(self.ob_track, mine) & (self.ob_image != i)
        counts = np.bincount(self.ob_image[shared], minlength=len(self.registered))
        best = [j for j in np.argsort(-counts, kind="stable") if counts[j] > 0][:k]
        return best

    def open_tracks(self, image=None):
        """Tracks without a point that at least two registered images see (and `image`)."""
        seen = self.registered[self.ob_image] & ~self.has_point[self.ob_track]
        counts = np.bincount(self.ob_track[seen], minlength=len(self.has_point))
        open_ = counts >= 2
        if image is not None:
            mine = np.zeros(len(open_), bool)
            mine[self.ob_track[seen & (self.ob_image == image)]] = True
            open_ &= mine
        return np.flatnonzero(open_)

    def mean_error(self):
        e = self.errors(self.active)[self.active]
        return float(e.mean()) if len(e) else float("nan")


def default_camera(features, options):
    if options.camera_params is not None:
        return zelkon.Camera(options.camera, [float(v) for v in options.camera_params])
    w, h = features[0]["width"], features[0]["height"]
    f = options.focal or 1.2 * max(w, h)
    cx, cy = (w - 1) / 2.0, (h - 1) / 2.0
    params = {"PINHOLE": [f, f, cx, cy], "SIMPLE_RADIAL": [f, cx, cy, 0.0],
              "OPENCV": [f, f, cx, cy, 0.0, 0.0, 0.0, 0.0]}
    if options.camera not in params:
        raise ValueError(f"--camera must be one of {', '.join(params)}, got {options.camera}")
    return zelkon.Camera(options.camera, params[options.camera])


def _median_angle(model, i, j, R, t, inliers, m):
    """Median triangulation angle (degrees) of a pair's inliers, camera i at the origin."""
    feats = model.features
    p1 = feats[i]["xy"][m[inliers, 0]]
    p2 = feats[j]["xy"][m[inliers, 1]]
    obs = np.vstack([np.column_stack([np.zeros(len(p1)), np.arange(len(p1)), p1]),
                     np.column_stack([np.ones(len(p2)), np.arange(len(p2)), p2])])
    r = zelkon.triangulate_observations([model.camera], [0, 0], np.stack([np.eye(3), R]),
                                        np.stack([np.zeros(3), t]), np.zeros((len(p1), 3)), obs,
                                        min_angle=0.0, max_error=model.options.max_error)
    ok = r.flags == FLAG_OK
    if ok.sum() < model.options.min_matches:
        return 0.0, int(ok.sum())
    X = r.points[ok]
    C2 = -R.T @ t
    a, b = X, X - C2
    cos = np.sum(a * b, axis=1) / (np.linalg.norm(a, axis=1) * np.linalg.norm(b, axis=1))
    return float(np.degrees(np.median(np.arccos(np.clip(cos, -1, 1))))), int(ok.sum())


def initialise(model, verified):
    """The pair with the most inliers that triangulate at a median angle of init_min_angle
    (halved while none does, down to an eighth)."""
    o = model.options
    cands = sorted(((int(e["pose"][2].sum()), p) for p, e in verified.items()
                    if e["pose"] is not None), key=lambda c: (-c[0], c[1]))
    scored = []
    for count, (i, j) in _bar(o, cands, desc="initial pair"):
        R, t, inl = verified[(i, j)]["pose"]
        angle, good = _median_angle(model, i, j, R, t, inl, verified[(i, j)]["matches"])
        scored.append((good, angle, (i, j, R, t)))
    best = None
    for share in (1, 0.5, 0.25, 0.125):
        least = o.init_min_angle * share
        ok = [(good * min(angle, 2 * least), c[:2], c) for good, angle, c in scored
              if angle >= least and good >= o.min_register * 2]
        if ok:
            best = max(ok, key=lambda s: (s[0], tuple(-v for v in s[1])))[2]
            break
    if best is None:
        raise RuntimeError("no pair of photographs to start from (too few matches or too "
                           "small a baseline)")
    i, j, R, t = best
    model.R[i], model.t[i] = np.eye(3), np.zeros(3)
    model.R[j], model.t[j] = R, t
    model.registered[[i, j]] = True
    model.order += [i, j]
    model.triangulate(model.open_tracks())
    model.adjust([i, j], refine_camera=False, loss="cauchy")
    model.refresh()
    return i, j


def reconstruct(features, verified, options, camera):
    """The incremental loop on verified matches; returns the model and the steps' times."""
    tracks = build_tracks(features, verified)
    model = Model(features, tracks, camera, options)
    initialise(model, verified)
    n = len(features)
    last_global = model.registered.sum()
    bar = _bar(options, total=n, desc="registration")
    bar.update(2)
    retried = False
    while True:
        # Candidates: unregistered images by the triangulated points they see.
        seen = model.has_point[model.ob_track] & ~model.registered[model.ob_image]
        counts = np.bincount(model.ob_image[seen], minlength=n)
        order = [i for i in np.argsort(-counts, kind="stable")
                 if not model.registered[i] and counts[i] >= options.min_register
                 and model.failed[i] < 3]
        done = False
        for i in order:
            if model.register(i):
                done = True
                break
            model.failed[i] += 1
        if not done:
            if retried or not model.failed.any():
                break
            # Images refused so far get another chance on the globally adjusted model.
            global_adjust(model)
            last_global = model.registered.sum()
            model.failed[:] = 0
            retried = True
            continue
        retried = False
        bar.update(1)
        model.refresh()
        model.triangulate(model.open_tracks(i))
        model.adjust([i] + model.neighbours(i, options.local_images), refine_camera=False,
                     loss="cauchy")
        model.refresh()
        if model.registered.sum() >= options.global_growth * last_global:
            global_adjust(model)
            last_global = model.registered.sum()
    bar.close()
    global_adjust(model)
    model.triangulate(model.open_tracks())
    global_adjust(model)
    return model


def global_adjust(model):
    o = model.options
    # The intrinsics only once enough images constrain them (with a few, the focal length and
    # distortion trade against the depths and wander off).
    refine = not o.fixed_intrinsics and len(model.order) >= o.min_images_intrinsics
    model.adjust(model.order, refine_camera=refine, loss="cauchy")
    model.refresh()
    model.adjust(model.order, refine_camera=refine, loss=None)
    model.refresh()


# ---- Outputs ---------------------------------------------------------------------------------

def write_model(model, folder):
    images = model.order
    tracks = np.flatnonzero(model.has_point)
    _, slot, tslot = model.problem(images, tracks)
    _, rows = model.observation_rows(model.active, slot, tslot)
    rows = rows[np.lexsort((rows[:, 1], rows[:, 0]))]
    f0 = model.features[0]
    m = zelkon.ColmapModel([model.camera], np.zeros(len(images), int), model.R[images],
                           model.t[images], model.xyz[tracks], rows,
                           image_names=[model.features[i]["name"] for i in images],
                           camera_widths=[f0["width"]], camera_heights=[f0["height"]])
    os.makedirs(folder, exist_ok=True)
    zelkon.write_colmap_text(folder, m)


def plot_top(model, path, title=""):
    """Points and camera centres seen from above: "up" is the mean of the cameras' image-up
    directions (photographs are mostly taken level), the view's x axis the main spread of the
    centres across it."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    images = model.order
    R = model.R[images]
    C = np.einsum("nji,nj->ni", R, -model.t[images])
    X = model.xyz[model.has_point]
    up = -R[:, 1, :].mean(axis=0)
    up /= np.linalg.norm(up)
    flat = (C - C.mean(axis=0)) - np.outer((C - C.mean(axis=0)) @ up, up)
    if len(C) >= 2 and np.linalg.norm(flat) > 0:
        ax0 = np.linalg.svd(flat)[2][0]
    else:
        ax0 = np.cross(up, [1.0, 0.0, 0.0]) if abs(up[0]) < 0.9 else np.cross(up, [0.0, 1.0, 0.0])
    ax0 = ax0 - (ax0 @ up) * up
    ax0 /= np.linalg.norm(ax0)
    axes = np.vstack([ax0, np.cross(up, ax0)])
    centre = np.median(C, axis=0)
    c2, x2 = (C - centre) @ axes.T, (X - centre) @ axes.T
    view = R[:, 2, :] @ axes.T  # each camera's axis, seen from above
    fig, ax = plt.subplots(figsize=(6, 6), dpi=100)
    ax.scatter(x2[:, 0], x2[:, 1], s=1, c="0.35", label=f"{len(X)} points")
    ax.scatter(c2[:, 0], c2[:, 1], s=10, c="tab:red", label=f"{len(C)} cameras")
    span = np.vstack([c2, np.percentile(x2, [1, 99], axis=0)]) if len(x2) else c2
    lo, hi = span.min(axis=0), span.max(axis=0)
    size = float((hi - lo).max()) or 1.0
    ax.quiver(c2[:, 0], c2[:, 1], view[:, 0], view[:, 1], color="tab:red", width=0.002,
              scale=1.0 / (0.03 * size), scale_units="xy", angles="xy")
    pad = 0.08 * size
    ax.set_xlim(lo[0] - pad, hi[0] + pad)
    ax.set_ylim(lo[1] - pad, hi[1] + pad)
    ax.set_aspect("equal")
    ax.legend(loc="upper right", fontsize=8)
    ax.set_title(title or "cameras and points from above", fontsize=9)
    ax.set_xticks([])
    ax.set_yticks([])
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def run(images_folder, output_folder, options=None):
    """The whole pipeline; returns the summary it writes to OUTPUT/summary.json."""
    options = options or Options()
    names = list_images(images_folder)
    if options.threads > 0:
        import cv2
        cv2.setNumThreads(options.threads)
    times = {}
    start = time.perf_counter()
    features = extract_features(images_folder, names, options)
    times["features_s"] = time.perf_counter() - start
    mark = time.perf_counter()
    matches = match_all(features, options)
    times["matching_s"] = time.perf_counter() - mark
    mark = time.perf_counter()
    camera = default_camera(features, options)
    verified = verify(features, matches, camera, options)
    times["verification_s"] = time.perf_counter() - mark
    mark = time.perf_counter()
    model = reconstruct(features, verified, options, camera)
    times["mapping_s"] = time.perf_counter() - mark
    times["geometry_s"] = times["verification_s"] + times["mapping_s"]
    os.makedirs(output_folder, exist_ok=True)
    write_model(model, output_folder)
    summary = {
        "images": len(names), "registered": int(model.registered.sum()),
        "points": int(model.has_point.sum()), "observations": int(model.active.sum()),
        "mean_reprojection_error_px": model.mean_error(),
        "camera": {"model": model.camera.model, "params": [float(v) for v in model.camera.params]},
        "verified_pairs": len(verified), **{k: round(v, 3) for k, v in times.items()},
    }
    plot_top(model, os.path.join(output_folder, "top.png"),
             f"{summary['registered']} of {len(names)} images, {summary['points']} points, "
             f"{summary['mean_reprojection_error_px']:.2f} px")
    with open(os.path.join(output_folder, "summary.json"), "w") as f:
        json.dump(summary, f, indent=1)
    return summary


def main(argv=None):
    p = argparse.ArgumentParser(prog="zelkon-reconstruct", description=__doc__.split("\n")[0])
    p.add_argument("images", metavar="IMAGES_FOLDER")
    p.add_argument("output", metavar="OUTPUT_FOLDER")
    p.add_argument("--camera", default="SIMPLE_RADIAL", choices=["OPENCV", "SIMPLE_RADIAL", "PINHOLE"])
    p.add_argument("--focal", type=float, default=None,
                   help="focal length in pixels to start from (default 1.2 x the larger side)")
    p.add_argument("--camera-params", default=None,
                   help="every parameter of the camera model, comma-separated, in Zelkon's pixels "
                        "(top-left pixel centre at 0, 0), e.g. fx,fy,cx,cy for PINHOLE")
    p.add_argument("--fixed-intrinsics", action="store_true",
                   help="hold the camera in every adjustment (a calibrated camera)")
    p.add_argument("--seed", type=int, default=0)
    p.add_argument("--threads", type=int, default=0, help="0 (default): every core")
    p.add_argument("--progress", action="store_true", default=None,
                   help="progress bars even when standard error is not a terminal")
    a = p.parse_args(argv)
    params = None if a.camera_params is None else [float(v) for v in a.camera_params.split(",")]
    options = Options(camera=a.camera, focal=a.focal, seed=a.seed, threads=a.threads,
                      progress=a.progress, camera_params=params,
                      fixed_intrinsics=a.fixed_intrinsics)
    try:
        s = run(a.images, a.output, options)
    except (ValueError, RuntimeError) as e:
        print(f"zelkon-reconstruct: {e}", file=sys.stderr)
        return 1
    print(f"{s['registered']} of {s['images']} images, {s['points']} points, "
          f"{s['mean_reprojection_error_px']:.3f} px mean reprojection error; features "
          f"{s['features_s']:.1f} s, matching {s['matching_s']:.1f} s, geometry "
          f"{s['geometry_s']:.1f} s; model in {a.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
