#include "zelkon/bundle_adjustment.h"

#include <ceres/ceres.h>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "bundle/bundle_adjust_using.h"
#include "bundle/camera_adapter.h"
#include "bundle/image_state.h"
#include "bundle/problem_check.h"
#include "bundle/quiet_logging.h"
#include "bundle/reprojection_cost.h"
#include "bundle/solver_choice.h"

namespace Zelkon {

namespace {

using detail::CameraSlot;

BundleResult refused(const char* why) {
  BundleResult r;
  r.success = false;
  r.message = why;
  return r;
}

// The problem as the solver holds it: per image its state (bundle/image_state.h), the points and
// the camera parameters. Every parameter block lives in one array, images first, then cameras,
// then points: Ceres orders the blocks of an elimination group by their addresses, so this
// makes the order of the reduced system, and with it the rounding, the same on every call.
// Positions are held relative to `origin`, the mean camera centre: the solver's steps and its
// stopping tests are then relative to the scene's size, not to its distance from the world's
// origin (geo-referenced coordinates converge as local ones do).
struct SolverState {
  std::vector<double> storage;
  double origin[3] = {0, 0, 0};
  std::vector<detail::ImageState> images;
  std::vector<CameraSlot> cameras;
  double* points;
  std::vector<int> image_camera;
  const std::vector<BundleObservation>* observations;

  explicit SolverState(const BundleProblem& p)
      : storage(6 * p.poses.size() + detail::kMaxCameraParameters * p.cameras.size() + p.points.size()),
        images(p.poses.size()), image_camera(p.image_camera), observations(&p.observations) {
    std::vector<double> centres(3 * p.poses.size());
    for (std::size_t i = 0; i < p.poses.size(); i++) {
      const CameraPose& pose = p.poses[i];
      for (int r = 0; r < 3; r++) {
        centres[3 * i + r] =
            -(pose.R[0][r] * pose.t[0] + pose.R[1][r] * pose.t[1] + pose.R[2][r] * pose.t[2]);
        origin[r] += centres[3 * i + r] / static_cast<double>(p.poses.size());
      }
    }
    double* next = storage.data();
    for (std::size_t i = 0; i < p.poses.size(); i++, next += 6) {
      const double C[3] = {centres[3 * i] - origin[0], centres[3 * i + 1] - origin[1],
                           centres[3 * i + 2] - origin[2]};
      images[i].start(p.poses[i].R, C, next);
    }
    cameras.reserve(p.cameras.size());
    for (const CameraModel& c : p.cameras) {
      CameraSlot s{c, next, c.parameter_count()};
      for (int k = 0; k < s.count; k++) s.params[k] = c.params()[k];
      cameras.push_back(s);
      next += detail::kMaxCameraParameters;
    }
    points = next;
    for (std::size_t k = 0; k < p.points.size(); k++) points[k] = p.points[k] - origin[k % 3];
  }

  // The parameter blocks of observation k, in the order of ReprojectionCost.
  void blocks_of(const BundleObservation& o, double* blocks[3]) {
    blocks[0] = images[o.image].block;
    blocks[1] = points + 3 * o.point;
    blocks[2] = cameras[image_camera[o.image]].params;
  }

  // sqrt(sum |r|^2 / N) at the current states, through the very residuals the solver
  // evaluates; false when one cannot be evaluated (a point its camera cannot image, or
  // derivatives beyond double's range).
  bool rms(const std::vector<detail::ReprojectionCost*>& costs, double* out) {
    double sum = 0;
    for (std::size_t k = 0; k < costs.size(); k++) {
      double* blocks[3];
      blocks_of((*observations)[k], blocks);
      double r[2];
      if (!costs[k]->Evaluate(blocks, r, nullptr)) return false;
      sum += r[0] * r[0] + r[1] * r[1];
    }
    *out = std::sqrt(sum / static_cast<double>(costs.size()));
    return std::isfinite(sum);
  }
};

// Before each evaluation: the rotations and centres of the free images from their blocks, and
// the models of the refined cameras from their parameters (a model is immutable and checks its
// parameters once, when built).
class StateRenewal final : public ceres::EvaluationCallback {
 public:
  StateRenewal(SolverState* state, std::vector<int> images, std::vector<int> cameras)
      : state_(state), images_(std::move(images)), cameras_(std::move(cameras)) {}
  void PrepareForEvaluation(bool, bool new_evaluation_point) override {
    if (new_evaluation_point) renew();
  }
  void renew() {
    for (int i : images_) state_->images[i].update();
    for (int c : cameras_) {
      CameraSlot& s = state_->cameras[c];
      s.model = detail::camera_with_parameters(s.model, s.params);
    }
  }

