#include "zelkon/bundle_adjustment.h"

#include <ceres/ceres.h>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "bundle/camera_adapter.h"
#include "bundle/manifolds.h"
#include "bundle/problem_check.h"
#include "bundle/quaternion.h"
#include "bundle/reprojection_cost.h"
#include "bundle/solver_choice.h"
#include "bundle/bundle_adjust_using.h"

namespace Zelkon {

namespace {

using detail::CameraSlot;

BundleResult refused(const char* why) {
  BundleResult r;
  r.success = false;
  r.message = why;
  return r;
}

// The problem as the solver holds it: rotations as unit quaternions, centres, points and
// camera parameters, each a Ceres parameter block.
struct SolverState {
  std::vector<double> quaternions, centres, points;
  std::vector<CameraSlot> cameras;
  std::vector<int> image_camera;
  const std::vector<BundleObservation>* observations;

  explicit SolverState(const BundleProblem& p)
      : quaternions(4 * p.poses.size()), centres(3 * p.poses.size()), points(p.points),
        image_camera(p.image_camera), observations(&p.observations) {
    for (std::size_t i = 0; i < p.poses.size(); i++) {
      const CameraPose& pose = p.poses[i];
      detail::quaternion_of_rotation(pose.R, &quaternions[4 * i]);
      for (int r = 0; r < 3; r++)
        centres[3 * i + r] = -(pose.R[0][r] * pose.t[0] + pose.R[1][r] * pose.t[1] +
                               pose.R[2][r] * pose.t[2]);
    }
    cameras.reserve(p.cameras.size());
    for (const CameraModel& c : p.cameras) {
      CameraSlot s{c, {}, c.parameter_count()};
      for (int k = 0; k < s.count; k++) s.params[k] = c.params()[k];
      cameras.push_back(s);
    }
  }

  // sqrt(sum |r|^2 / N); false when an observation cannot be imaged.
  bool rms(double* out) const {
    double sum = 0;
    for (const BundleObservation& o : *observations) {
      double r[2];
      if (!detail::reprojection_residual(cameras[image_camera[o.image]].model,
                                         &quaternions[4 * o.image], &centres[3 * o.image],
                                         &points[3 * o.point], o.u, o.v, r))
        return false;
      sum += r[0] * r[0] + r[1] * r[1];
    }
    *out = std::sqrt(sum / static_cast<double>(observations->size()));
    return true;
  }
};

// Renews the models of the refined cameras from their parameter blocks before each
// evaluation (a model is immutable and checks its parameters once, when built).
class CameraRenewal final : public ceres::EvaluationCallback {
 public:
  CameraRenewal(std::vector<CameraSlot>* cameras, std::vector<int> refined)
      : cameras_(cameras), refined_(std::move(refined)) {}
  void PrepareForEvaluation(bool, bool new_evaluation_point) override {
    if (!new_evaluation_point) return;
    for (int c : refined_) {
      CameraSlot& s = (*cameras_)[c];
      s.model = detail::camera_with_parameters(s.model, s.params);
    }
  }

 private:
  std::vector<CameraSlot>* cameras_;
  std::vector<int> refined_;
};

class ProgressCallback final : public ceres::IterationCallback {
 public:
  explicit ProgressCallback(const std::function<void(int, double)>& f) : f_(f) {}
  ceres::CallbackReturnType operator()(const ceres::IterationSummary& s) override {
    f_(s.iteration, s.cost);
    return ceres::SOLVER_CONTINUE;
  }

