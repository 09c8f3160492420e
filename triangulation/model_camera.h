#pragma once
// A view seen through a camera model (zelkon/camera_model.h), as the batch uses it: the step
// from a pixel to what a track works on, and the refinement's residuals of the view.
//
// The camera comes from the camera adapter (geometry/camera_adapter.h). Its residuals are
// pixels of the distorted image, (u - u', v - v') with (u', v') the model's projection of the
// point: pixels are what the caller measured, so every view weighs its pixels alike whatever
// its focal length or distortion. The linear rows take each distorting model's unprojected
// bearing, and a PINHOLE model's normalised point (the K form's, to the bit).
//
// The K form's objective. A camera built with pixel_residuals false keeps a PINHOLE model on
// the K form's normalised residuals ((u - u') / fx, (v - v') / fy with fx, fy its own): its
// pixels become the adapter's normalised points and its rows the K form's reprojection rows,
// so a track seen only through such cameras is the K form's track to the bit. The batch asks
// for that only where the two objectives have the same minimum: every view PINHOLE with one
// focal length, fx = fy, shared by all.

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
  explicit ModelCamera(const CameraModel* model, bool pixel_residuals = true)
      : camera_(*model), normalized_(!pixel_residuals && camera_.is_pinhole()) {}

  // Whether the rows are the K form's normalised ones (else pixels).
  bool normalized() const { return normalized_; }
  double focal_x() const { return camera_.focal_x(); }
  double focal_y() const { return camera_.focal_y(); }

  // False for a pixel that is not finite, that normalises to infinity (pinhole), or that the
  // model cannot unproject. The observation is the pixel, or its normalised point when the
  // rows are normalised.
  bool ray(const double* pixel, ModelObservation* out) const;

  // The refinement row of the view (triangulation/refinement.h) at X.
  bool row(Vec2 observed, const double* R, const double* t, const double* X, double* r,
           double (*J)[3]) const {
    if (normalized_) return reprojection_row(observed, R, t, X, r, J);
    const double c[3] = {R[0] * X[0] + R[1] * X[1] + R[2] * X[2] + t[0],
                         R[3] * X[0] + R[4] * X[1] + R[5] * X[2] + t[1],
                         R[6] * X[0] + R[7] * X[1] + R[8] * X[2] + t[2]};
    double pixel[2], P[2][3];
    if (!camera_.project(c, pixel, P)) return false;
    r[0] = observed.x - pixel[0];
    r[1] = observed.y - pixel[1];
    // dr/dX = -(dpixel/dc) R, row by row.
    for (int j = 0; j < 3; j++) {
      J[0][j] = -(P[0][0] * R[j] + P[0][1] * R[3 + j] + P[0][2] * R[6 + j]);
      J[1][j] = -(P[1][0] * R[j] + P[1][1] * R[3 + j] + P[1][2] * R[6 + j]);
    }
    return std::isfinite(r[0] + r[1] + J[0][0] + J[0][1] + J[0][2] + J[1][0] + J[1][1] + J[1][2]);
  }

 private:
  detail::CameraAdapter camera_;
  bool normalized_ = false;
};

// The point of one track seen through k model cameras, and the sum of squares of its final
// residuals in the K form's normalised units (pixel residuals divided by the view's focal
// lengths), NaN or infinite as solve_track gives it.
template <class Poses>
Vec3 solve_model_track(int k, const ModelCamera* cameras, const ModelObservation* observations,
                       const Poses& poses, double* sum_of_squares) {
  auto row = [&](int i, const double* x, double* r, double (*J)[3]) {
    return cameras[i].row(observations[i].observed, poses.rotation(i), poses.translation(i), x,
                          r, J);
  };
  const Vec3 X =
      solve_track(k, poses, [&](int i) { return observations[i].direction; }, row, sum_of_squares);
  if (cameras[0].normalized() || !std::isfinite(*sum_of_squares)) return X;
  // The error keeps the batch's normalised units.
  const double x[3] = {X.x, X.y, X.z};
  double sum = 0.0;
  for (int i = 0; i < k; i++) {
    double r[2], J[2][3];
    if (!row(i, x, r, J)) {
      *sum_of_squares = HUGE_VAL;
      return X;
    }
    const double a = r[0] / cameras[i].focal_x(), b = r[1] / cameras[i].focal_y();
    sum += a * a + b * b;
  }
  *sum_of_squares = sum;
  return X;
}

}  // namespace detail
}  // namespace Zelkon
