// The pose refinement as a problem of the Levenberg-Marquardt engine
// (numeric/levenberg_marquardt.h): six parameters, the rotation turned about the current
// estimate and the translation moved, two residuals per point, an optional robust loss, in a
// frame about the points (WorldFrame) so that far worlds and any unit refine as well as a
// scene at the origin. The normal equations are accumulated point by point: no storage grows
// with the number of points, and nothing is copied.
#include "resection/pose_refinement.h"

#include <cmath>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "geometry/camera_adapter.h"
#include "geometry/pose_transform.h"
#include "numeric/finite.h"
#include "numeric/levenberg_marquardt.h"
#include "resection/pose_refinement_residuals.h"
#include "resection/rig_input.h"
#include "resection/rig_residual.h"
#include "zelkon/rig_resection.h"

namespace Zelkon {
namespace detail {

namespace {

LossFunction loss_function(const PoseRefinementOptions& o) {
  switch (o.loss) {
    case RobustLoss::Huber:
      return LossFunction(LossFunction::kHuber, o.loss_scale);
    case RobustLoss::Cauchy:
      return LossFunction(LossFunction::kCauchy, o.loss_scale);
    case RobustLoss::None:
    default:
      return LossFunction();
  }
}

// The row of the Jacobian of one residual with respect to the step (w, dt), from a = the
// residual's derivative with respect to x: d x / d w = -[y]x and d x / d t = I give
// (y x a, a).
inline void step_row(const double y[3], const double a[3], double J[6]) {
  J[0] = y[1] * a[2] - y[2] * a[1];
  J[1] = y[2] * a[0] - y[0] * a[2];
  J[2] = y[0] * a[1] - y[1] * a[0];
  J[3] = a[0];
  J[4] = a[1];
  J[5] = a[2];
}

// The world frame of a refinement: points about a centre c, and the translation measured in
// units of 1 / s, s a power of two that brings the camera's distance to c near 1 (the
// points' spread when the camera sits at c). The search's pose (R, t') maps a point X to
// x = R (X - c) + t' / s: a rotation step turns about c, and the translation's columns of the
// normal equations are as large as the rotation's, whatever the world's unit, so that
// nothing depends on how far the world lies from its origin or on its unit. t' = s (t + R c)
// and back t = t' / s - R c. The scale is exact (a power of two). c is the points' centroid
// when it lies farther from the world origin than kCentringRatio times the points' spread;
// nearer, the origin turns the rotation as well as the centroid would, and c = 0 keeps the
// search exactly as it is in world coordinates.
struct WorldFrame {
  static constexpr double kCentringRatio = 16.0;
  double c[3] = {0.0, 0.0, 0.0};
  double s = 1.0;

  // The frame of the points idx[0..m) (all when idx is null) seen from `pose`.
  static WorldFrame of(const double* world, const int* idx, int m, const CameraPose& pose) {
    WorldFrame f;
    if (m <= 0) return f;
    const double* X0 = world + 3 * static_cast<long long>(idx ? idx[0] : 0);
    double sum[3] = {0.0, 0.0, 0.0}, reach = 0.0;  // reach: the largest |X_j|
    for (int k = 0; k < m; k++) {
      const double* X = world + 3 * static_cast<long long>(idx ? idx[k] : k);
      for (int j = 0; j < 3; j++) {
        sum[j] += X[j] - X0[j];
        reach = larger(reach, std::fabs(X[j]));
      }
    }
    double centroid[3], far = 0.0;
    for (int j = 0; j < 3; j++) {
      centroid[j] = X0[j] + sum[j] / m;
      far = larger(far, std::fabs(centroid[j]));
    }
    // The spread about the centroid is at least reach - far: when far is below 16 / 17 of
    // reach the origin is near enough without a second pass over the points.
    double spread = reach;
    if (far > kCentringRatio / (kCentringRatio + 1.0) * reach) {
      spread = spread_about(world, idx, m, centroid);
      if (far > kCentringRatio * spread) {
        for (int j = 0; j < 3; j++) f.c[j] = centroid[j];
      } else {
        spread = reach;
      }
    }
    // The camera's distance to c, |t + R c| (largest coordinate).
    double Rc[3], size = 0.0;
    rotate_point(pose, f.c, Rc);
    for (int j = 0; j < 3; j++) size = larger(size, std::fabs(pose.t[j] + Rc[j]));
    if (!(size > 0.0 && std::isfinite(size))) size = spread;
    if (size > 0.0 && std::isfinite(size)) {
      int e = 0;
      std::frexp(size, &e);
      f.s = std::ldexp(1.0, -e);
    }
    return f;
  }

