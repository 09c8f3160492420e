#include "triangulation/linear_system.h"

#include <cmath>

#include "triangulation/view_geometry.h"

namespace Zelkon {
namespace detail {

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
  double* row = rows_[rows_count_++];
  row[0] = a[0];
  row[1] = a[1];
  row[2] = a[2];
  row[3] = b;
  if (scale_ != 0)
    for (int c = 0; c < 4; c++) row[c] = std::ldexp(row[c], scale_);
  if (rows_count_ == kRows) reduce();
}

void LinearLeastSquares::add_view(Vec3 direction, const double* R, const double* t) {
  double A[6], b[2];
  direction_rows(direction, R, t, A, b);
  add_row(A, b[0]);
  add_row(A + 3, b[1]);
}

void LinearLeastSquares::reduce() {
  const int m = rows_count_;
  // Products of entries of A must neither overflow nor vanish: when A's largest entry lies
  // beyond 2^+-400, every row, b included, is scaled by one power of two (exactly, and the
  // solution does not change), and so are the rows still to come.
  double a_max = 0;
  for (int i = 0; i < m; i++)
    for (int c = 0; c < 3; c++) a_max = larger(a_max, std::fabs(rows_[i][c]));
  int e = 0;
  std::frexp(a_max, &e);
  if (a_max > 0 && (e > 400 || e < -400)) {
    for (int i = 0; i < m; i++)
      for (int c = 0; c < 4; c++) rows_[i][c] = std::ldexp(rows_[i][c], -e);
    scale_ -= e;
  }
  for (int j = 0; j < 3 && j < m; j++) {
    // The reflection I - 2 v v^T / (v^T v) that takes column j below row j - 1 to
    // (alpha, 0, ..., 0), with v = x - alpha e and alpha = -sign(x0) |x|.
    double big = 0;
    for (int i = j; i < m; i++) big = larger(big, std::fabs(rows_[i][j]));
    if (big == 0) continue;
    double norm;
    if (big > 1e150 || big < 1e-150) {
      double s = 0;
      for (int i = j; i < m; i++) s += (rows_[i][j] / big) * (rows_[i][j] / big);
      norm = big * std::sqrt(s);
    } else {
      double s = 0;
      for (int i = j; i < m; i++) s += rows_[i][j] * rows_[i][j];
      norm = std::sqrt(s);
    }
    const double x0 = rows_[j][j];
    const double alpha = x0 >= 0 ? -norm : norm;
    const double v0 = x0 - alpha;
    // v^T v = 2 |x| (|x| + |x0|); the product is formed as v0 * (-alpha) * 2 to stay in range.
    const double half_vtv = -alpha * v0;
    for (int c = j + 1; c < 4; c++) {
      double s = v0 * rows_[j][c];
      for (int i = j + 1; i < m; i++) s += rows_[i][j] * rows_[i][c];
      const double f = s / half_vtv;
      rows_[j][c] -= f * v0;
      for (int i = j + 1; i < m; i++) rows_[i][c] -= f * rows_[i][j];
    }
    rows_[j][j] = alpha;
    for (int i = j + 1; i < m; i++) rows_[i][j] = 0;
  }
  // Rows below the third hold only residuals now.
  kept_ = m < 3 ? m : 3;
  rows_count_ = kept_;
}

void LinearLeastSquares::solve(double* X) {
  if (rows_count_ > kept_ || kept_ < 3) reduce();
  for (int i = rows_count_; i < 3; i++)
    for (int c = 0; c < 4; c++) rows_[i][c] = 0;
  X[2] = rows_[2][3] / rows_[2][2];
  X[1] = (rows_[1][3] - rows_[1][2] * X[2]) / rows_[1][1];
  X[0] = (rows_[0][3] - rows_[0][1] * X[1] - rows_[0][2] * X[2]) / rows_[0][0];
}

}  // namespace detail
}  // namespace Zelkon
