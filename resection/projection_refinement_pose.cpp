// The pose parameterisation of the 6-parameter refinement: translation and the vector part
// of a unit quaternion that turns the start's rotation, 0 at the start. Near the start the
// vector part is small whatever the start is, so a start near a half turn is as good as any
// other (a vector part of the rotation itself would be nearly of unit length there, where
// its scalar part sqrt(1 - |v|^2) has no useful derivative).
#include <cmath>

#include "resection/projection_refinement_context.h"
#include "zelkon/rotation.h"

namespace Zelkon {
namespace detail {

void pose_start_from_projection(const double* P, double* R0, double* x) {
  double R[9], q[4];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) R[i * 3 + j] = P[i * 4 + j];
  Matrix2Quat(R, q);
  const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (double& c : q) c /= len;
  Quat2Matrix(q, R0);
  for (int i = 0; i < 3; i++) x[i] = P[i * 4 + 3];
  for (int i = 0; i < 3; i++) x[3 + i] = 0.0;
}

void projection_from_pose_parameters(const double* x, const double* R0, double* P) {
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
  double Rv[9], R[9];
  Quat2Matrix(q, Rv);
  if (R0) {
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++)
        R[i * 3 + j] = Rv[i * 3] * R0[j] + Rv[i * 3 + 1] * R0[3 + j] + Rv[i * 3 + 2] * R0[6 + j];
  } else {
    for (int i = 0; i < 9; i++) R[i] = Rv[i];
  }
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) P[i * 4 + j] = R[i * 3 + j];
    P[i * 4 + 3] = x[i];
  }
}

}  // namespace detail
}  // namespace Zelkon