  // The largest coordinate difference of the points from c.
  static double spread_about(const double* world, const int* idx, int m, const double c[3]) {
    double out = 0.0;
    for (int k = 0; k < m; k++) {
      const double* X = world + 3 * static_cast<long long>(idx ? idx[k] : k);
      for (int j = 0; j < 3; j++) out = larger(out, std::fabs(X[j] - c[j]));
    }
    return out;
  }

  static double larger(double a, double b) { return b > a ? b : a; }

  CameraPose to_search(const CameraPose& p) const {
    CameraPose q = p;
    double Rc[3];
    rotate_point(p, c, Rc);
    for (int j = 0; j < 3; j++) q.t[j] = (p.t[j] + Rc[j]) * s;
    return q;
  }
  CameraPose from_search(const CameraPose& q) const {
    CameraPose p = q;
    double Rc[3];
    rotate_point(q, c, Rc);
    for (int j = 0; j < 3; j++) p.t[j] = q.t[j] / s - Rc[j];
    return p;
  }
};

// The search's pose (R, t') in `frame`, ready for the points: the camera-frame point
// x = R (X - c) + t' / s in the world's unit (the observation models see what they would see
// without the frame, so that the points they can image are the same), and the derivative by
// t' is that by t divided by s (exact: a power of two).
struct FramedPose {
  CameraPose world;  // R and t' / s
  double c[3];
  double inv_s;

  FramedPose(const WorldFrame& frame, const CameraPose& pose) : world(pose) {
    inv_s = 1.0 / frame.s;
    for (int i = 0; i < 3; i++) {
      world.t[i] = pose.t[i] * inv_s;
      c[i] = frame.c[i];
    }
  }
};

// The residual of one observation o of world point X at the search's pose, and its 2x6
// Jacobian with respect to the step; false when the model cannot observe X there.
template <class Model>
ZELKON_LM_INLINE bool pose_residual(const Model& model, const FramedPose& pose, const double* X,
                                    const double* o, double (&r)[2], double (&J)[2][6]) {
  const double Xc[3] = {X[0] - pose.c[0], X[1] - pose.c[1], X[2] - pose.c[2]};
  double y[3], x[3], Jx[2][3];
  rotate_point(pose.world, Xc, y);
  for (int j = 0; j < 3; j++) x[j] = y[j] + pose.world.t[j];
  if (!model.residual(x, o, r, Jx)) return false;
  step_row(y, Jx[0], J[0]);
  step_row(y, Jx[1], J[1]);
  for (int row = 0; row < 2; row++)
    for (int j = 3; j < 6; j++) J[row][j] *= pose.inv_s;
  return true;
}

// The refinement over the points idx[0..m) (all when idx is null), in `frame`. A point that
// cannot be observed makes the cost infinite, unless the model skips such points: then it
// has no residual there, and when `previous` (the pose the search stands at) observes it,
// its cost there is lost cost, so that the step is judged on the points both poses observe.
template <class Model>
struct PoseProblem {
  static constexpr int kParameters = 6;
  using Parameters = CameraPose;

  const Model& model;
  const double* world;
  const double* obs;
  const int* idx;
  int m;
  WorldFrame frame;

  template <class Accumulator>
  ZELKON_LM_INLINE void evaluate(const CameraPose& at, const CameraPose* previous,
                                 Accumulator& acc) const {
    const FramedPose pose(frame, at);  // a local copy: stores to acc cannot alias it
    for (int k = 0; k < m; k++) {
      const long long i = idx ? idx[k] : k;
      const double* X = world + 3 * i;
      const double* o = obs + Model::kObservationSize * i;
      double r[2], J[2][6];
      if (pose_residual(model, pose, X, o, r, J)) {
        acc.add(r, J);
        continue;
      }
      if constexpr (Model::kSkipsUnimaged) {
        if (previous && pose_residual(model, FramedPose(frame, *previous), X, o, r, J))
          acc.add_lost(r);
      } else {
        acc.fail();
        return;
      }
    }
  }