 private:
  const std::function<void(int, double)>& f_;
};

// The parameter indices of a camera held constant by the options.
std::vector<int> constant_parameters(const CameraSlot& s, const BundleOptions& o) {
  const int focal = s.model.focal_count();
  std::vector<int> constant;
  for (int k = 0; k < s.count; k++) {
    const bool refined = k < focal ? o.refine_focal
                         : k < focal + 2 ? o.refine_principal_point
                                         : o.refine_distortion;
    if (!refined) constant.push_back(k);
  }
  return constant;
}

}  // namespace

namespace detail {

BundleResult bundle_adjust_using(BundleProblem& problem, const BundleOptions& options,
                                 LinearSolverChoice choice) {
  if (const char* why = detail::check_problem(problem)) return refused(why);
  const int images = static_cast<int>(problem.poses.size());
  if (const char* why = detail::check_options(options, images)) return refused(why);
  if (problem.observations.empty()) return refused("the problem has no observations");

  SolverState state(problem);
  BundleResult result;
  if (!state.rms(&result.initial_rms))
    return refused("an observed point cannot be imaged by its camera at the start (behind it "
                   "or beyond its model's field)");

  // What the observations use.
  std::vector<char> image_used(images, 0), camera_used(problem.cameras.size(), 0),
      point_used(problem.points.size() / 3, 0);
  for (const BundleObservation& o : problem.observations) {
    image_used[o.image] = 1;
    point_used[o.point] = 1;
    camera_used[problem.image_camera[o.image]] = 1;
  }

  // The gauge.
  std::vector<char> fixed(images, 0);
  int scale_image = -1;
  for (int i : options.fixed_images) fixed[i] = 1;
  if (options.fixed_images.empty()) {
    int first = -1;
    for (int i = 0; i < images && scale_image < 0; i++) {
      if (!image_used[i]) continue;
      if (first < 0) {
        first = i;
        fixed[i] = 1;
      } else if (options.fix_scale) {
        scale_image = i;
      }
    }
  }
  std::unique_ptr<detail::SphereManifold> sphere;
  bool hold_scale_centre = false;
  if (scale_image >= 0) {
    int first = 0;
    while (!fixed[first]) first++;
    const double* a = &state.centres[3 * first];
    const double* b = &state.centres[3 * scale_image];
    const double radius = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                    (a[2] - b[2]) * (a[2] - b[2]));
    // Two centres in one place: holding their distance holds the second centre.
    if (radius > 0)
      sphere = std::make_unique<detail::SphereManifold>(a, radius);
    else
      hold_scale_centre = true;
  }

  std::vector<int> refined_cameras;
  std::vector<std::vector<int>> constant(problem.cameras.size());
  for (std::size_t c = 0; c < problem.cameras.size(); c++) {
    if (!camera_used[c]) continue;
    constant[c] = constant_parameters(state.cameras[c], options);
    if (static_cast<int>(constant[c].size()) < state.cameras[c].count)
      refined_cameras.push_back(static_cast<int>(c));
  }
  CameraRenewal renewal(&state.cameras, refined_cameras);

  ceres::Problem::Options problem_options;
  problem_options.loss_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
  problem_options.manifold_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
  // Every index and size was checked above.
  problem_options.disable_all_safety_checks = true;
  if (!refined_cameras.empty()) problem_options.evaluation_callback = &renewal;
  ceres::Problem solver_problem(problem_options);

  std::unique_ptr<ceres::LossFunction> loss;
  if (options.loss == BundleOptions::Loss::Huber)
    loss = std::make_unique<ceres::HuberLoss>(options.loss_scale);
  else if (options.loss == BundleOptions::Loss::Cauchy)
    loss = std::make_unique<ceres::CauchyLoss>(options.loss_scale);

  for (const BundleObservation& o : problem.observations) {
    CameraSlot* slot = &state.cameras[problem.image_camera[o.image]];
    solver_problem.AddResidualBlock(new detail::ReprojectionCost(slot, o.u, o.v), loss.get(),
                                    &state.quaternions[4 * o.image], &state.centres[3 * o.image],
                                    &state.points[3 * o.point], slot->params);
  }

