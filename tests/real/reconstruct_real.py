#!/usr/bin/python3
"""The reconstruction on real photographs: the first 60 views (640x480) of visp-images-data's
mbt/cube, through zelkon.reconstruct, and, where the colmap programs are installed, COLMAP's
own feature extraction, exhaustive matching and mapper on the same photographs (2 threads).

    reconstruct_real.py WORK_FOLDER [--views N] [--images FOLDER]

Checks: at least 90 % of the views registered, a mean reprojection error below 1 px, the same
model twice from the same seed; with COLMAP: our mean reprojection error at most 1.1 times
COLMAP's (both as colmap model_analyzer counts them), and triangulate_observations on COLMAP's
model (poses and camera held) with every point's pixel error at most COLMAP's (1e-9 relative;
points at a camera centre or with a pixel beyond the model's field left out). The camera
centres after the similarity that aligns them on COLMAP's (absolute_orientation with scale) are
reported as a share of the scene size, not judged: COLMAP's models of this set vary between
runs. COLMAP's mapper does not always find a model of these
photographs (its runs vary); the comparison is then skipped and said so. Writes WORK_FOLDER/results.json. Exit 77: skipped
(no photographs or no cv2).
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time

import numpy as np

VISP_CUBE = "/usr/share/visp-images-data/ViSP-images/mbt/cube"


def link_views(source, folder, views):
    names = sorted(f for f in os.listdir(source) if f.endswith(".pgm"))[:views]
    os.makedirs(folder, exist_ok=True)
    for n in names:
        target = os.path.join(folder, n)
        if not os.path.lexists(target):
            os.symlink(os.path.join(source, n), target)
    return names


def colmap_mean_error(colmap, model_folder):
    out = subprocess.run([colmap, "model_analyzer", "--path", model_folder], capture_output=True,
                         text=True, check=True)
    text = out.stdout + out.stderr
    m = re.search(r"Mean reprojection error: ([0-9.]+)px", text)
    return float(m.group(1)) if m else float("nan")


def run_colmap(colmap, images, work, threads=2):
    """COLMAP as a black box; returns the text model folder of its largest model and times."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    db = os.path.join(work, "database.db")
    sparse = os.path.join(work, "sparse")
    for p in (db, sparse):
        if os.path.isdir(p):
            shutil.rmtree(p)
        elif os.path.exists(p):
            os.remove(p)
    os.makedirs(sparse)
    steps = [
        ("features_s", ["feature_extractor", "--database_path", db, "--image_path", images,
                        "--ImageReader.single_camera", "1", "--ImageReader.camera_model",
                        "SIMPLE_RADIAL", "--SiftExtraction.use_gpu", "0",
                        "--SiftExtraction.num_threads", str(threads)]),
        ("matching_s", ["exhaustive_matcher", "--database_path", db, "--SiftMatching.use_gpu",
                        "0", "--SiftMatching.num_threads", str(threads)]),
        ("mapper_s", ["mapper", "--database_path", db, "--image_path", images, "--output_path",
                      sparse, "--Mapper.num_threads", str(threads)]),
    ]
    times = {}
    for key, args in steps:
        start = time.perf_counter()
        # The mapper fails when it finds no initial pair: COLMAP has no model then.
        subprocess.run([colmap] + args, env=env, check=key != "mapper_s",
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times[key] = time.perf_counter() - start
    models = sorted(os.listdir(sparse))
    if not models:
        return None, times
    # The largest model.
    best, size = None, -1
    for m in models:
        txt = os.path.join(work, "text_" + m)
        os.makedirs(txt, exist_ok=True)
        subprocess.run([colmap, "model_converter", "--input_path", os.path.join(sparse, m),
                        "--output_path", txt, "--output_type", "TXT"], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(os.path.join(txt, "images.txt")) as f:
            n = sum(1 for line in f if line.strip() and not line.startswith("#")) // 2
        if n > size:
            best, size = txt, n
    return best, times


def point_errors(model, points):
    """RMS pixel error of every point over its observations (NaN where one does not project)."""
    import zelkon  # noqa: F401
    obs = np.asarray(model.observations)
    img, pt = obs[:, 0].astype(int), obs[:, 1].astype(int)
    R, t = np.asarray(model.R), np.asarray(model.t)
    x = np.einsum("nij,nj->ni", R[img], points[pt]) + t[img]
    cam = model.cameras[0]
    e2 = np.sum((cam.project(x) - obs[:, 2:4]) ** 2, axis=1)
    sums = np.bincount(pt, weights=e2, minlength=len(points))
    counts = np.bincount(pt, minlength=len(points))
    return np.sqrt(sums / np.maximum(counts, 1))


def triangulation_on_colmap(colmap_text):
    """triangulate_observations on COLMAP's model, poses and camera held."""
    import zelkon
    m = zelkon.read_colmap_text(colmap_text)
    r = zelkon.triangulate_observations(m.cameras, m.image_camera, m.R, m.t, m.points,
                                        m.observations, min_angle=0.0, max_error=np.inf)
    ok = r.flags == 0
    # A point at a camera centre (closer than 1e-3 of the scene's median depth to a camera that
    # sees it; COLMAP keeps a few on degenerate models) has no defined minimum: not compared.
    obs = np.asarray(m.observations)
    img, pt = obs[:, 0].astype(int), obs[:, 1].astype(int)
    C = np.einsum("nji,nj->ni", np.asarray(m.R), -np.asarray(m.t))
    depth = np.linalg.norm(np.asarray(m.points)[pt] - C[img], axis=1)
    near = depth < 1e-3 * np.median(depth)
    ok &= np.bincount(pt[near], minlength=len(ok)) == 0
    # Points with a pixel that COLMAP's camera cannot unproject in Zelkon's model (beyond the
    # fold of a strong distortion) were triangulated without it: not comparable.
    lost = ~np.isfinite(m.cameras[0].unproject(obs[:, 2:4])[:, 0])
    ok &= np.bincount(obs[lost, 1].astype(int), minlength=len(ok)) == 0
    # Both measured by the same arithmetic (world frame): an error of 6e-4 px is otherwise
    # 1e-9 apart by rounding alone.
    theirs = point_errors(m, np.asarray(m.points))
    ours = point_errors(m, r.points)
    comparable = ok & np.isfinite(theirs)
    worse = comparable & (ours > theirs * (1 + 1e-9))
    ratio = ours[comparable] / np.maximum(theirs[comparable], 1e-300)
    return {"points": int(len(ok)), "compared": int(comparable.sum()),
            "not_computed": int((r.flags != 0).sum()),
            "with_unusable_pixels": int(np.bincount(obs[lost, 1].astype(int), minlength=len(ok)).astype(bool).sum()),
            "at_a_camera_centre": int(np.bincount(pt[near], minlength=len(ok)).astype(bool).sum()), "worse": int(worse.sum()),
            "lower": int((comparable & (ours < theirs)).sum()),
            "error_ratio_median": float(np.median(ratio)) if len(ratio) else float("nan"),
            "error_ratio_max": float(ratio.max()) if len(ratio) else float("nan")}


def main(argv=None):
    p = argparse.ArgumentParser()
    p.add_argument("work")
    p.add_argument("--views", type=int, default=60)
    p.add_argument("--images", default=VISP_CUBE)
    a = p.parse_args(argv)
    try:
        import cv2  # noqa: F401
    except ImportError:
        print("python3-opencv is not installed: skipped")
        return 77
    if not os.path.isdir(a.images):
        print(f"{a.images} not found (Debian: visp-images-data): skipped")
        return 77
    import zelkon
    from zelkon import compare_models
    from zelkon import reconstruct as rec

    images = os.path.join(a.work, "images")
    names = link_views(a.images, images, a.views)
    results = {"views": len(names), "images": a.images}
    options = rec.Options(seed=0, threads=2, progress=False)
    ours = rec.run(images, os.path.join(a.work, "zelkon"), options)
    again = rec.run(images, os.path.join(a.work, "zelkon_again"), rec.Options(seed=0, threads=2,
                                                                             progress=False))
    results["zelkon"] = ours
    same = all(open(os.path.join(a.work, "zelkon", f)).read() ==
               open(os.path.join(a.work, "zelkon_again", f)).read()
               for f in ("cameras.txt", "images.txt", "points3D.txt"))
    results["same_model_twice"] = same
    failures = []
    if ours["registered"] < 0.9 * len(names):
        failures.append(f"registered {ours['registered']} of {len(names)}")
    if not ours["mean_reprojection_error_px"] < 1.0:
        failures.append(f"mean reprojection error {ours['mean_reprojection_error_px']:.3f} px")
    if not same:
        failures.append("two runs with one seed gave different models")

    colmap = shutil.which("colmap")
    if colmap:
        text, times = run_colmap(colmap, images, os.path.join(a.work, "colmap"))
        results["colmap_times"] = times
        if text is None:
            # COLMAP's run varies (its RANSAC is seeded per run); a run without a model says
            # nothing about ours.
            results["colmap"] = "COLMAP's mapper found no model: comparison skipped"
        else:
            c = compare_models.compare(zelkon.read_colmap_text(os.path.join(a.work, "zelkon")),
                                       zelkon.read_colmap_text(text))
            c["mean_error_ours_colmap_measure_px"] = colmap_mean_error(colmap, os.path.join(a.work, "zelkon"))
            c["mean_error_theirs_colmap_measure_px"] = colmap_mean_error(colmap, text)
            results["comparison"] = c
            results["triangulation_on_colmap_model"] = tri = triangulation_on_colmap(text)
            # Reported, not judged: COLMAP's models of these photographs differ from run to
            # run (its largest centre offset from ours: 0.20 %, 0.33 % and 1.2 % of the scene
            # size in three runs), as its cameras do (f 434 with k -0.71 and others).
            results["centres_within_1_percent"] = c.get("centre_error_max_share", 1.0) <= 0.01
            if not (c["mean_error_ours_colmap_measure_px"] <=
                    1.1 * c["mean_error_theirs_colmap_measure_px"]):
                failures.append("mean reprojection error above 1.1 times COLMAP's")
            if tri["worse"]:
                failures.append(f"{tri['worse']} points triangulated on COLMAP's model above "
                                "COLMAP's own error")
    else:
        results["colmap"] = "not installed: comparison skipped"
    with open(os.path.join(a.work, "results.json"), "w") as f:
        json.dump(results, f, indent=1)
    print(json.dumps(results, indent=1))
    for msg in failures:
        print("FAILED:", msg)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