 private:
  SolverState* state_;
  std::vector<int> images_, cameras_;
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
                                 LinearSolverChoice choice, bool cap_threads) {
  if (const char* why = detail::check_problem(problem)) return refused(why);
  const int images = static_cast<int>(problem.poses.size());
  if (const char* why = detail::check_options(options, images)) return refused(why);
  if (problem.observations.empty()) return refused("the problem has no observations");

  SolverState state(problem);
  BundleResult result;
  // The residuals, owned here until the solver's problem takes them.
  std::vector<std::unique_ptr<detail::ReprojectionCost>> owned;
  std::vector<detail::ReprojectionCost*> costs;
  owned.reserve(problem.observations.size());
  costs.reserve(problem.observations.size());
  for (const BundleObservation& o : problem.observations) {
    owned.push_back(std::make_unique<detail::ReprojectionCost>(
        &state.images[o.image], &state.cameras[problem.image_camera[o.image]], o.u, o.v));
    costs.push_back(owned.back().get());
  }
  if (!state.rms(costs, &result.initial_rms))
    return refused("an observation has no finite residual at the start (its point behind its "
                   "camera or beyond its model's field, or values beyond double's range)");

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
  std::vector<int> free_images;
  for (int i = 0; i < images; i++)
    if (image_used[i] && !fixed[i]) free_images.push_back(i);
  bool hold_scale_centre = false;
  if (scale_image >= 0) {
    int first = 0;
    while (!fixed[first]) first++;
    const double* a = state.images[first].C;
    const double* b = state.images[scale_image].C;
    const double distance = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                      (a[2] - b[2]) * (a[2] - b[2]));
    // Two centres in one place: holding their distance holds the second centre.
    if (distance > 0)
      state.images[scale_image].hold_distance_to(a);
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
  StateRenewal renewal(&state, free_images, refined_cameras);

  ceres::Problem::Options problem_options;
  problem_options.loss_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
  problem_options.manifold_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
  // Every index and size was checked above.
  problem_options.disable_all_safety_checks = true;
  problem_options.evaluation_callback = &renewal;
  ceres::Problem solver_problem(problem_options);

  std::unique_ptr<ceres::LossFunction> loss;
  if (options.loss == BundleOptions::Loss::Huber)
    loss = std::make_unique<ceres::HuberLoss>(options.loss_scale);
  else if (options.loss == BundleOptions::Loss::Cauchy)
    loss = std::make_unique<ceres::CauchyLoss>(options.loss_scale);

  for (std::size_t k = 0; k < costs.size(); k++) {
    double* blocks[3];
    state.blocks_of(problem.observations[k], blocks);
    solver_problem.AddResidualBlock(owned[k].release(), loss.get(), blocks[0], blocks[1], blocks[2]);
  }

  std::vector<std::unique_ptr<ceres::Manifold>> subsets;
  auto* ordering = new ceres::ParameterBlockOrdering;
  for (int i = 0; i < images; i++) {
    if (!image_used[i]) continue;
    double* block = state.images[i].block;
    ordering->AddElementToGroup(block, 1);
    if (fixed[i] || (i == scale_image && hold_scale_centre)) {
      if (fixed[i]) {
        solver_problem.SetParameterBlockConstant(block);
      } else {
        // Only the rotation moves.
        subsets.push_back(std::make_unique<ceres::SubsetManifold>(6, std::vector<int>{3, 4, 5}));
        solver_problem.SetManifold(block, subsets.back().get());
      }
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
  detail::choose_linear_solver(static_cast<int>(free_images.size()), choice, &solver_options);
  solver_options.linear_solver_ordering.reset(ordering);
  solver_options.max_num_iterations = options.max_iterations;
  solver_options.function_tolerance = options.function_tolerance;
  solver_options.num_threads =
      options.threads > 0 ? options.threads
                          : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  // Small problems run faster on one thread: the parallel evaluation and elimination cost
  // more in synchronisation than they save (bench/report_bundle_adjustment.cpp --threads).
  if (cap_threads && problem.observations.size() < detail::kMinObservationsForThreads)
    solver_options.num_threads = 1;
  solver_options.logging_type = ceres::SILENT;
  solver_options.minimizer_progress_to_stdout = false;
  std::unique_ptr<ProgressCallback> progress;
  if (options.progress) {
    progress = std::make_unique<ProgressCallback>(options.progress);
    solver_options.callbacks.push_back(progress.get());
  }

  ceres::Solver::Summary summary;
  {
    detail::QuietLogging quiet;
    ceres::Solve(solver_options, &solver_problem, &summary);
  }
  if (!summary.IsSolutionUsable() || !std::isfinite(summary.final_cost))
    return refused("the solver found no usable solution");
  // The state of the kept parameters (the last evaluation may have been of a rejected step).
  renewal.renew();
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
  if (!state.rms(costs, &result.final_rms)) return refused("the solver found no usable solution");

  for (int i : free_images) {
    CameraPose& pose = problem.poses[i];
    const detail::ImageState& s = state.images[i];
    const double C[3] = {s.C[0] + state.origin[0], s.C[1] + state.origin[1],
                         s.C[2] + state.origin[2]};
    for (int r = 0; r < 3; r++) {
      for (int c = 0; c < 3; c++) pose.R[r][c] = s.R[r][c];
      pose.t[r] = -(s.R[r][0] * C[0] + s.R[r][1] * C[1] + s.R[r][2] * C[2]);
    }
  }
  for (std::size_t p = 0; p < point_used.size(); p++)
    if (point_used[p])
      for (int k = 0; k < 3; k++) problem.points[3 * p + k] = state.points[3 * p + k] + state.origin[k];
  for (int c : refined_cameras) problem.cameras[c] = state.cameras[c].model;
  return result;
}

}  // namespace detail

BundleResult bundle_adjust(BundleProblem& problem, const BundleOptions& options) {
  return detail::bundle_adjust_using(problem, options, detail::LinearSolverChoice::Automatic);
}

}  // namespace Zelkon