  detail::RotationManifold rotation;
  std::vector<std::unique_ptr<ceres::Manifold>> subsets;
  auto* ordering = new ceres::ParameterBlockOrdering;
  int free_images = 0;
  for (int i = 0; i < images; i++) {
    if (!image_used[i]) continue;
    double* q = &state.quaternions[4 * i];
    double* C = &state.centres[3 * i];
    ordering->AddElementToGroup(q, 1);
    ordering->AddElementToGroup(C, 1);
    if (fixed[i]) {
      solver_problem.SetParameterBlockConstant(q);
      solver_problem.SetParameterBlockConstant(C);
      continue;
    }
    free_images++;
    solver_problem.SetManifold(q, &rotation);
    if (i == scale_image) {
      if (hold_scale_centre)
        solver_problem.SetParameterBlockConstant(C);
      else
        solver_problem.SetManifold(C, sphere.get());
    }
  }
  for (std::size_t c = 0; c < problem.cameras.size(); c++) {
    if (!camera_used[c]) continue;
    double* params = state.cameras[c].params;
    ordering->AddElementToGroup(params, 1);
    if (static_cast<int>(constant[c].size()) == state.cameras[c].count) {
      solver_problem.SetParameterBlockConstant(params);
    } else if (!constant[c].empty()) {
      subsets.push_back(
          std::make_unique<ceres::SubsetManifold>(state.cameras[c].count, constant[c]));
      solver_problem.SetManifold(params, subsets.back().get());
    }
  }
  for (std::size_t p = 0; p < point_used.size(); p++)
    if (point_used[p]) ordering->AddElementToGroup(&state.points[3 * p], 0);

  ceres::Solver::Options solver_options;
  detail::choose_linear_solver(free_images, choice, &solver_options);
  solver_options.linear_solver_ordering.reset(ordering);
  solver_options.max_num_iterations = options.max_iterations;
  solver_options.function_tolerance = options.function_tolerance;
  solver_options.num_threads =
      options.threads > 0 ? options.threads
                          : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  solver_options.logging_type = ceres::SILENT;
  solver_options.minimizer_progress_to_stdout = false;
  std::unique_ptr<ProgressCallback> progress;
  if (options.progress) {
    progress = std::make_unique<ProgressCallback>(options.progress);
    solver_options.callbacks.push_back(progress.get());
  }

  ceres::Solver::Summary summary;
  ceres::Solve(solver_options, &solver_problem, &summary);
  if (!summary.IsSolutionUsable() || !std::isfinite(summary.final_cost))
    return refused("the solver found no usable solution");
  // The models of the kept parameters (the last evaluation may have been of a rejected step).
  for (int c : refined_cameras) {
    CameraSlot& s = state.cameras[c];
    s.model = detail::camera_with_parameters(s.model, s.params);
  }
  // Iteration 0 is the start; without a kept step the problem stays as it was, bit for bit.
  bool moved = false;
  for (std::size_t i = 1; i < summary.iterations.size(); i++)
    moved = moved || summary.iterations[i].step_is_successful;
  result.success = true;
  result.iterations = static_cast<int>(summary.iterations.size()) - 1;
  result.initial_cost = summary.initial_cost;
  result.final_cost = summary.final_cost;
  result.message = "";
  if (!moved) {
    result.final_rms = result.initial_rms;
    return result;
  }
  if (!state.rms(&result.final_rms)) return refused("the solver found no usable solution");

  for (int i = 0; i < images; i++) {
    if (!image_used[i] || fixed[i]) continue;
    CameraPose& pose = problem.poses[i];
    detail::rotation_of_quaternion(&state.quaternions[4 * i], pose.R);
    const double* C = &state.centres[3 * i];
    for (int r = 0; r < 3; r++)
      pose.t[r] = -(pose.R[r][0] * C[0] + pose.R[r][1] * C[1] + pose.R[r][2] * C[2]);
  }
  for (std::size_t p = 0; p < point_used.size(); p++)
    if (point_used[p])
      for (int k = 0; k < 3; k++) problem.points[3 * p + k] = state.points[3 * p + k];
  for (int c : refined_cameras) problem.cameras[c] = state.cameras[c].model;
  return result;
}

}  // namespace detail

BundleResult bundle_adjust(BundleProblem& problem, const BundleOptions& options) {
  return detail::bundle_adjust_using(problem, options, detail::LinearSolverChoice::Automatic);
}

}  // namespace Zelkon
