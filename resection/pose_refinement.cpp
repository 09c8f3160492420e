// Levenberg-Marquardt refinement of a camera pose with an analytic Jacobian, the rotation
// turned about the current estimate, and an optional robust loss by iteratively reweighted
// least squares. The 6x6 normal equations are accumulated point by point: no storage grows
// with the number of points.
#include "resection/pose_refinement.h"

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <cmath>

#include "resection/finite_values.h"
#include "resection/pose_refinement_camera.h"

namespace Zelkon {
namespace detail {

namespace {

// Damping: the normal matrix's diagonal times lambda is added to it (Marquardt's scaling,
// which makes the step independent of the units of rotation and translation).
const double kInitialDamping = 1e-4;
const double kSmallestDamping = 1e-12;
// Beyond this no step lowers the cost: the pose is at the minimum to rounding.
const double kLargestDamping = 1e16;
// A diagonal entry below this share of the largest counts as this share (a direction the
// points do not constrain would otherwise leave the damped matrix singular).
const double kDiagonalFloor = 1e-12;

struct Loss {
  RobustLoss kind;
  double k2;  // loss_scale^2

  // rho(s) and its derivative rho'(s), the weight of the point, for s = |r|^2.
  void evaluate(double s, double* rho, double* weight) const {
    switch (kind) {
      case RobustLoss::Huber:
        if (s <= k2) {
          *rho = s;
          *weight = 1.0;
        } else {
          const double root = std::sqrt(s), k = std::sqrt(k2);
          *rho = 2.0 * k * root - k2;
          *weight = k / root;
        }
        return;
      case RobustLoss::Cauchy: {
        const double a = s / k2;
        *rho = k2 * std::log1p(a);
        *weight = 1.0 / (1.0 + a);
        return;
      }
      case RobustLoss::None:
      default:
        *rho = s;
        *weight = 1.0;
        return;
    }
  }
};

// Upper triangle of the 6x6 normal matrix J^T W J and the gradient J^T W r; parameters are
// (w, dt), the rotation step first.
struct Normal {
  double H[6][6];
  double g[6];
};

struct Evaluation {
  double cost;    // 1/2 sum rho(|r_i|^2)
  double sum_sq;  // sum |r_i|^2
  // The same sum times 2^-600: a robust cost may stay finite where the plain sum overflows.
  double sum_sq_scaled;
  int imaged;  // points with a residual
  // The cost, at the pose the search stands at, of the points imaged there but not here.
  double lost_cost;

