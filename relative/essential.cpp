#include "relative/essential.h"

#include <cmath>

namespace Zelkon {
namespace detail {

bool essential_motions(const double E_in[3][3], CameraPose motions[4]) {
  // Scaled to the Frobenius norm sqrt(2) of [t]x R with |t| = 1.
  double norm2 = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) norm2 += E_in[i][j] * E_in[i][j];
  if (!(norm2 > 0.0) || !std::isfinite(norm2)) return false;
  const double s = std::sqrt(2.0 / norm2);
  double col[3][3];  // col[j] = column j of the scaled E
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) col[j][i] = s * E_in[i][j];
  // t is orthogonal to every column (t^T [t]x = 0): the largest cross product of two columns.
  double c[3][3];
  cross3(col[0], col[1], c[2]);
  cross3(col[1], col[2], c[0]);
  cross3(col[2], col[0], c[1]);
  int best = 0;
  double n2[3];
  for (int k = 0; k < 3; ++k) {
    n2[k] = dot3(c[k], c[k]);
    if (n2[k] > n2[best]) best = k;
  }
  if (!(n2[best] > 0.0)) return false;
  const double inv = 1.0 / std::sqrt(n2[best]);
  const double t[3] = {c[best][0] * inv, c[best][1] * inv, c[best][2] * inv};
  // Column j of R is u_j + alpha_j t with u_j = E_j x t its part across t, and alpha_j =
  // t . r_j = t . (E_k x E_l) for (j, k, l) cyclic; the second rotation has -u_j.
  double alpha[3];
  for (int j = 0; j < 3; ++j) alpha[j] = dot3(t, c[j]);
  double u[3][3];
  for (int j = 0; j < 3; ++j) cross3(col[j], t, u[j]);
  for (int m = 0; m < 4; ++m) {
    const double su = m < 2 ? 1.0 : -1.0;
    const double st = (m % 2 == 0) ? 1.0 : -1.0;
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) motions[m].R[i][j] = su * u[j][i] + alpha[j] * t[i];
    for (int i = 0; i < 3; ++i) motions[m].t[i] = st * t[i];
  }
  return true;
}

void nearest_rotation(double M[3][3]) {
  // Newton's iteration for the polar factor in its inverse-free form, R <- R (3 I - R^T R) / 2,
  // quadratic near an orthonormal matrix; two steps reach rounding from the
  // essential matrices of the five-point solver.
  for (int it = 0; it < 2; ++it) {
    double G[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        G[i][j] = M[0][i] * M[0][j] + M[1][i] * M[1][j] + M[2][i] * M[2][j];
    double N[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double v = 0.0;
        for (int k = 0; k < 3; ++k) v += M[i][k] * ((k == j ? 3.0 : 0.0) - G[k][j]);
        N[i][j] = 0.5 * v;
      }
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) M[i][j] = N[i][j];
  }
}

}  // namespace detail
}  // namespace Zelkon
