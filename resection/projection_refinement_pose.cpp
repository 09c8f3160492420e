// The pose parameterisation of the 6-parameter refinement: translation and the vector part
// of a unit quaternion.
#include <cmath>

#include "resection/projection_refinement_context.h"
#include "zelkon/rotation.h"

namespace Zelkon {

void pose_parameters_from_projection(const double* P, double* x) {
  double R[9], q[4];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) R[i * 3 + j] = P[i * 4 + j];
  Matrix2Quat(R, q);
  // The rebuild takes the non-negative root for the scalar part; a negative one would turn
  // the start into the inverse rotation. q and -q are the same rotation.
  const double sign = q[0] < 0.0 ? -1.0 : 1.0;
  for (int i = 0; i < 3; i++) x[i] = P[i * 4 + 3];
  for (int i = 0; i < 3; i++) x[3 + i] = sign * q[1 + i];
}

void projection_from_pose_parameters(const double* x, double* P) {
  const double vv = x[3] * x[3] + x[4] * x[4] + x[5] * x[5];
  double q[4];
  if (vv <= 1.0) {
    q[0] = std::sqrt(1.0 - vv);
    q[1] = x[3];
    q[2] = x[4];
    q[3] = x[5];
  } else {
    // Quat2Matrix does not normalise, so the vector part is scaled to unit length too.
    const double len = std::sqrt(vv);
    q[0] = 0.0;
    q[1] = x[3] / len;
    q[2] = x[4] / len;
    q[3] = x[5] / len;
  }
  double R[9];
  Quat2Matrix(q, R);
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) P[i * 4 + j] = R[i * 3 + j];
    P[i * 4 + 3] = x[i];
  }
}

}  // namespace Zelkon
