#pragma once
// The residual of one pixel seen by a camera of a rig, as a residual model of the pose
// refinement (resection/pose_refinement_residuals.h): the model receives the rig-frame point
// x_rig = R X + t, carries it into the camera, x_cam = R_c x_rig + t_c, and projects it
// through the camera's adapter. Its observations are three doubles, (u, v, c): the pixel and
// the number of the camera that took it, so that the refinement, the information and the
// robust estimator share one point loop whatever camera each point has. The derivative with
// respect to x_rig is the camera's 2x3 Jacobian times R_c.

#include "geometry/camera_adapter.h"
#include "geometry/pose_transform.h"
#include "numeric/levenberg_marquardt.h"
#include "zelkon/camera_pose.h"

namespace Zelkon {
namespace detail {

// One camera of a rig: its model's adapter and x_cam = R_c x_rig + t_c.
struct RigCamera {
  CameraAdapter camera;
  CameraPose from_rig;
};

struct RigResidual {
  static constexpr int kObservationSize = 3;
  static constexpr bool kSkipsUnimaged = true;
  const RigCamera* cameras;  // indexed by the observation's third value

  ZELKON_LM_INLINE bool residual(const double x[3], const double* obs, double r[2],
                                double J[2][3]) const {
    const RigCamera& c = cameras[static_cast<int>(obs[2])];
    double xc[3], uv[2], Jc[2][3];
    camera_point(c.from_rig, x, xc);
    if (!c.camera.project(xc, uv, Jc)) return false;
    r[0] = uv[0] - obs[0];
    r[1] = uv[1] - obs[1];
    const double(&Rc)[3][3] = c.from_rig.R;
    for (int row = 0; row < 2; ++row)
      for (int j = 0; j < 3; ++j)
        J[row][j] = Jc[row][0] * Rc[0][j] + Jc[row][1] * Rc[1][j] + Jc[row][2] * Rc[2][j];
    return true;
  }

  // The squared pixel error of x_rig (+infinity where the camera does not image it), in the
  // arithmetic of the adapters' own squared_error.
  double squared_error(const double x[3], const double* obs) const {
    const RigCamera& c = cameras[static_cast<int>(obs[2])];
    double xc[3];
    camera_point(c.from_rig, x, xc);
    return c.camera.visit([&](const auto& adapter) { return adapter.squared_error(xc, obs); });
  }
};

}  // namespace detail
}  // namespace Zelkon
