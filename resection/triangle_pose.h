#pragma once
// The pose that carries one triangle onto another: three world points and the same three
// points in camera coordinates to a rotation (and translation). The closed form of absolute
// orientation for three pairs: both centred triangles are planar, so the least-squares
// rotation turns the one plane onto the other (normals aligned) and then, within the plane,
// by the angle that best fits the corners (Horn's coplanar case). For congruent triangles it
// is the exact motion; for nearly congruent ones it equals the rotation of Horn's 4x4
// eigenproblem, without an eigen-solver. p3p and the three-point classes share it.

#include <cmath>
#include <limits>

#include "numeric/vector3.h"

namespace Zelkon {
namespace detail {

// A triangle in its own plane: the centroid c, an orthonormal right-handed basis (u along
// P1 - P0, n along (P1 - P0) x (P2 - P0), v = n x u) and the in-plane coordinates
// (x[k], y[k]) of the centred corners P_k - c.
struct TriangleFrame {
  double c[3];
  double u[3], v[3], n[3];
  double x[3], y[3];
};

// The frame of P0, P1, P2 (rows of P). False, with the frame unset, for non-finite corners
// and for triangles so thin that rounding decides their plane: collinear or coincident
// corners, or edges from P0 whose angle has a sine below 1e-12. Inline: it is on the path of
// every pose.
inline bool triangle_frame(const double P[3][3], TriangleFrame& frame);

// The rotation R that minimises sum_k |b_k - R a_k|^2 over the centred corners a_k of `from`
// and b_k of `to`, among the rotations that carry the normal of `from` onto the normal of
// `to`. Returns sum_k b_k . R a_k (the fit's correlation, at least 0).
double triangle_rotation(const TriangleFrame& from, const TriangleFrame& to, double R[3][3]);

// The motion that carries the triangle `from` onto `to`: to ~ s R from + t, with R from
// triangle_rotation and the centroids matched. Without scale s = 1 (a rigid motion, for
// congruent triangles); with scale, s = sum |b_k|^2 / sum b_k . R a_k over the centred
// corners, as in Horn's absolute orientation. s may be null without scale.
void triangle_motion(const TriangleFrame& from, const TriangleFrame& to, bool withScale,
                     double R[3][3], double t[3], double* s);

// The fit of triangle_motion with scale from the frame `from` onto the corners P of a second
// triangle, as triangle_frame of P would give it, in a form with fewer roots and divisions one
// after another: the rotation as the unit quaternion q = (w, x, y, z), w >= 0, in the
// convention of quaternion_rotation, and as R, the rotation of q (to rounding); the scale s
// (null: not wanted) and P's centroid c, so that P ~ s R (from - from.c) + c. False, writing
// nothing, where triangle_frame of P would be false. P's frame is never formed beyond its
// normal, Shepperd's method (the root of the largest of the four diagonal combinations) is
// taken on a positive multiple of R, and neither R nor the scale waits for the quaternion's
// normalisation.
bool triangle_similarity(const TriangleFrame& from, const double P[3][3], double q[4],
                         double R[3][3], double* scale, double centroid[3]);

// Whether edges from P0 of squared lengths l1, l2 whose cross product has the squared length
// `area` span a plane. The rounding error of the cross product is about 1e-16 |d1| |d2|:
// below this sine of the angle between the edges the normal's direction is not known to 1e-4
// (NaN fails too).
inline bool has_plane(double l1, double l2, double area) {
  constexpr double kFlat = 1e-12;
  return area > kFlat * kFlat * l1 * l2 && area <= std::numeric_limits<double>::max();
}

inline bool triangle_frame(const double P[3][3], TriangleFrame& f) {
  double d1[3], d2[3];
  for (int j = 0; j < 3; j++) {
    d1[j] = P[1][j] - P[0][j];
    d2[j] = P[2][j] - P[0][j];
  }
  double n[3];
  cross(d1, d2, n);
  const double l1 = dot(d1, d1), l2 = dot(d2, d2), area = dot(n, n);  // squared
  if (!has_plane(l1, l2, area)) return false;
  const double inv1 = 1 / std::sqrt(l1);
  for (int j = 0; j < 3; j++) f.u[j] = d1[j] * inv1;
  // n is normal to u but for rounding, about 1e-16 over the sine: for thin triangles it is
  // made normal exactly, so that the frame stays orthonormal. Then v = n x u.
  double nn = area;
  if (area < 1e-8 * l1 * l2) {
    const double nu = dot(n, f.u);
    for (int j = 0; j < 3; j++) n[j] -= nu * f.u[j];
    nn = dot(n, n);
  }
  const double invn = 1 / std::sqrt(nn);
  for (int j = 0; j < 3; j++) f.n[j] = n[j] * invn;
  cross(f.n, f.u, f.v);
  for (int j = 0; j < 3; j++) f.c[j] = (P[0][j] + P[1][j] + P[2][j]) * (1.0 / 3);
  for (int k = 0; k < 3; k++) {
    const double a[3] = {P[k][0] - f.c[0], P[k][1] - f.c[1], P[k][2] - f.c[2]};
    f.x[k] = dot(a, f.u);
    f.y[k] = dot(a, f.v);
  }
  return true;
}

}  // namespace detail
}  // namespace Zelkon
