// Rotation vectors: any finite rvec gives an orthonormal R whose rvec (angle in [0, pi])
// gives R back; a non-finite rvec, or any bits as a matrix, is refused with NaN or read
// without crash or undefined behaviour.
#include <cmath>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "zelkon/rotation_vector.h"

using namespace Zelkon;
using namespace Zelkon::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  if (in.flag()) {
    double r[3], R[3][3];
    for (double& x : r) x = in.any_double();
    const bool finite = all_finite(r, 3);
    FUZZ_CHECK(rotation_from_rvec(r, R) == finite, "finite rvec refused, or NaN accepted");
    if (!finite) return 0;
    double back[3], R2[3][3];
    FUZZ_CHECK(rvec_from_rotation(R, back), "the R of (%.17g, %.17g, %.17g) is refused", r[0],
               r[1], r[2]);
    const double angle = std::sqrt(back[0] * back[0] + back[1] * back[1] + back[2] * back[2]);
    FUZZ_CHECK(angle <= M_PI + 1e-15, "angle %.17g", angle);
    FUZZ_CHECK(rotation_from_rvec(back, R2), "rvec_from_rotation gave a non-finite rvec");
    const double err = max_abs_diff(&R[0][0], &R2[0][0], 9);
    FUZZ_CHECK(err <= 2e-15, "R -> rvec -> R off by %g for (%.17g, %.17g, %.17g)", err, r[0],
               r[1], r[2]);
  } else {
    double R[3][3], rvec[3];
    for (int i = 0; i < 9; i++) (&R[0][0])[i] = in.any_double();
    if (rvec_from_rotation(R, rvec))
      FUZZ_CHECK(all_finite(rvec, 3), "an accepted matrix gave a non-finite rvec");
    else
      FUZZ_CHECK(std::isnan(rvec[0]) && std::isnan(rvec[1]) && std::isnan(rvec[2]), "no NaN");
  }
  return 0;
}
