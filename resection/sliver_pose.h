#pragma once
// The three-point pose of a sliver: a triangle whose third point lies a small height h off
// the line of its longest side (the base, length L), its foot well inside the base. The side
// equations carry that height only through h^2 beside L^2, so the turn about the base is lost
// to rounding in them; this form carries it through h itself.
//
// With the base points on their rays at a y_i and b y_j, the foot of the third point at
// (1 - s) a y_i + s b y_j (s its place along the base) and the third point h m' off it (m'
// a unit vector across the base), everything but m' lies in the plane of y_i and y_j. Split
// m' = mu n + nu w (n the plane's normal, w in the plane across the base) and the third ray
// y_k = z + kappa n: the part in the plane, c z = (1 - s) a y_i + s b y_j + h nu w, is linear
// in (a, b, c) for a given nu, and the part across it, c kappa = h mu, leaves one equation in
// nu alone, mu^2 + nu^2 = 1: a quartic in nu whose roots in [-1, 1] are the solutions. For a
// sliver it is nearly a parabola, its two roots the nearly merged pair of poses; where they
// merge into a complex pair within the rounding of the data, the minimum stands for both. The
// quartic's coefficients hold h itself, not h^2 beside L^2, so the turn is kept to rounding.

namespace Zelkon {
namespace detail {

// A pose x = R W + t that sees the corners W_k (rows) along the unit rays y_k, and the
// distances of the corners along their rays.
struct RayPose {
  double R[3][3];
  double t[3];
  double distances[3];
};

// The poses of the sliver W (its corners about their centroid, of about unit size) seen along
// the unit rays y: at most four, written to out, their number returned; or -1, for the general
// solution, when the height is above 1e-2 of the base or the base's rays are parallel (the
// sine of their angle below 1e-8).
int sliver_poses(const double W[3][3], const double y[3][3], RayPose out[4]);

}  // namespace detail
}  // namespace Zelkon
