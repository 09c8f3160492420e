#pragma once
// A camera pose and three object points seen from it, for the three-point solver tests.

#include <cmath>
#include <vector>

#include "zelkon/p3p.h"
#include "zelkon/rotation.h"

namespace Zelkon {
namespace testing_p3p {

using P = Point3<float>;

struct Scene {
  double R[3][3];
  double C[3];
  std::vector<P> points;
  std::vector<P> rays;  // R (X - C), unit length
  double distances[3];
};

// Pose from omega-phi-kappa angles and centre; the object points are given in world space.
inline Scene MakeScene(double omega, double phi, double kappa, const double (&C)[3],
                       const std::vector<P>& points) {
  Scene s;
  EulerAngleOPK2Matrix(s.R, omega, phi, kappa);
  for (int i = 0; i < 3; i++) s.C[i] = C[i];
  s.points = points;
  for (int k = 0; k < 3; k++) {
    const Vec3 X = points[k].ToVec3();
    const double d[3] = {X.x - C[0], X.y - C[1], X.z - C[2]};
    double r[3];
    for (int i = 0; i < 3; i++) r[i] = s.R[i][0] * d[0] + s.R[i][1] * d[1] + s.R[i][2] * d[2];
    const double len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    s.distances[k] = len;
    s.rays.emplace_back(static_cast<float>(r[0] / len), static_cast<float>(r[1] / len),
                        static_cast<float>(r[2] / len));
  }
  return s;
}

// Index of the solution closest to the true distances, or -1.
inline int ClosestSolution(const ZP3PSolver& solver, const Scene& s, double* relError) {
  int best = -1;
  double bestErr = 1e300;
  for (int i = 0; i < static_cast<int>(solver.solutions.size()); i++) {
    double err = 0;
    for (int k = 0; k < 3; k++)
      err = std::fmax(err, std::fabs(solver.solutions[i][k] - s.distances[k]) / s.distances[k]);
    if (err < bestErr) {
      bestErr = err;
      best = i;
    }
  }
  *relError = bestErr;
  return best;
}

}  // namespace testing_p3p
}  // namespace Zelkon