  // R <- exp([w]x) R and t' <- t' + dt.
  void step(const CameraPose& from, const double* delta, CameraPose* to) const {
    rotation_step(from.R, delta, to->R);
    vector_step(3, from.t, delta + 3, to->t);
  }

  // A rotation below the tolerance (radians) and a translation below it relative to |t'|,
  // the distance from the camera to the points' centroid.
  bool step_is_small(const CameraPose& p, const double* delta, double ptol) const {
    const double rot = std::sqrt(delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2]);
    const double move = std::sqrt(delta[3] * delta[3] + delta[4] * delta[4] + delta[5] * delta[5]);
    const double tlen = std::sqrt(p.t[0] * p.t[0] + p.t[1] * p.t[1] + p.t[2] * p.t[2]);
    return rot <= ptol && move <= ptol * (tlen + ptol);
  }

  // A step must leave at least 3 points observed.
  bool usable(const LmCost& c) const { return !Model::kSkipsUnimaged || c.blocks >= 3; }
};

template <class Model>
ZELKON_LM_LOOP PoseRefinementResult refine(const Model& model, const double* world,
                                           const double* obs, const int* idx, int m,
                                           const CameraPose& initial,
                                           const PoseRefinementOptions& options) {
  PoseRefinementResult result;
  result.pose = initial;
  result.iterations = 0;
  result.success = false;
  result.message = "";
  const WorldFrame frame = WorldFrame::of(world, idx, m, initial);
  const PoseProblem<Model> problem{model, world, obs, idx, m, frame};
  LmOptions lm;
  lm.max_iterations = options.max_iterations;
  lm.function_tolerance = options.function_tolerance;
  lm.parameter_tolerance = options.parameter_tolerance;
  lm.damping = LmDamping::kMarquardt;
  const CameraPose start = problem.frame.to_search(initial);
  const LossFunction loss = loss_function(options);
  const LmSummary<CameraPose> s = options.loss == RobustLoss::None
                                      ? levenberg_marquardt(problem, SquaredLoss(), start, lm)
                                      : levenberg_marquardt(problem, loss, start, lm);
  // The costs in the loss's own units (LossFunction::unit).
  const double unit = options.loss == RobustLoss::None ? 1.0 : loss.unit;
  result.initial_cost = s.initial.cost == HUGE_VAL ? HUGE_VAL : s.initial.cost * unit;
  if (!s.started) {
    result.final_cost = result.initial_cost;
    if (s.initial.cost == HUGE_VAL) {
      result.rms = HUGE_VAL;
      result.unobserved = 0;
      result.message = "the initial pose gives a non-finite cost (a point it cannot observe)";
    } else {
      result.rms = s.initial.blocks > 0 ? s.initial.rms() : std::nan("");
      result.unobserved = m - s.initial.blocks;
      result.message = "the camera model images fewer than 3 points at the initial pose";
    }
    return result;
  }
  result.pose = problem.frame.from_search(s.parameters);
  result.iterations = s.iterations;
  result.final_cost = s.final.cost * unit;
  result.rms = s.final.rms();
  result.unobserved = m - s.final.blocks;
  result.success = true;
  return result;
}

// J^T J of the points idx[0..m) at `pose`, rotation turned about `pivot` (a world point; the
// camera centre when null), in the refinement's own residual code with scale 1. Points the
// model cannot observe are left out; returns the number that count.
template <class Model>
int normal_matrix(const Model& model, const double* world, const double* obs, const int* idx, int m,
                  const CameraPose& pose, const double* pivot, double H[36]) {
  WorldFrame frame;
  if (pivot) {
    for (int j = 0; j < 3; j++) frame.c[j] = pivot[j];
  } else {
    for (int j = 0; j < 3; j++)
      frame.c[j] =
          -(pose.R[0][j] * pose.t[0] + pose.R[1][j] * pose.t[1] + pose.R[2][j] * pose.t[2]);
  }
  const FramedPose at(frame, frame.to_search(pose));
  LmAccumulator<6, SquaredLoss> acc(SquaredLoss(), true);
  for (int k = 0; k < m; k++) {
    const long long i = idx ? idx[k] : k;
    double r[2], J[2][6];
    if (pose_residual(model, at, world + 3 * i, obs + Model::kObservationSize * i, r, J))
      acc.add(r, J);
  }
  LmNormal<6> normal;
  const LmCost cost = acc.finish(&normal);
  for (int p = 0; p < 6; p++)
    for (int q = 0; q < 6; q++) H[6 * p + q] = normal.H(p, q);
  return cost.blocks;
}

}  // namespace

PoseRefinementResult refine_pinhole(const double* world, const double* image, const int* idx, int m,
                                    double fx, double fy, double cx, double cy,
                                    const CameraPose& initial,
                                    const PoseRefinementOptions& options) {
  return refine(PinholeModel{{{fx, fy, cx, cy}}}, world, image, idx, m, initial, options);
}

PoseRefinementResult refine_camera(const double* world, const double* image, const int* idx, int m,
                                   const CameraModel& camera, const CameraPose& initial,
                                   const PoseRefinementOptions& options) {
  return with_camera_adapter(camera, [&](const auto& adapter) {
    using Adapter = std::decay_t<decltype(adapter)>;
    return refine(CameraResidual<Adapter>{adapter}, world, image, idx, m, initial, options);
  });
}

PoseRefinementResult refine_bearings(const double* world, const double* bearings, const int* idx,
                                     int m, const CameraPose& initial,
                                     const PoseRefinementOptions& options) {
  return refine(BearingModel{}, world, bearings, idx, m, initial, options);
}

PoseRefinementResult refine_rig(const double* world, const double* observations,
                                const int* idx, int m, const RigCamera* rig,
                                const CameraPose& initial, const PoseRefinementOptions& options) {
  return refine(RigResidual{rig}, world, observations, idx, m, initial, options);
}

// R <- (R + R^-T) / 2 twice (see resection/pose_refinement.h).
bool as_rotation(const double in[3][3], double out[3][3]) {
  double worst = 0.0;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      double d = 0.0;
      for (int k = 0; k < 3; k++) d += in[k][i] * in[k][j];
      worst = std::fmax(worst, std::fabs(d - (i == j ? 1.0 : 0.0)));
    }
  if (!(worst <= 1e-6)) return false;
  double R[3][3];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) R[i][j] = in[i][j];
  for (int step = 0; step < 2; step++) {
    // R^-T = cofactor(R) / det(R).
    double C[3][3];
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) {
        const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
        C[i][j] = R[i1][j1] * R[i2][j2] - R[i1][j2] * R[i2][j1];
      }
    const double det = R[0][0] * C[0][0] + R[0][1] * C[0][1] + R[0][2] * C[0][2];
    if (!(det > 0.0)) return false;
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) R[i][j] = 0.5 * (R[i][j] + C[i][j] / det);
  }
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) out[i][j] = R[i][j];
  return true;
}

