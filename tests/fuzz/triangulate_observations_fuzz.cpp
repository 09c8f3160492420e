// triangulate_observations on a small valid scene spoilt by the fuzzer: indices, values (NaN,
// infinities, huge and tiny numbers), sizes, camera models and options. A refusal leaves the
// problem unchanged bit for bit with a message; a success keeps poses, cameras and
// observations, writes only Ok points (finite, with a finite error within max_error per
// observation's RMS), leaves every other point bit for bit, counts each flag once and gives
// the same bits on two threads.
#include <zelkon/triangulate_observations.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/bundle_fuzz_scene.h"

using namespace Zelkon;
using namespace Zelkon::fuzz;

namespace {

// The n == 0 test comes first because an empty vector's data() may be null, which memcmp must not
// be given. Comparing bytes lets an unchanged NaN count as equal, and tells 0.0 from -0.0.
bool same_bytes(const void* a, const void* b, std::size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first call and kept const; each input edits its own copy, so no edit carries over
  // to the next run.
  static const BundleProblem base = bundle_fuzz_scene(0);
  FuzzInput in(data, size);
  BundleProblem p = base;
  TriangulateObservationsOptions o;
  o.threads = in.in_range(0, 2);
  if (in.flag()) o.min_angle = in.any_double();
  if (in.flag()) o.max_error = in.any_double();
  o.min_observations = in.in_range(0, 5);
  o.refine = in.flag();
  const int edits = in.in_range(0, 6);
  for (int e = 0; e < edits; e++) {
    // Read again on every pass, since cases 8 and 10 change the number of observations. Case 8 can
    // leave none, and then the edits that pick an observation are skipped rather than drawing from
    // the range 0 to -1.
    const int m = static_cast<int>(p.observations.size());
    switch (in.in_range(0, 10)) {
      case 0: if (m) p.observations[in.in_range(0, m - 1)].image = in.in_range(-2, 5); break;
      case 1: if (m) p.observations[in.in_range(0, m - 1)].point = in.in_range(-2, 13); break;
      case 2: if (m) p.observations[in.in_range(0, m - 1)].u = in.any_double(); break;
      case 3: p.points[in.in_range(0, static_cast<int>(p.points.size()) - 1)] = in.any_double(); break;
      case 4: (&p.poses[in.in_range(0, 3)].R[0][0])[in.in_range(0, 8)] = in.any_double(); break;
      case 5: p.poses[in.in_range(0, 3)].t[in.in_range(0, 2)] = in.any_double(); break;
      case 6: p.cameras[in.in_range(0, 1)] = fuzzed_camera(in); break;
      case 7: if (!p.image_camera.empty()) p.image_camera[in.in_range(0, static_cast<int>(p.image_camera.size()) - 1)] = in.in_range(-1, 2); break;
      case 8: p.observations.resize(in.in_range(0, m)); break;
      // Points are stored as three doubles each, so one extra value breaks the grouping: 30
      // doubles become 31. The other branch leaves image_camera one entry short.
      case 9: if (in.flag()) p.points.push_back(1.0); else if (!p.image_camera.empty()) p.image_camera.pop_back(); break;
      case 10: if (m) p.observations.push_back(p.observations[in.in_range(0, m - 1)]); break;
    }
  }
  // Taken after the edits and before the call: it is both the reference for what may change and
  // the untouched input of the second run.
  const BundleProblem before = p;
  const TriangulateObservationsResult r = triangulate_observations(p, o);
  FUZZ_CHECK(r.message != nullptr, "null message");
  FUZZ_CHECK(same_bytes(p.poses.data(), before.poses.data(), sizeof(CameraPose) * p.poses.size()) &&
                 same_bytes(p.observations.data(), before.observations.data(),
                            sizeof(BundleObservation) * p.observations.size()) &&
                 p.image_camera == before.image_camera && p.points.size() == before.points.size(),
             "the problem's poses, observations or sizes changed");
  if (!r.success) {
    FUZZ_CHECK(*r.message != '\0', "a refusal without a message");
    // The sizes were compared above, so one length serves both arrays.
    FUZZ_CHECK(same_bytes(p.points.data(), before.points.data(), sizeof(double) * p.points.size()),
               "refused (%s) but a point changed", r.message);
    FUZZ_CHECK(r.flags.empty() && r.errors.empty(), "refused with per-point results");
    return 0;
  }
  const std::size_t n = p.points.size() / 3;
  FUZZ_CHECK(r.flags.size() == n && r.errors.size() == n, "per-point sizes");
  int counted[5] = {0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < n; i++) {
    const int f = static_cast<int>(r.flags[i]);
    // The range check must precede the increment, because f indexes the five entries of counted.
    FUZZ_CHECK(f >= 0 && f <= 4, "unknown flag %d", f);
    counted[f]++;
    if (r.flags[i] == TriangulationFlag::Ok) {
      FUZZ_CHECK(all_finite(&p.points[3 * i], 3), "an Ok point is not finite");
      // A NaN max_error makes this comparison false, so with such a limit no point may be flagged
      // Ok.
      FUZZ_CHECK(std::isfinite(r.errors[i]) && r.errors[i] <= o.max_error, "an Ok point's error %g",
                 r.errors[i]);
    } else {
      // The edits may have put a NaN in this point, so it is compared as bytes, not with ==.
      FUZZ_CHECK(same_bytes(&p.points[3 * i], &before.points[3 * i], 3 * sizeof(double)),
                 "a flagged point was written");
    }
  }
  // Each point adds one to a single entry, so matching all five also makes the reported counts sum
  // to n.
  FUZZ_CHECK(counted[0] == r.ok && counted[1] == r.too_few_observations &&
                 counted[2] == r.small_angle && counted[3] == r.behind_camera &&
                 counted[4] == r.large_error,
             "the counts do not match the flags");
  // Two threads: the same bits.
  BundleProblem q = before;
  // Starts from the snapshot, as p already holds the first run's points. Only the thread count
  // differs; when o.threads was already 2, this checks that a repeated run agrees.
  TriangulateObservationsOptions o2 = o;
  o2.threads = 2;
  const TriangulateObservationsResult r2 = triangulate_observations(q, o2);
  FUZZ_CHECK(r2.success && r2.flags == r.flags &&
                 same_bytes(q.points.data(), p.points.data(), sizeof(double) * p.points.size()),
             "two threads gave another result");
  return 0;
}
