#pragma once
// Conversions between rotation matrices, Euler angles and quaternions.
//
// Matrices are row-major and act on column vectors from the left. Angles are in radians:
// omega about x, phi about y, kappa about z. Quaternions are (w, x, y, z), scalar first.
// All six functions are pure and may run on any number of threads at once.

#include "zelkon/export.h"

namespace Zelkon {

// R = Rx(omega) Ry(phi) Rz(kappa).
ZELKON_API void EulerAngleOPK2Matrix(double R[3][3], double omega, double phi, double kappa);
// R = Ry(-phi) Rx(omega) Rz(kappa): phi turns the other way from the OPK sequence.
ZELKON_API void EulerAnglePOK2Matrix(double R[3][3], double phi, double omega, double kappa);

// The inverses. Each angle receives two values: [0] the principal solution (middle angle in
// [-pi/2, pi/2], the others in [-pi, pi]) and [1] the alternative one; the three [0] values
// form one consistent triple and the three [1] values the other. The alternatives are not
// reduced into any range. The input is not checked to be a rotation; an entry that rounds
// just past +-1 is clamped, so the middle angle is then +-pi/2 rather than NaN.
ZELKON_API void Matrix2EulerAngleOPK(const double R[3][3], double omega[2], double phi[2],
                                     double kappa[2]);
ZELKON_API void Matrix2EulerAnglePOK(const double R[3][3], double phi[2], double omega[2],
                                     double kappa[2]);

// Quaternion (9 doubles of R in, 4 of q out) and back. Quat2Matrix does not normalise: a
// quaternion of squared norm s gives s times a rotation, and the unit quaternion
// (cos(t/2), u sin(t/2)) gives the rotation by -t about u. Matrix2Quat inverts it on
// rotations, with the largest pivot component positive; a non-rotation is not normalised.
ZELKON_API void Matrix2Quat(const double* R, double* q);
ZELKON_API void Quat2Matrix(const double* q, double* R);

}  // namespace Zelkon