namespace {

template <class Model>
bool flat_residual(const Model& model, const CameraPose& pose, const double X[3], const double* o,
                   double r[2], double J[12]) {
  double rr[2], JJ[2][6];
  if (!pose_residual(model, FramedPose(WorldFrame(), pose), X, o, rr, JJ)) return false;
  for (int row = 0; row < 2; row++) {
    r[row] = rr[row];
    for (int p = 0; p < 6; p++) J[6 * row + p] = JJ[row][p];
  }
  return true;
}

}  // namespace

bool camera_residual(const CameraModel& camera, const CameraPose& pose, const double X[3],
                     const double uv[2], double r[2], double J[12]) {
  return with_camera_adapter(camera, [&](const auto& adapter) {
    using Adapter = std::decay_t<decltype(adapter)>;
    return flat_residual(CameraResidual<Adapter>{adapter}, pose, X, uv, r, J);
  });
}

bool pinhole_residual(double fx, double fy, double cx, double cy, const CameraPose& pose,
                      const double X[3], const double uv[2], double r[2], double J[12]) {
  return flat_residual(PinholeModel{{{fx, fy, cx, cy}}}, pose, X, uv, r, J);
}

bool bearing_residual(const CameraPose& pose, const double X[3], const double b[3], double r[2],
                      double J[12]) {
  return flat_residual(BearingModel{}, pose, X, b, r, J);
}

int pose_normal_matrix_pinhole(const double* world, const double* image, const int* idx, int m,
                               double fx, double fy, double cx, double cy, const CameraPose& pose,
                               const double* pivot, double H[36]) {
  return normal_matrix(PinholeModel{{{fx, fy, cx, cy}}}, world, image, idx, m, pose, pivot, H);
}

