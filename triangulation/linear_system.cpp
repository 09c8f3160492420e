#include "triangulation/linear_system.h"

#include <cmath>

namespace Zelkon {

namespace {

// sqrt(a^2 + b^2) without overflow or underflow; the plain form where the squares are safe.
inline double norm2(double a, double b) {
  const double m = std::fmax(std::fabs(a), std::fabs(b));
  if (m > 1e150 || m < 1e-150) return std::hypot(a, b);
  return std::sqrt(a * a + b * b);
}

}  // namespace

void direction_rows(Vec3 direction, const double* R, const double* t, double* A, double* b) {
  const double dx = direction.x, dy = direction.y, dz = direction.z;
  for (int j = 0; j < 3; j++) {
    A[j] = dz * R[j] - dx * R[6 + j];
    A[3 + j] = dz * R[3 + j] - dy * R[6 + j];
  }
  b[0] = t[2] * dx - t[0] * dz;
  b[1] = t[2] * dy - t[1] * dz;
}

void LinearLeastSquares::add_row(const double* a, double b) {
  double row[4] = {a[0], a[1], a[2], b};
  // The first three rows are rotated against the rows already kept; each new row ends up
  // as row rows_ of the factor with zeros left of its diagonal. Later rows are rotated to
  // zero entirely (their last entry is a residual, which is not kept).
  const int keep = rows_ < 3 ? rows_ : 3;
  for (int j = 0; j < keep; j++) {
    const double x = R_[j][j], y = row[j];
    if (y == 0) continue;
    const double r = norm2(x, y);
    const double c = x / r, s = y / r;
    R_[j][j] = r;
    row[j] = 0;
    for (int c2 = j + 1; c2 < 4; c2++) {
      const double u = R_[j][c2], v = row[c2];
      R_[j][c2] = c * u + s * v;
      row[c2] = c * v - s * u;
    }
  }
  if (rows_ < 3) {
    for (int c2 = 0; c2 < 4; c2++) R_[rows_][c2] = row[c2];
    rows_++;
  }
}

void LinearLeastSquares::add_view(Vec3 direction, const double* R, const double* t) {
  double A[6], b[2];
  direction_rows(direction, R, t, A, b);
  add_row(A, b[0]);
  add_row(A + 3, b[1]);
}

void LinearLeastSquares::solve(double* X) const {
  X[2] = R_[2][3] / R_[2][2];
  X[1] = (R_[1][3] - R_[1][2] * X[2]) / R_[1][1];
  X[0] = (R_[0][3] - R_[0][1] * X[1] - R_[0][2] * X[2]) / R_[0][0];
}

}  // namespace Zelkon