  double rms() const {
    if (std::isfinite(sum_sq)) return std::sqrt(sum_sq / imaged);
    return std::sqrt(sum_sq_scaled / imaged) * 0x1p300;
  }
};

// The pose as a row-major R and t.
inline void pose_arrays(const CameraPose& pose, double R[9], double t[3]) {
  for (int i = 0; i < 9; i++) R[i] = pose.R[i / 3][i % 3];
  for (int i = 0; i < 3; i++) t[i] = pose.t[i];
}

// x = R X + t, with y = R X kept for the Jacobian.
inline void camera_point(const double R[9], const double t[3], const double* X, double y[3],
                         double x[3]) {
  for (int j = 0; j < 3; j++) {
    y[j] = R[3 * j] * X[0] + R[3 * j + 1] * X[1] + R[3 * j + 2] * X[2];
    x[j] = y[j] + t[j];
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

// Cost at the pose, and (when normal is not null) the normal equations there. A point that
// cannot be observed makes the cost infinite, unless the model skips such points: then it
// has no residual there, and when `previous` (the pose the search stands at) images it, its
// cost at `previous` goes to lost_cost, so that the step is judged on the points both poses
// image.
template <class Model>
Evaluation evaluate(const Model& model, const double* world, const double* obs, const int* idx,
                    int m, const Loss& loss, const CameraPose& pose, Normal* normal,
                    const CameraPose* previous) {
  Evaluation e{0.0, 0.0, 0.0, 0, 0.0};
  // Local sums (the packed upper triangle of H, and g), which the compiler may keep in
  // registers: stores through `normal` could alias the point arrays.
  double h[21] = {0}, g[6] = {0};
  double R[9], t[3];
  pose_arrays(pose, R, t);
  const bool want = normal != nullptr;
  for (int k = 0; k < m; k++) {
    const long long i = idx ? idx[k] : k;
    const double* X = world + 3 * i;
    const double* o = obs + Model::kObservationSize * i;
    double y[3], x[3], r[2], Jx[2][3];
    camera_point(R, t, X, y, x);
    if (!model.residual(x, o, r, Jx)) {
      if constexpr (Model::kSkipsUnimaged) {
        if (previous) {
          double Rp[9], tp[3], yp[3], xp[3];
          pose_arrays(*previous, Rp, tp);
          camera_point(Rp, tp, X, yp, xp);
          if (model.residual(xp, o, r, Jx)) {
            double rho, weight;
            loss.evaluate(r[0] * r[0] + r[1] * r[1], &rho, &weight);
            e.lost_cost += 0.5 * rho;
          }
        }
        continue;
      } else {
        e.cost = HUGE_VAL;
        return e;
      }
    }
    e.imaged++;
    const double s = r[0] * r[0] + r[1] * r[1];
    double rho, weight;
    loss.evaluate(s, &rho, &weight);
    e.cost += 0.5 * rho;
    e.sum_sq += s;
    e.sum_sq_scaled += s * 0x1p-600;
    if (!want) continue;
    for (int row = 0; row < 2; row++) {
      double J[6];
      step_row(y, Jx[row], J);
      const double wr = weight * r[row];
      int c = 0;
      for (int p = 0; p < 6; p++) {
        const double wj = weight * J[p];
        g[p] += J[p] * wr;
        for (int q = p; q < 6; q++) h[c++] += wj * J[q];
      }
    }
  }
  if (!std::isfinite(e.cost)) e.cost = HUGE_VAL;
  if (want) {
    int c = 0;
    for (int p = 0; p < 6; p++) {
      normal->g[p] = g[p];
      for (int q = p; q < 6; q++) normal->H[p][q] = h[c++];
    }
  }
  return e;
}

// R <- exp([w]x) R and t <- t + dt.
void step_pose(const CameraPose& from, const double* delta, CameraPose* to) {
  const double w[3] = {delta[0], delta[1], delta[2]};
  const double t2 = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
  double A, B;  // sin(t) / t and (1 - cos(t)) / t^2
  if (t2 < 1e-8) {
    A = 1.0 - t2 / 6.0;
    B = 0.5 - t2 / 24.0;
  } else {
    const double th = std::sqrt(t2);
    A = std::sin(th) / th;
    B = (1.0 - std::cos(th)) / t2;
  }
  // exp([w]x) = I + A [w]x + B [w]x^2, with [w]x^2 = w w^T - |w|^2 I.
  double E[3][3];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) E[i][j] = B * w[i] * w[j] + (i == j ? 1.0 - B * t2 : 0.0);
  E[0][1] -= A * w[2];
  E[0][2] += A * w[1];
  E[1][0] += A * w[2];
  E[1][2] -= A * w[0];
  E[2][0] -= A * w[1];
  E[2][1] += A * w[0];
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++)
      to->R[i][j] = E[i][0] * from.R[0][j] + E[i][1] * from.R[1][j] + E[i][2] * from.R[2][j];
    to->t[i] = from.t[i] + delta[3 + i];
  }
}

// The damped step: (H + lambda D) delta = -g, D the floored diagonal of H. False when the
// damped matrix is not positive definite.
bool solve_step(const Normal& n, double lambda, double* delta) {
  Eigen::Matrix<double, 6, 6> A;
  Eigen::Matrix<double, 6, 1> b;
  double largest = 0.0;
  for (int p = 0; p < 6; p++) largest = std::fmax(largest, n.H[p][p]);
  for (int p = 0; p < 6; p++) {
    for (int q = p; q < 6; q++) A(p, q) = A(q, p) = n.H[p][q];
    A(p, p) += lambda * std::fmax(n.H[p][p], kDiagonalFloor * largest);
    b(p) = -n.g[p];
  }
  if (!(largest > 0.0)) return false;
  const Eigen::LLT<Eigen::Matrix<double, 6, 6>> llt(A);
  if (llt.info() != Eigen::Success) return false;
  const Eigen::Matrix<double, 6, 1> x = llt.solve(b);
  for (int p = 0; p < 6; p++) {
    if (!std::isfinite(x(p))) return false;
    delta[p] = x(p);
  }
  return true;
}

double predicted_decrease(const Normal& n, const double* delta) {
  double linear = 0.0, quadratic = 0.0;
  for (int p = 0; p < 6; p++) {
    linear += n.g[p] * delta[p];
    double row = 0.0;
    for (int q = 0; q < 6; q++) row += (p <= q ? n.H[p][q] : n.H[q][p]) * delta[q];
    quadratic += delta[p] * row;
  }
  return -linear - 0.5 * quadratic;
}

template <class Model>
PoseRefinementResult refine(const Model& model, const double* world, const double* obs,
                            const int* idx, int m, const CameraPose& initial,
                            const PoseRefinementOptions& options) {
  PoseRefinementResult result;
  result.pose = initial;
  result.iterations = 0;
  result.success = false;
  result.message = "";
  const Loss loss{options.loss, options.loss_scale * options.loss_scale};

  Normal normal[2];
  int current = 0;
  CameraPose pose = initial, candidate;
  Evaluation now = evaluate(model, world, obs, idx, m, loss, pose, &normal[current], nullptr);
  result.initial_cost = result.final_cost = now.cost;
  result.unobserved = m - now.imaged;
  if (now.cost == HUGE_VAL) {
    result.rms = HUGE_VAL;
    result.unobserved = 0;
    result.message = "the initial pose gives a non-finite cost (a point it cannot observe)";
    return result;
  }
  if constexpr (Model::kSkipsUnimaged) {
    if (now.imaged < 3) {
      result.rms = now.imaged > 0 ? now.rms() : std::nan("");
      result.message = "the camera model images fewer than 3 points at the initial pose";
      return result;
    }
  }

  const double ptol = options.parameter_tolerance;
  double lambda = kInitialDamping;
  while (result.iterations < options.max_iterations && now.cost > 0.0) {
    result.iterations++;
    double delta[6];
    if (!solve_step(normal[current], lambda, delta)) {
      lambda *= 10.0;
      if (lambda > kLargestDamping) break;
      continue;
    }
    const double rot = std::sqrt(delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2]);
    const double move = std::sqrt(delta[3] * delta[3] + delta[4] * delta[4] + delta[5] * delta[5]);
    const double tlen = std::sqrt(pose.t[0] * pose.t[0] + pose.t[1] * pose.t[1] +
                                  pose.t[2] * pose.t[2]);
    const bool tiny = rot <= ptol && move <= ptol * (tlen + ptol);
    // A step too small to matter ends the search before it is tried, and so does a step
    // whose predicted decrease (by the linearised residuals, -g.delta - delta.H.delta / 2)
    // is below the function tolerance: at the minimum, steps made of rounding noise would
    // otherwise be tried and refused until the damping runs out.
    if (tiny || predicted_decrease(normal[current], delta) <= options.function_tolerance * now.cost)
      break;

    step_pose(pose, delta, &candidate);
    const Evaluation next =
        evaluate(model, world, obs, idx, m, loss, candidate, &normal[1 - current], &pose);
    // A point that leaves the image takes its residual with it: the step is judged on the
    // points that stay (the cost of those that come into view counts against it), and it
    // must leave at least 3.
    const double before = now.cost - next.lost_cost;
    if (next.cost < before && (!Model::kSkipsUnimaged || next.imaged >= 3)) {
      const double decrease = before - next.cost;
      pose = candidate;
      now = next;
      current = 1 - current;
      lambda = std::fmax(lambda * 0.1, kSmallestDamping);
      if (decrease <= options.function_tolerance * before) break;
    } else {
      lambda *= 10.0;
      if (lambda > kLargestDamping) break;
    }
  }