int pose_normal_matrix_camera(const double* world, const double* image, const int* idx, int m,
                              const CameraModel& camera, const CameraPose& pose,
                              const double* pivot, double H[36]) {
  return with_camera_adapter(camera, [&](const auto& adapter) {
    using Adapter = std::decay_t<decltype(adapter)>;
    return normal_matrix(CameraResidual<Adapter>{adapter}, world, image, idx, m, pose, pivot, H);
  });
}

int pose_normal_matrix_bearings(const double* world, const double* bearings, const int* idx, int m,
                                const CameraPose& pose, const double* pivot, double H[36]) {
  return normal_matrix(BearingModel{}, world, bearings, idx, m, pose, pivot, H);
}

int pose_normal_matrix_rig(const double* world, const double* observations, const int* idx,
                           int m, const RigCamera* rig, const CameraPose& pose,
                           const double* pivot, double H[36]) {
  return normal_matrix(RigResidual{rig}, world, observations, idx, m, pose, pivot, H);
}

}  // namespace detail

namespace {

using detail::all_finite;
using detail::as_rotation;

PoseRefinementResult refused(const CameraPose& initial, const char* why) {
  PoseRefinementResult r;
  r.success = false;
  r.pose = initial;
  r.iterations = 0;
  r.initial_cost = r.final_cost = r.rms = std::nan("");
  r.message = why;
  r.unobserved = 0;
  return r;
}


// Whether every world point lies in front of the camera at `pose` (0 < z < infinity).
bool all_in_front(int n, const double* world, const CameraPose& pose) {
  for (long long k = 0; k < n; k++) {
    double x[3];
    detail::camera_point(pose, world + 3 * k, x);
    if (!(x[2] > 0.0 && x[2] < HUGE_VAL)) return false;
  }
  return true;
}

// The checks shared by all forms; "" when the pose and options are usable. `start` receives
// the initial pose with its rotation made exactly orthonormal.
const char* check_common(int n, const double* world_points, const CameraPose& initial,
                         const PoseRefinementOptions& o, CameraPose* start) {
  if (n < 3) return "n must be at least 3";
  if (!world_points) return "world_points is null";
  if (!all_finite(&initial.R[0][0], 9) || !all_finite(initial.t, 3))
    return "the initial pose is not finite";
  if (!as_rotation(initial.R, start->R))
    return "the initial R is not a rotation (orthonormal, determinant +1, to 1e-6)";
  for (int i = 0; i < 3; i++) start->t[i] = initial.t[i];
  if (o.max_iterations < 0) return "max_iterations must not be negative";
  if (!(o.function_tolerance >= 0.0) || !std::isfinite(o.function_tolerance) ||
      !(o.parameter_tolerance >= 0.0) || !std::isfinite(o.parameter_tolerance))
    return "the tolerances must be finite and not negative";
  if (o.loss != RobustLoss::None && o.loss != RobustLoss::Huber && o.loss != RobustLoss::Cauchy)
    return "unknown robust loss";
  if (o.loss != RobustLoss::None && !(o.loss_scale > 0.0 && std::isfinite(o.loss_scale)))
    return "loss_scale must be finite and positive";
  if (!all_finite(world_points, 3LL * n)) return "a world point is not finite";
  return "";
}

// The checks shared by all forms, then the form's own (`check`: "" when its observations are
// usable), then `run` from the start with its rotation made exactly orthonormal; a refusal or
// a failed refinement gives back the caller's initial pose.
template <class Check, class Run>
PoseRefinementResult checked_refine(int n, const double* world_points, const CameraPose& initial,
                                    const PoseRefinementOptions& options, Check check, Run run) {
  CameraPose start;
  const char* why = check_common(n, world_points, initial, options, &start);
  if (!*why) why = check();
  if (*why) return refused(initial, why);
  PoseRefinementResult r = run(start);
  if (!r.success) r.pose = initial;
  return r;
}

}  // namespace

