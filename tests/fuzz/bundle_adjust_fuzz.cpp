// bundle_adjust on a small valid scene spoilt by the fuzzer: indices, values (NaN, infinities,
// huge and tiny numbers), sizes, camera models and options. A refusal leaves the problem
// unchanged bit for bit with a message; a success leaves finite values, rotations, the fixed
// images untouched and a final cost no higher than the initial one. Nothing is printed.
#include <zelkon/bundle_adjustment.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tests/support/bundle_scene.h"

using namespace Zelkon;
using namespace Zelkon::fuzz;

namespace {

// The size of standard error when it is a file (as scripts/fuzz makes it), else 0: a call that
// prints to it (Ceres' logging, say) makes it grow.
long long stderr_size() {
  // Descriptor 2 is standard error. When it is a terminal or a pipe the result is 0 both before
  // and after the call, so the printing check then passes whatever was written.
  struct stat st;
  return fstat(2, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : 0;
}

// An empty vector may give a null data(), which memcmp must not receive even for zero bytes, so n
// == 0 is answered first.
bool same_bytes(const void* a, const void* b, std::size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

// Values are compared as bytes, not with ==, because the fuzzer plants NaN, which never equals
// itself; this also tells -0 from 0. The sizes must match first, since the later comparisons use
// a's sizes to read b.
bool same(const BundleProblem& a, const BundleProblem& b) {
  if (a.cameras.size() != b.cameras.size() || a.poses.size() != b.poses.size() ||
      a.points.size() != b.points.size() || a.observations.size() != b.observations.size() ||
      a.image_camera != b.image_camera)
    return false;
  for (std::size_t c = 0; c < a.cameras.size(); c++)
    if (!same_bytes(&a.cameras[c], &b.cameras[c], sizeof(CameraModel))) return false;
  return same_bytes(a.poses.data(), b.poses.data(), sizeof(CameraPose) * a.poses.size()) &&
         same_bytes(a.points.data(), b.points.data(), sizeof(double) * a.points.size()) &&
         same_bytes(a.observations.data(), b.observations.data(),
                    sizeof(BundleObservation) * a.observations.size());
}

BundleProblem base_scene() {
  bundle_scene::SceneOptions s;
  s.images = 4;
  s.points = 12;
  s.cameras = {CameraModel::pinhole(800, 800, 600, 450), CameraModel::simple_radial(780, 600, 450, -0.05)};
  BundleProblem p = bundle_scene::make_scene(s);
  bundle_scene::perturb(p, 2);
  return p;
}

// Parameters not replaced by the fuzzer keep the defaults by position, so their meaning shifts
// with the type: with one focal length, 800, 800, 600, 450 read as f, cx, cy and a first
// coefficient of 450. The count passed on may also disagree with the type.
CameraModel some_camera(FuzzInput& in) {
  const CameraModelType type = static_cast<CameraModelType>(in.in_range(0, 7));
  double params[CameraModel::kMaxParameters] = {800, 800, 600, 450};
  const int count = CameraModel::parameter_count(type);
  for (int k = 0; k < count; k++)
    if (in.flag()) params[k] = in.any_double();
  return CameraModel(type, params, in.flag() ? count : in.in_range(0, 12));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once and copied for each input, so the edits of one run cannot reach the next.
  static const BundleProblem base = base_scene();
  FuzzInput in(data, size);
  BundleProblem p = base;
  BundleOptions o;
  // The order of these reads decides what each input byte means; moving one changes what saved
  // inputs test.
  o.max_iterations = in.in_range(0, 4);
  o.threads = in.in_range(0, 2);
  o.loss = static_cast<BundleOptions::Loss>(in.in_range(0, 3));
  o.loss_scale = in.flag() ? in.any_double() : 1.0;
  o.refine_focal = in.flag();
  o.refine_principal_point = in.flag();
  o.refine_distortion = in.flag();
  o.fix_scale = in.flag();
  o.function_tolerance = in.flag() ? in.any_double() : 1e-6;
  const int fixed = in.in_range(0, 2);
  // The scene has images 0 to 3, so -1 and 4 are out of range; the same image may also come up
  // twice.
  for (int k = 0; k < fixed; k++) o.fixed_images.push_back(in.in_range(-1, 4));
  const int edits = in.in_range(0, 6);
  // Edits add up, so a later one sees the sizes an earlier one left. Observations and image_camera
  // can become empty and are tested before indexing; points only grow, and the four poses and two
  // cameras keep their number.
  for (int e = 0; e < edits; e++) {
    switch (in.in_range(0, 9)) {
      case 0: if (!p.observations.empty()) p.observations[in.in_range(0, static_cast<int>(p.observations.size()) - 1)].image = in.in_range(-2, 5); break;
      case 1: if (!p.observations.empty()) p.observations[in.in_range(0, static_cast<int>(p.observations.size()) - 1)].point = in.in_range(-2, 13); break;
      case 2: if (!p.observations.empty()) p.observations[in.in_range(0, static_cast<int>(p.observations.size()) - 1)].u = in.any_double(); break;
      case 3: p.points[in.in_range(0, static_cast<int>(p.points.size()) - 1)] = in.any_double(); break;
      // R is addressed as nine consecutive doubles by rows, so index 5 is R[1][2].
      case 4: (&p.poses[in.in_range(0, 3)].R[0][0])[in.in_range(0, 8)] = in.any_double(); break;
      case 5: p.poses[in.in_range(0, 3)].t[in.in_range(0, 2)] = in.any_double(); break;
      case 6: p.cameras[in.in_range(0, 1)] = some_camera(in); break;
      case 7: if (!p.image_camera.empty()) p.image_camera[in.in_range(0, static_cast<int>(p.image_camera.size()) - 1)] = in.in_range(-1, 2); break;
      case 8: p.observations.resize(in.in_range(0, static_cast<int>(p.observations.size()))); break;
      // One extra double leaves a point incomplete; three such edits add a whole one.
      case 9: if (in.flag()) p.points.push_back(1.0); else if (!p.image_camera.empty()) p.image_camera.pop_back(); break;
    }
  }
  // Taken after the edits, because bundle_adjust works on p in place and must be compared with
  // what it was given.
  const BundleProblem before = p;
  const long long printed = stderr_size();
  const BundleResult r = bundle_adjust(p, o);
  FUZZ_CHECK(stderr_size() == printed, "bundle_adjust printed to standard error");
  FUZZ_CHECK(r.message != nullptr, "null message");
  if (!r.success) {
    FUZZ_CHECK(*r.message != '\0', "a refusal without a message");
    FUZZ_CHECK(same(p, before), "refused (%s) but the problem changed", r.message);
    return 0;
  }
  FUZZ_CHECK(std::isfinite(r.final_cost) && std::isfinite(r.final_rms), "non-finite cost");
  // The slack is relative: an initial cost of 100 allows a rise of 1e-10, and one of 0 allows
  // none.
  FUZZ_CHECK(r.final_cost <= r.initial_cost * (1 + 1e-12), "cost rose: %g -> %g", r.initial_cost, r.final_cost);
  FUZZ_CHECK(all_finite(p.points.data(), static_cast<int>(p.points.size())), "non-finite point");
  for (std::size_t i = 0; i < p.poses.size(); i++) {
    FUZZ_CHECK(all_finite(&p.poses[i].R[0][0], 9) && all_finite(p.poses[i].t, 3), "non-finite pose");
    bool fixed_image = false;
    // An entry of -1 or 4 matches no pose here.
    for (int f : o.fixed_images) fixed_image = fixed_image || f == static_cast<int>(i);
    if (fixed_image)
      FUZZ_CHECK(std::memcmp(&p.poses[i], &before.poses[i], sizeof(CameraPose)) == 0, "a fixed image moved");
  }
  for (const CameraModel& c : p.cameras) FUZZ_CHECK(c.valid(), "an invalid camera came out");
  return 0;
}
