#include "triangulation/refinement.h"

#include "triangulation/view_geometry.h"

namespace Zelkon {
namespace refinement_detail {

bool damped_step(const double* H, const double* g, double lambda, double* d) {
  const double hmax = larger(H[0], larger(H[3], H[5]));
  if (!(hmax > 0)) return false;
  const double floor = 1e-12 * hmax;
  const double a00 = H[0] + lambda * larger(H[0], floor);
  const double a11 = H[3] + lambda * larger(H[3], floor);
  const double a22 = H[5] + lambda * larger(H[5], floor);
  // LDL^T of [[a00, H1, H2], [H1, a11, H4], [H2, H4, a22]].
  const double tiny = 1e-14;
  const double d0 = a00;
  if (!(d0 > tiny * a00) || !(d0 > 0)) return false;
  const double l10 = H[1] / d0, l20 = H[2] / d0;
  const double d1 = a11 - l10 * H[1];
  if (!(d1 > tiny * a11)) return false;
  const double l21 = (H[4] - l20 * H[1]) / d1;
  const double d2 = a22 - l20 * H[2] - l21 * l21 * d1;
  if (!(d2 > tiny * a22)) return false;
  // Solve L y = -g, D z = y, L^T d = z.
  const double y0 = -g[0];
  const double y1 = -g[1] - l10 * y0;
  const double y2 = -g[2] - l20 * y0 - l21 * y1;
  d[2] = y2 / d2;
  d[1] = y1 / d1 - l21 * d[2];
  d[0] = y0 / d0 - l10 * d[1] - l20 * d[2];
  return std::isfinite(d[0]) && std::isfinite(d[1]) && std::isfinite(d[2]);
}

}  // namespace refinement_detail
}  // namespace Zelkon
