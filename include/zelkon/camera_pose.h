#pragma once
// The camera pose of the double-precision layer (p3p, refine_absolute_pose,
// estimate_absolute_pose and the functions built on them).
//
// A world point X has camera coordinates x = R X + t; the camera looks along +z of its own
// frame, so a point in front of it has x[2] > 0. The camera centre in world coordinates is
// C = -R^T t. R is row-major and a rotation (orthonormal, determinant +1).
//
// OpenCV's rvec/tvec describe the same pose: R = Rodrigues(rvec), t = tvec.

namespace Zelkon {

struct CameraPose {
  double R[3][3];
  double t[3];
};

}  // namespace Zelkon