  result.pose = pose;
  result.final_cost = now.cost;
  result.rms = now.rms();
  result.unobserved = m - now.imaged;
  result.success = true;
  return result;
}

// f(model) for the model of `camera`: a PINHOLE model takes the pinhole's own arithmetic.
template <class F>
auto with_camera_model(const CameraModel& camera, F f) {
  if (camera.type() == CameraModelType::Pinhole) {
    const double* k = camera.params();
    return f(FrontPinholeModel{{k[0], k[1], k[2], k[3]}});
  }
  return f(DistortingModel{&camera});
}

}  // namespace

PoseRefinementResult refine_pinhole(const double* world, const double* image, const int* idx,
                                    int m, double fx, double fy, double cx, double cy,
                                    const CameraPose& initial,
                                    const PoseRefinementOptions& options) {
  return refine(PinholeModel{fx, fy, cx, cy}, world, image, idx, m, initial, options);
}

PoseRefinementResult refine_camera(const double* world, const double* image, const int* idx,
                                   int m, const CameraModel& camera, const CameraPose& initial,
                                   const PoseRefinementOptions& options) {
  return with_camera_model(camera, [&](const auto& model) {
    return refine(model, world, image, idx, m, initial, options);
  });
}

PoseRefinementResult refine_bearings(const double* world, const double* bearings,
                                     const int* idx, int m, const CameraPose& initial,
                                     const PoseRefinementOptions& options) {
  return refine(BearingModel{}, world, bearings, idx, m, initial, options);
}

namespace {

template <class Model>
bool model_residual(const Model& model, const CameraPose& pose, const double X[3],
                    const double uv[2], double r[2], double J[12]) {
  double R[9], t[3], y[3], x[3], rr[2], Jx[2][3];
  pose_arrays(pose, R, t);
  camera_point(R, t, X, y, x);
  if (!model.residual(x, uv, rr, Jx)) return false;
  for (int row = 0; row < 2; row++) {
    r[row] = rr[row];
    step_row(y, Jx[row], J + 6 * row);
  }
  return true;
}

}  // namespace

bool camera_residual(const CameraModel& camera, const CameraPose& pose, const double X[3],
                     const double uv[2], double r[2], double J[12]) {
  return with_camera_model(camera, [&](const auto& model) {
    return model_residual(model, pose, X, uv, r, J);
  });
}

}  // namespace detail

namespace {

using detail::all_finite;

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

// Makes an R that is orthonormal to 1e-6 exactly so (two Newton steps of the polar
// decomposition, R <- (R + R^-T) / 2); false when R is not a rotation to that tolerance.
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
        return detail::refine_pinhole(world_points, image_points, nullptr, n, fx, fy, cx, cy,
                                      start, options);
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

}  // namespace Zelkon
