#pragma once
// The small valid reconstruction that the bundle-layer fuzz targets spoil, and a camera model
// of any type with fuzzed parameters and parameter count.
#include <zelkon/bundle_adjustment.h>

#include "fuzz/fuzz_input.h"
#include "tests/support/bundle_scene.h"

namespace Zelkon::fuzz {

// Four images (PINHOLE and SIMPLE_RADIAL), twelve points; perturbed when `perturb_seed` > 0.
inline BundleProblem bundle_fuzz_scene(unsigned perturb_seed) {
  bundle_scene::SceneOptions s;
  s.images = 4;
  s.points = 12;
  s.cameras = {CameraModel::pinhole(800, 800, 600, 450), CameraModel::simple_radial(780, 600, 450, -0.05)};
  BundleProblem p = bundle_scene::make_scene(s);
  if (perturb_seed > 0) bundle_scene::perturb(p, perturb_seed);
  return p;
}

inline CameraModel fuzzed_camera(FuzzInput& in) {
  const CameraModelType type = static_cast<CameraModelType>(in.in_range(0, 7));
  double params[CameraModel::kMaxParameters] = {800, 800, 600, 450};
  const int count = CameraModel::parameter_count(type);
  for (int k = 0; k < count; k++)
    if (in.flag()) params[k] = in.any_double();
  return CameraModel(type, params, in.flag() ? count : in.in_range(0, 12));
}

}  // namespace Zelkon::fuzz
