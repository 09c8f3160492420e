// Absolute orientation: similarity transform between two point sets.
#include "zelkon/abs_orien.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <utility>

#include "orientation/horn.h"

namespace Zelkon {

// Until a fit succeeds, the members describe the identity transform.
ZAbsOrien::ZAbsOrien(bool withScale)
    : withScale(withScale),
      scale(1.0),
      rotation{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      translation{0, 0, 0},
      quaternion{1, 0, 0, 0},
      source(false),
      target(false),
      M{},
      residualSum(0),
      rms(0) {}

bool ZAbsOrien::DoAbsOrien(ZPointSet first, ZPointSet second) {
  const std::size_t n = first.points.size();
  if (n == 0 || n != second.points.size()) return false;
  // The sums below assume centred points, while CalTranslation still needs each set's centroid.
  if (!first.centred) first.Centralize();
  if (!second.centred) second.Centralize();

  // Everything that can fail happens before any member changes.
  // One pass gives Horn's matrix and the sums of the scale.
  double S[3][3], bb, m[4][4], q[4], R[3][3];
  detail::horn_sums(first.points.data(), second.points.data(), n, S, &bb);
  detail::horn_matrix_from_sums(S, m);
  if (!detail::horn_quaternion(m, q)) return false;
  detail::quaternion_rotation(q, R);
  // A set whose points all coincide (after centring, all zero) fixes no scale: 0 / 0.
  const double s = withScale ? detail::horn_scale_from_sums(S, bb, R) : 1.0;
  // Without scale s is exactly 1 and passes; NaN or infinity from the sums is refused here.
  if (!std::isfinite(s)) return false;

  // The locals are moved from here on; the two calls below read only members, so these must all be
  // set first.
  source = std::move(first);
  target = std::move(second);
  std::memcpy(M, m, sizeof M);
  std::memcpy(quaternion, q, sizeof quaternion);
  std::memcpy(rotation, R, sizeof rotation);
  scale = s;
  CalTranslation();
  Residual();
  return true;
}

// First of the single steps, which work on the stored sets. Points pair by index up to the shorter
// set: with 5 and 3 points, the first 3 count.
void ZAbsOrien::GenerateM() {
  detail::horn_matrix(source.points.data(), target.points.data(),
                      std::min(source.points.size(), target.points.size()), M);
}

// Needs M from GenerateM. The local q keeps quaternion and rotation unchanged on failure.
bool ZAbsOrien::CalRotation() {
  double q[4];
  if (!detail::horn_quaternion(M, q)) return false;
  std::memcpy(quaternion, q, sizeof quaternion);
  detail::quaternion_rotation(quaternion, rotation);
  return true;
}

// Reads rotation, so CalRotation comes first; withScale is not consulted.
void ZAbsOrien::CalScale() {
  scale = detail::horn_scale(source.points.data(), target.points.data(),
                             std::min(source.points.size(), target.points.size()), rotation);
}

// Depends on the current scale and rotation, so it must be rerun when either changes.
void ZAbsOrien::CalTranslation() {
  detail::horn_translation(source.centroid, target.centroid, scale, rotation, translation);
}

// Works on the stored points without translation, so it may run before CalTranslation.
double ZAbsOrien::Residual() {
  const std::size_t n = std::min(source.points.size(), target.points.size());
  residualSum = detail::horn_residuals(source.points.data(), target.points.data(), n, scale,
                                       rotation, residuals);
  // The divisor is n - 1: 5 pairs with a sum of 4 give sqrt(4 / 4) = 1.
  rms = std::sqrt(residualSum / (static_cast<double>(n) - 1.0));
  return rms;
}

// Writes six lines: scale, three rotation rows, translation, and the rms last stored by Residual,
// which is not recomputed.
void ZAbsOrien::Dump(std::ostream& os) const {
  os << scale << std::endl;
  for (const auto& row : rotation) {
    for (double v : row) os << v << " ";
    os << std::endl;
  }
  for (double v : translation) os << v << " ";
  os << std::endl;
  os << rms << std::endl;
}

}  // namespace Zelkon