PoseRefinementResult refine_absolute_pose(int n, const double* world_points,
                                          const double* image_points, double fx, double fy,
                                          double cx, double cy, const CameraPose& initial,
                                          const PoseRefinementOptions& options) {
  return checked_refine(
      n, world_points, initial, options,
      [&]() -> const char* {
        if (!image_points) return "image_points is null";
        if (!(fx > 0.0 && fy > 0.0 && std::isfinite(fx) && std::isfinite(fy)))
          return "fx and fy must be finite and positive";
        if (!std::isfinite(cx) || !std::isfinite(cy)) return "cx and cy must be finite";
        if (!all_finite(image_points, 2LL * n)) return "an image point is not finite";
        return "";
      },
      [&](const CameraPose& start) {
        PoseRefinementResult r = detail::refine_pinhole(world_points, image_points, nullptr, n, fx,
                                                        fy, cx, cy, start, options);
        // The residual of a point behind the camera is that of its mirror image: a search
        // may converge to the mirrored pose, which is no pose of this camera.
        if (r.success && !all_in_front(n, world_points, r.pose)) {
          r.success = false;
          r.message = "the refined pose puts points behind the camera";
        }
        return r;
      });
}

PoseRefinementResult refine_absolute_pose(int n, const double* world_points,
                                          const double* image_points, const CameraModel& camera,
                                          const CameraPose& initial,
                                          const PoseRefinementOptions& options) {
  return checked_refine(
      n, world_points, initial, options,
      [&]() -> const char* {
        if (!image_points) return "image_points is null";
        if (!camera.valid()) return camera.error();
        if (!all_finite(image_points, 2LL * n)) return "an image point is not finite";
        return "";
      },
      [&](const CameraPose& start) {
        return detail::refine_camera(world_points, image_points, nullptr, n, camera, start,
                                     options);
      });
}

PoseRefinementResult refine_absolute_pose_bearings(int n, const double* world_points,
                                                   const double* bearings,
                                                   const CameraPose& initial,
                                                   const PoseRefinementOptions& options) {
  return checked_refine(
      n, world_points, initial, options,
      [&]() -> const char* {
        if (!bearings) return "bearings is null";
        for (long long i = 0; i < n; i++) {
          const double* b = bearings + 3 * i;
          if (!all_finite(b, 3)) return "a bearing is not finite";
          if (b[0] == 0.0 && b[1] == 0.0 && b[2] == 0.0) return "a bearing has zero length";
        }
        return "";
      },
      [&](const CameraPose& start) {
        return detail::refine_bearings(world_points, bearings, nullptr, n, start, options);
      });
}

namespace {

// The rig and the pixels of the rig form; "" when usable.
const char* check_rig(int n, const double* pixels, const int* camera_index, int num_cameras,
                      const CameraModel* cameras, const CameraPose* camera_from_rig) {
  if (const char* fault = detail::rig_input_fault(n, pixels, camera_index, num_cameras, cameras,
                                                  camera_from_rig))
    return fault;
  if (!all_finite(pixels, 2LL * n)) return "a pixel is not finite";
  return "";
}

}  // namespace

PoseRefinementResult refine_generalized_absolute_pose(
    int n, const double* world_points, const double* pixels, const int* camera_index,
    int num_cameras, const CameraModel* cameras, const CameraPose* camera_from_rig,
    CameraPose& rig_pose, const PoseRefinementOptions& options) {
  const PoseRefinementResult r = checked_refine(
      n, world_points, rig_pose, options,
      [&]() { return check_rig(n, pixels, camera_index, num_cameras, cameras, camera_from_rig); },
      [&](const CameraPose& start) {
        // The observations as (u, v, camera) and the cameras with their placements made
        // exactly orthonormal; the refinement works in its own frame about the points.
        const std::size_t count = static_cast<std::size_t>(n);
        std::vector<double> obs(3 * count);
        for (std::size_t i = 0; i < count; i++) {
          obs[3 * i] = pixels[2 * i];
          obs[3 * i + 1] = pixels[2 * i + 1];
          obs[3 * i + 2] = camera_index[i];
        }
        std::vector<detail::RigCamera> rig(static_cast<std::size_t>(num_cameras));
        for (int c = 0; c < num_cameras; c++) {
          rig[c].camera = detail::CameraAdapter(cameras[c]);
          as_rotation(camera_from_rig[c].R, rig[c].from_rig.R);
          for (int j = 0; j < 3; j++) rig[c].from_rig.t[j] = camera_from_rig[c].t[j];
        }
        return detail::refine_rig(world_points, obs.data(), nullptr, n, rig.data(), start,
                                  options);
      });
  if (r.success) rig_pose = r.pose;
  return r;
}

}  // namespace Zelkon
