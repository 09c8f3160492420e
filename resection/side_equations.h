#pragma once
// The three law-of-cosines equations of the three-point problem,
//   s_i^2 + s_j^2 - 2 s_i s_j cos_ij = side_ij^2   for (i, j) = (0, 1), (0, 2), (1, 2),
// and Newton's method on them for distances that nearly solve them. They are evaluated as
//   (s_i - s_j)^2 + 2 s_i s_j vers_ij = side_ij^2,   vers_ij = 1 - cos_ij,
// which keeps its digits when the rays are nearly parallel (a distant camera): there the
// squares of the first form cancel, and 1 - cos_ij, taken from the cosine, has lost most of
// them, while |y_i - y_j|^2 / 2 of the unit rays has not.

#include <cmath>

namespace Zelkon {
namespace detail {

// The three-point classes' acceptance of distances: each equation in its first form,
// |s_i^2 + s_j^2 - 2 s_i s_j cos_ij - side_ij^2| <= 1e-3 side_ij^2 (cosines and squaredSides
// ordered (0, 1), (0, 2), (1, 2)). Loose enough for roots near a double root (accurate to
// about the square root of the machine precision), far below the error of distances that
// solve nothing.
inline bool fits_sides(const double cosines[3], const double squaredSides[3], double s0,
                       double s1, double s2) {
  constexpr double kRelative = 1e-3;
  auto fits = [](double a, double b, double cosine, double side2) {
    return std::fabs(a * a + b * b - 2 * a * b * cosine - side2) <= kRelative * side2;
  };
  return fits(s0, s1, cosines[0], squaredSides[0]) && fits(s0, s2, cosines[1], squaredSides[1]) &&
         fits(s1, s2, cosines[2], squaredSides[2]);
}

// Distances that fit the sides (fits_sides) as given, or after refine_distances on the
// equations of the cosines, whose result then replaces them; false, s unchanged, otherwise.
inline bool settle_on_sides(const double cosines[3], const double squaredSides[3], double s[3]);

// versines and squaredSides are ordered (0, 1), (0, 2), (1, 2).
struct SideEquations {
  double versines[3];  // 1 - cos of the angle between the rays
  double squaredSides[3];
};

// The equations from cosines (each versine 1 - cosine).
SideEquations side_equations_of_cosines(const double cosines[3], const double squaredSides[3]);

// Refines the distances s in place by Newton's method on the three equations. When the
// quartic's roots crowd together (a camera far from a small triangle) a root that is right to
// rounding can still give distances that miss the equations, because the distances follow
// from it through near-cancelling divisions; the true solution is then a few Newton steps
// away. Runs at most 10 steps, stopping once the residual is down to rounding. Returns true,
// and writes s, when they end on positive finite distances that differ from the start by at
// most a tenth; otherwise s is left as it was, so that distances far from any solution are
// never moved onto one. Whether the result solves the equations is for the caller to check.
bool refine_distances(const SideEquations& eq, double s[3]);

// The residual of the three equations at s, each |f_k| divided by the size of its terms
// ((s_i - s_j)^2 + 2 s_i s_j |vers_ij| + side_ij^2), so that rounding gives a few 1e-16
// whatever the distances; the largest of the three. NaN for non-finite s.
double side_residual(const SideEquations& eq, const double s[3]);

// Newton's method on the three equations, for distances already near a solution: at most
// maxSteps steps from s, stopping once side_residual is down to rounding or stops falling.
// Writes the distances reached to s and returns their side_residual; a failed step (singular
// Jacobian, non-finite values) ends the iteration, keeping the distances before it.
double polish_distances(const SideEquations& eq, double s[3], int maxSteps);

// The refinement of settle_on_sides, out of line: rarely taken.
bool settle_by_refining(const double cosines[3], const double squaredSides[3], double s[3]);

inline bool settle_on_sides(const double cosines[3], const double squaredSides[3], double s[3]) {
  return fits_sides(cosines, squaredSides, s[0], s[1], s[2]) ||
         settle_by_refining(cosines, squaredSides, s);
}

}  // namespace detail
}  // namespace Zelkon
