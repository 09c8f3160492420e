// estimate_homography on random matches (see projective_fuzz_scene.h). Properties: nothing
// printed; refused input gives success false, a message, empty flags and no sample; otherwise
// n flags; a reported homography is finite, its flags count inlier_count and every flagged
// match lies within max_error (transfer error); the rms is finite and at most max_error; the
// same input and seed repeat the result. Anything: no crash, no hang.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "fuzz/projective_fuzz_scene.h"
#include "relative/projective.h"

using namespace Zelkon;
using namespace Zelkon::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const ProjectiveScene s = make_projective_scene(in, true);
  const HomographyResult r = estimate_homography(s.n, s.p1.data(), s.p2.data(), s.options);
  check_projective_result(s, r, &r.H[0][0], 4, detail::transfer_squared);
  const HomographyResult again = estimate_homography(s.n, s.p1.data(), s.p2.data(), s.options);
  FUZZ_CHECK(again.success == r.success && again.inliers == r.inliers &&
                 std::memcmp(again.H, r.H, sizeof r.H) == 0,
             "the same seed gave another result");
  return 0;
}
