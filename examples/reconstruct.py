#!/usr/bin/python3
"""From photographs to a COLMAP model, step by step on zelkon.reconstruct's functions.

    python3 examples/reconstruct.py IMAGES_FOLDER OUTPUT_FOLDER
    python3 examples/reconstruct.py            # 20 photographs (every third of the first 60) of Debian's visp-images-data

The console entry zelkon-reconstruct runs the same steps (zelkon.reconstruct.run).
"""
import os
import sys
import tempfile
import time

import numpy as np

import zelkon
from zelkon import reconstruct as rec

VISP_CUBE = "/usr/share/visp-images-data/ViSP-images/mbt/cube"


def main(argv):
    if len(argv) == 2:
        images, output = argv
    elif not argv:
        if not os.path.isdir(VISP_CUBE):
            print("visp-images-data is not installed; nothing to reconstruct")
            return 77
        images = tempfile.mkdtemp(prefix="zelkon-example-")
        for k in range(0, 60, 3):
            name = f"image{k:04d}.pgm"
            os.symlink(os.path.join(VISP_CUBE, name), os.path.join(images, name))
        output = os.path.join(images, "model")
    else:
        print(__doc__, file=sys.stderr)
        return 2
    options = rec.Options(seed=0)
    names = rec.list_images(images)
    start = time.perf_counter()
    features = rec.extract_features(images, names, options)   # SIFT, RootSIFT
    matches = rec.match_all(features, options)                 # ratio test, mutual check
    camera = rec.default_camera(features, options)             # SIMPLE_RADIAL, f = 1.2 x side
    verified = rec.verify(features, matches, camera, options)  # fundamental, then relative pose
    model = rec.reconstruct(features, verified, options, camera)
    rec.write_model(model, output)                             # cameras.txt, images.txt, points3D.txt
    rec.plot_top(model, os.path.join(output, "top.png"))
    print(f"{int(model.registered.sum())} of {len(names)} images, {int(model.has_point.sum())} "
          f"points, {model.mean_error():.3f} px mean reprojection error, "
          f"{time.perf_counter() - start:.1f} s; camera {model.camera.model} "
          f"{np.round(model.camera.params, 4).tolist()}; model in {output}")
    back = zelkon.read_colmap_text(output)                     # the written model reads back
    assert len(back.image_names) == int(model.registered.sum())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
