"""Two reconstructions of the same photographs compared: registered images, mean reprojection
error, camera centres after the similarity that best maps one set onto the other
(absolute_orientation with scale), and rotations in that frame.

    python3 -m zelkon.compare_models OURS_FOLDER THEIRS_FOLDER   # COLMAP text models
"""
import json
import sys

import numpy as np

import zelkon


def mean_reprojection_error(model):
    """Mean over the observations of the pixel distance, as COLMAP's model_analyzer counts it."""
    obs = np.asarray(model.observations)
    if len(obs) == 0:
        return float("nan")
    img, pt = obs[:, 0].astype(int), obs[:, 1].astype(int)
    R, t = np.asarray(model.R), np.asarray(model.t)
    x = np.einsum("nij,nj->ni", R[img], np.asarray(model.points)[pt]) + t[img]
    cams = np.asarray(model.image_camera)[img]
    err = np.empty(len(obs))
    for c, camera in enumerate(model.cameras):
        sel = cams == c
        if sel.any():
            err[sel] = np.hypot(*(camera.project(x[sel]) - obs[sel, 2:4]).T)
    return float(err.mean())


def centres(model):
    return np.einsum("nji,nj->ni", np.asarray(model.R), -np.asarray(model.t))


def compare(ours, theirs):
    """ours, theirs: ColmapModel (read_colmap_text). The figures on the images both register."""
    a_names, b_names = list(ours.image_names), list(theirs.image_names)
    common = [n for n in a_names if n in set(b_names)]
    ia = [a_names.index(n) for n in common]
    ib = [b_names.index(n) for n in common]
    out = {
        "registered_ours": len(a_names), "registered_theirs": len(b_names),
        "common": len(common),
        "points_ours": len(ours.points), "points_theirs": len(theirs.points),
        "mean_error_ours_px": mean_reprojection_error(ours),
        "mean_error_theirs_px": mean_reprojection_error(theirs),
    }
    if len(common) < 3:
        return out
    Ca, Cb = centres(ours)[ia], centres(theirs)[ib]
    s = zelkon.absolute_orientation(Ca, Cb, with_scale=True)
    mapped = s.scale * Ca @ s.R.T + s.t
    size = float(np.max(np.linalg.norm(Cb - Cb.mean(axis=0), axis=1)) * 2)  # the centres' span
    # The scene size: the diagonal of the box that holds 96 % of their points (stray points
    # left out), or the centres' span when that is larger.
    P = np.asarray(theirs.points)
    lo, hi = np.percentile(P, [2, 98], axis=0) if len(P) else (np.zeros(3), np.zeros(3))
    scene = float(max(np.linalg.norm(hi - lo), size))
    d = np.linalg.norm(mapped - Cb, axis=1)
    # Rotations. Centres along a line leave the similarity's turn about it free (5.9 degrees
    # between the cube models' two fits), so the rotations are compared after the one global
    # rotation W that best maps our orientations onto theirs, R_i W^T ~ R'_i: the rotation
    # nearest to the sum of R'_i^T R_i (the chordal mean, as rotation-averaging work aligns).
    Ra0, Rb = np.asarray(ours.R)[ia], np.asarray(theirs.R)[ib]
    U, _, Vt = np.linalg.svd(np.einsum("nji,njk->ik", Rb, Ra0))
    W = U @ np.diag([1.0, 1.0, np.sign(np.linalg.det(U @ Vt))]) @ Vt
    Ra = Ra0 @ W.T
    cos = (np.einsum("nij,nij->n", Ra, Rb) - 1) / 2
    ang = np.degrees(np.arccos(np.clip(cos, -1, 1)))
    # Gauge-free: the turn between every two cameras, R_i R_j^T, against theirs.
    rel_a = np.einsum("nij,mkj->nmik", Ra0, Ra0)
    rel_b = np.einsum("nij,mkj->nmik", Rb, Rb)
    rel = np.degrees(np.arccos(np.clip((np.einsum("nmij,nmij->nm", rel_a, rel_b) - 1) / 2, -1, 1)))
    out.update({
        "relative_rotation_error_max_deg": float(rel.max()),
        "relative_rotation_error_median_deg": float(np.median(rel[np.triu_indices(len(ia), 1)])),
        "scene_size": scene,
        "centre_error_max_share": float(d.max() / scene),
        "centre_error_median_share": float(np.median(d) / scene),
        "centre_span": size,
        "centre_error_max_share_of_span": float(d.max() / size) if size > 0 else float("nan"),
        "rotation_error_max_deg": float(ang.max()),
        "rotation_error_median_deg": float(np.median(ang)),
    })
    return out


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    r = compare(zelkon.read_colmap_text(argv[0]), zelkon.read_colmap_text(argv[1]))
    print(json.dumps(r, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
