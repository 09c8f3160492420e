// estimate_fundamental on random matches (see projective_fuzz_scene.h). Properties: nothing
// printed; refused input gives success false, a message, empty flags and no sample; otherwise
// n flags; a reported matrix is finite, of Frobenius norm 1 and rank 2 (to rounding), its
// flags count inlier_count and every flagged match lies within max_error (Sampson error); the
// rms is finite and at most max_error; the same input and seed repeat the result. Anything: no
// crash, no hang.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "fuzz/projective_fuzz_scene.h"
#include "relative/projective.h"

using namespace Zelkon;
using namespace Zelkon::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const ProjectiveScene s = make_projective_scene(in, false);
  const FundamentalResult r = estimate_fundamental(s.n, s.p1.data(), s.p2.data(), s.options);
  check_projective_result(s, r, &r.F[0][0], 7, detail::fundamental_sampson_squared);
  if (r.success) {
    const double* F = &r.F[0][0];
    double norm = 0.0;
    for (int i = 0; i < 9; ++i) norm += F[i] * F[i];
    FUZZ_CHECK(std::fabs(norm - 1.0) < 1e-9, "|F|^2 = %g", norm);
    const double det = F[0] * (F[4] * F[8] - F[5] * F[7]) - F[1] * (F[3] * F[8] - F[5] * F[6]) +
                       F[2] * (F[3] * F[7] - F[4] * F[6]);
    FUZZ_CHECK(std::fabs(det) < 1e-9, "det F = %g", det);
  }
  const FundamentalResult again = estimate_fundamental(s.n, s.p1.data(), s.p2.data(), s.options);
  FUZZ_CHECK(again.success == r.success && again.inliers == r.inliers &&
                 std::memcmp(again.F, r.F, sizeof r.F) == 0,
             "the same seed gave another result");
  return 0;
}
