#pragma once
// The pose that carries one triangle onto another: three world points and the same three
// points in camera coordinates to a rotation (and translation). The closed form of absolute
// orientation for three pairs: both centred triangles are planar, so the least-squares
// rotation turns the one plane onto the other (normals aligned) and then, within the plane,
// by the angle that best fits the corners (Horn's coplanar case). For congruent triangles it
// is the exact motion; for nearly congruent ones it equals the rotation of Horn's 4x4
// eigenproblem, without an eigen-solver. p3p and the three-point classes share it.

namespace Zelkon {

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
// corners, or edges from P0 whose angle has a sine below 1e-12.
bool triangle_frame(const double P[3][3], TriangleFrame& frame);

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

}  // namespace Zelkon
