#pragma once
// The steps of the closed-form absolute orientation over plain point arrays. ZPointSet and
// ZAbsOrien are built from them, and the three-point pose recovery calls them on stack
// arrays, so both paths give the same numbers without allocating.

#include <cstddef>
#include <vector>

#include "zelkon/point.h"
#include "zelkon/vec.h"

namespace Zelkon {
namespace detail {

// s += sum of p[0..n-1], coordinate by coordinate, in double precision (the widened floats
// are exact; only the additions round). Independent partial sums, added at the end, keep the
// pass free of a serial chain of additions.
void add_point_sums(const Point3<float>* p, std::size_t n, double s[3]);
// s = k c in double precision: the sum of k points whose mean is c (zero when k is 0).
void weighted_sums(const Point3<float>& c, std::size_t k, double s[3]);
// The mean s / count narrowed to single precision; (0, 0, 0) when count is 0.
Point3<float> mean_of_sums(const double s[3], std::size_t count);
// The mean of k points of mean c followed by p[0..n-1]: (k c + sum p) / (k + n), summed in
// double precision and narrowed (c alone when n is 0; the sum of p alone when k is 0).
Point3<float> running_centroid(Point3<float> c, std::size_t k, const Point3<float>* p,
                               std::size_t n);
// p[i] = p[i] - c in single precision.
void centre_points(Point3<float>* p, std::size_t n, const Point3<float>& c);

// The pair sums of the centred pairs (a[i], b[i]): S[j][k] = sum a_j b_k, and sum |b|^2.
void horn_sums(const Point3<float>* a, const Point3<float>* b, std::size_t n, double S[3][3],
               double* bb);
// Horn's symmetric 4x4 matrix from the pair sums.
void horn_matrix_from_sums(const double S[3][3], double M[4][4]);
// sum |b|^2 / sum b.(R a), the latter from the pair sums (sum_jk R_jk S_kj).
double horn_scale_from_sums(const double S[3][3], double bb, const double R[3][3]);
// Horn's symmetric 4x4 matrix of the centred pairs (a[i], b[i]).
void horn_matrix(const Point3<float>* a, const Point3<float>* b, std::size_t n,
                 double M[4][4]);
// The same for double-precision vectors (used as given, not centred).
void horn_matrix(const Vec3* a, const Vec3* b, std::size_t n, double M[4][4]);
// Unit eigenvector of M for its largest real eigenvalue (the first one when none exceeds 0).
// False, writing nothing, when M is not finite or the solver returns no real eigenvalue.
// A finite symmetric M whose largest eigenvalue is positive and clearly separated takes the
// closed form of symmetric4_top_eigenvector; every other M goes to the general eigen-solver
// (horn_quaternion_general), whose tie rule and NaN message thus stay as they were.
bool horn_quaternion(const double M[4][4], double q[4]);
// The described route: dgeev_driver, then the largest real eigenvalue, the earlier one on
// ties, the first eigenvector when none exceeds 0.
bool horn_quaternion_general(const double M[4][4], double q[4]);
// The unit eigenvector of the largest eigenvalue of a symmetric 4x4 M in closed form
// (Newton on the characteristic quartic from an upper bound, then a column of the adjugate
// of M - lambda I), its first component non-negative. False, writing nothing, when M is not
// finite and symmetric, or when the largest eigenvalue is not positive or lies within about
// 1e-6 |M| of the next one; the result then is the general solver's to give.
bool symmetric4_top_eigenvector(const double M[4][4], double v[4]);
// The rotation v -> q v q* of a unit quaternion (w, x, y, z).
void quaternion_rotation(const double q[4], double R[3][3]);
// sum(b.b) / sum(b.(R a)) over the centred pairs.
double horn_scale(const Point3<float>* a, const Point3<float>* b, std::size_t n,
                  const double R[3][3]);
// T = ct - s R cs.
void horn_translation(const Point3<float>& cs, const Point3<float>& ct, double s,
                      const double R[3][3], double T[3]);
// residuals = b[i] - s R a[i] (cleared first); returns the sum of their squared lengths.
double horn_residuals(const Point3<float>* a, const Point3<float>* b, std::size_t n,
                      double s, const double R[3][3], std::vector<Vec3>& residuals);

}  // namespace detail
}  // namespace Zelkon
