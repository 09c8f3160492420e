/*
 * Checks a problem and its options and returns the message of the first rule broken, or nullptr.
 * Nothing is modified or stored. Sizes are tested before the values and indices that depend on
 * them, so the order of the tests matters.
 */
#include "bundle/problem_check.h"

#include <climits>
#include <cmath>

#include "bundle/quaternion.h"

namespace Zelkon {
namespace detail {

namespace {

bool finite(const double* v, std::size_t n) {
  for (std::size_t i = 0; i < n; i++)
    if (!std::isfinite(v[i])) return false;
  return true;
}

}  // namespace

const char* check_problem(const BundleProblem& p) {
  if (p.image_camera.size() != p.poses.size())
    return "image_camera and poses must have one entry per image";
  if (p.points.size() % 3 != 0) return "points must hold 3 values per point";
  // This must come before the casts to int below, which would otherwise change a larger count.
  if (p.poses.size() > INT_MAX || p.cameras.size() > INT_MAX || p.points.size() / 3 > INT_MAX ||
      p.observations.size() > INT_MAX)
    return "the problem is too large (counts are C ints)";
  for (const CameraModel& camera : p.cameras)
    if (!camera.valid()) return "a camera model is invalid";
  const int cameras = static_cast<int>(p.cameras.size());
  // With no cameras every index fails here, so images cannot exist without a camera.
  for (int c : p.image_camera)
    if (c < 0 || c >= cameras) return "an image names a camera out of range";
  for (const CameraPose& pose : p.poses) {
    // R is read as nine consecutive values. is_rotation would reject NaN as well, but testing
    // first gives the more exact message.
    if (!finite(&pose.R[0][0], 9) || !finite(pose.t, 3)) return "a pose is not finite";
    if (!is_rotation(pose.R))
      return "a pose rotation is not a rotation (orthonormal, determinant +1, to 1e-6)";
  }
  if (!finite(p.points.data(), p.points.size())) return "a point is not finite";
  const int images = static_cast<int>(p.poses.size());
  const int points = static_cast<int>(p.points.size() / 3);
  for (const BundleObservation& o : p.observations) {
    if (o.image < 0 || o.image >= images) return "an observation names an image out of range";
    if (o.point < 0 || o.point >= points) return "an observation names a point out of range";
    if (!std::isfinite(o.u) || !std::isfinite(o.v)) return "an observation is not finite";
  }
  return nullptr;
}

const char* check_options(const BundleOptions& o, int images) {
  using Loss = BundleOptions::Loss;
  if (o.loss != Loss::None && o.loss != Loss::Huber && o.loss != Loss::Cauchy)
    return "unknown robust loss";
  if (o.loss_scale < 0 || std::isnan(o.loss_scale) || std::isinf(o.loss_scale))
    return "the loss scale must be finite and not negative";
  // A scale of 0 is therefore accepted only without a robust loss. The limits in the next test
  // keep the squared scale between 1e-300 and 1e300, inside the range of a double.
  if (o.loss != Loss::None && !(o.loss_scale > 0))
    return "the loss scale must be positive with a robust loss";
  // The losses divide by the squared scale.
  if (o.loss != Loss::None && !(o.loss_scale >= 1e-150 && o.loss_scale <= 1e150))
    return "the loss scale must lie between 1e-150 and 1e150 pixels with a robust loss";
  // With images equal to 0, only an empty list passes.
  for (int i : o.fixed_images)
    if (i < 0 || i >= images) return "a fixed image is out of range";
  if (o.max_iterations < 0) return "max_iterations must not be negative";
  if (o.threads < 0) return "threads must not be negative";
  // Written as a negated >= so that NaN, for which every comparison is false, is rejected too;
  // isfinite then catches infinity.
  if (!(o.function_tolerance >= 0) || !std::isfinite(o.function_tolerance))
    return "the function tolerance must be finite and not negative";
  return nullptr;
}

}  // namespace detail
}  // namespace Zelkon
