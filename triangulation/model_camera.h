#pragma once
// A view seen through a camera model (zelkon/camera_model.h), as the batch uses it: the step
// from a pixel to what a track works on, and the refinement's residuals of the view.
//
// The camera comes from the camera adapter (geometry/camera_adapter.h). A PINHOLE model is
// the K form's camera with K = [[fx, 0, cx], [0, fy, cy], [0, 0, 1]]: its pixels become the
// adapter's normalised points (the K form's normalised observations, to the bit), and its
// rows are the K form's reprojection rows, so a track seen only through PINHOLE models is
// the K form's track.
// A distorting model (OPENCV, OPENCV_FISHEYE) unprojects its pixels to unit bearings for the
// linear rows, and its residuals are measured in the distorted image: the pixel residuals
// divided by fx and fy, ((u - u') / fx, (v - v') / fy), where (u', v') is the model's
// projection of the point. For a pinhole these are exactly the normalised residuals, so the
// error means the same in every view: normalised coordinates, pixels over the focal length.

#include <cmath>

#include "geometry/camera_adapter.h"
#include "triangulation/linear_system.h"
#include "triangulation/observations.h"
#include "triangulation/track.h"
#include "triangulation/view_geometry.h"
#include "zelkon/camera_model.h"
#include "zelkon/vec.h"

namespace Zelkon {
namespace detail {

// What one pixel becomes: the direction of its linear rows and the observation its residuals
// are measured against (pinhole: the normalised observation; distorting: the pixel).
struct ModelObservation {
  Vec3 direction;
  Vec2 observed;
};

class ModelCamera {
 public:
  ModelCamera() = default;
  // model must be valid and outlive the camera.
  explicit ModelCamera(const CameraModel* model) : camera_(*model) {}

  // False for a pixel that is not finite, that normalises to infinity (pinhole), or that the
  // model cannot unproject.
  bool ray(const double* pixel, ModelObservation* out) const;

  // The refinement row of the view (triangulation/refinement.h) at X.
  bool row(Vec2 observed, const double* R, const double* t, const double* X, double* r,
           double (*J)[3]) const {
    if (camera_.is_pinhole()) return reprojection_row(observed, R, t, X, r, J);
    const double c[3] = {R[0] * X[0] + R[1] * X[1] + R[2] * X[2] + t[0],
                         R[3] * X[0] + R[4] * X[1] + R[5] * X[2] + t[1],
                         R[6] * X[0] + R[7] * X[1] + R[8] * X[2] + t[2]};
    double pixel[2], P[2][3];
    if (!camera_.project(c, pixel, P)) return false;
    const double fx = camera_.focal_x(), fy = camera_.focal_y();
    r[0] = (observed.x - pixel[0]) / fx;
    r[1] = (observed.y - pixel[1]) / fy;
    // dr/dX = -(dpixel/dc) R / f, row by row.
    for (int j = 0; j < 3; j++) {
      J[0][j] = -(P[0][0] * R[j] + P[0][1] * R[3 + j] + P[0][2] * R[6 + j]) / fx;
      J[1][j] = -(P[1][0] * R[j] + P[1][1] * R[3 + j] + P[1][2] * R[6 + j]) / fy;
    }
    return std::isfinite(r[0] + r[1] + J[0][0] + J[0][1] + J[0][2] + J[1][0] + J[1][1] + J[1][2]);
  }

 private:
  detail::CameraAdapter camera_;
};

// The point of one track seen through k model cameras, and the sum of squares of its final
// residuals, as solve_track gives it.
template <class Poses>
Vec3 solve_model_track(int k, const ModelCamera* cameras, const ModelObservation* observations,
                       const Poses& poses, double* sum_of_squares) {
  return solve_track(
      k, poses, [&](int i) { return observations[i].direction; },
      [&](int i, const double* x, double* r, double (*J)[3]) {
        return cameras[i].row(observations[i].observed, poses.rotation(i), poses.translation(i),
                              x, r, J);
      },
      sum_of_squares);
}

}  // namespace detail
}  // namespace Zelkon
