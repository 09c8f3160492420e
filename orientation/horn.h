#pragma once
// The steps of the closed-form absolute orientation over plain point arrays. ZPointSet and
// ZAbsOrien are built from them, and the three-point pose recovery calls them on stack
// arrays, so both paths give the same numbers without allocating.

#include <cstddef>
#include <vector>

#include "zelkon/point.h"
#include "zelkon/vec.h"

namespace Zelkon {

// Running mean after adding p[0..n-1] to a mean c of k points, step by step in single
// precision: c += (p - c) / (k + 1).
Point3<float> running_centroid(Point3<float> c, std::size_t k, const Point3<float>* p,
                               std::size_t n);
// p[i] = p[i] - c in single precision.
void centre_points(Point3<float>* p, std::size_t n, const Point3<float>& c);

// Horn's symmetric 4x4 matrix of the centred pairs (a[i], b[i]).
void horn_matrix(const Point3<float>* a, const Point3<float>* b, std::size_t n,
                 double M[4][4]);
// The same for double-precision vectors (used as given, not centred).
void horn_matrix(const Vec3* a, const Vec3* b, std::size_t n, double M[4][4]);
// Unit eigenvector of M for its largest real eigenvalue (the first one when none exceeds 0).
// False, writing nothing, when M is not finite or the solver returns no real eigenvalue.
bool horn_quaternion(const double M[4][4], double q[4]);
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

}  // namespace Zelkon
