#pragma once
// Unit quaternions (w, x, y, z) and the rotations they stand for, as COLMAP writes them:
// R(q) rotates actively, R(p q) = R(p) R(q).

#include "zelkon/camera_pose.h"

namespace Zelkon {
namespace detail {

// R(q) of a unit q (not normalised here).
void rotation_of_quaternion(const double q[4], double R[3][3]);
// The unit q with w >= 0 whose R(q) is R (a rotation; the nearest one otherwise).
void quaternion_of_rotation(const double R[3][3], double q[4]);
// True when R is orthonormal with determinant +1, to 1e-6 in every entry of R^T R - I.
bool is_rotation(const double R[3][3]);

}  // namespace detail
}  // namespace Zelkon
