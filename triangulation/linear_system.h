#pragma once
// The linear least-squares system of a triangulation, two rows per view, solved by an
// orthogonal factorisation that takes the rows one at a time.

#include "zelkon/vec.h"

namespace Zelkon {
namespace detail {

// Rows dz*r0 - dx*r2 and dz*r1 - dy*r2 of R (into A, 2x3) with right-hand sides
// t[2]*dx - t[0]*dz and t[2]*dy - t[1]*dz: R*X + t is parallel to the direction in the x-z
// and y-z planes. For a pinhole view with normalised observation (x, y) the direction is
// (x, y, 1), which gives exactly the rows r0 - x*r2, r1 - y*r2 and t[2]*x - t[0],
// t[2]*y - t[1].
void direction_rows(Vec3 direction, const double* R, const double* t, double* A, double* b);

// The direction (x, y, 1) whose rows are those of a normalised observation.
inline Vec3 pinhole_direction(Vec2 observation) {
  return vec3_make(observation.x, observation.y, 1.0);
}

// The least-squares solution of A X = b for an m x 3 system given row by row. The rows are
// gathered in blocks and each block, below the triangular factor of the rows before it, is
// reduced by Householder reflections, so the solution is that of a QR factorisation of A, as
// LAPACK's least-squares drivers compute it for a system of full rank, to rounding; no
// storage grows with m. A system of lower rank leaves a zero or tiny diagonal in the factor,
// and the solution is then infinite, NaN or huge, as the complete orthogonal factorisation
// gives with no rank threshold.
class LinearLeastSquares {
 public:
  void add_row(const double* a, double b);
  void add_view(Vec3 direction, const double* R, const double* t);
  // X = the solution by back substitution.
  void solve(double* X);

 private:
  static const int kRows = 12;
  void reduce();

  // [A | b]: the triangular factor (rows 0 to kept_ - 1) and the rows added since (up to
  // rows_ - 1).
  double rows_[kRows][4];
  int kept_ = 0;
  int rows_count_ = 0;
  int scale_ = 0;  // the power of two applied to every row
};

}  // namespace detail
}  // namespace Zelkon
