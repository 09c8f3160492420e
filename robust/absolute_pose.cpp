/*
 * Estimates a camera pose from matched world points and either pixels or bearing rays. Each public
 * entry point checks its input and returns a refusal at the first fault, so the code below the
 * checks relies on finite, non-null arrays. The world points are then moved to a local frame, an
 * estimator is filled with a threshold, rays and image data, the shared pose loop runs on it, and
 * in_world converts the result using that same frame. Pinhole cameras share one run, while other
 * camera models first drop the pixels they cannot unproject.
 */
#include "zelkon/absolute_pose.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "robust/absolute_pose_estimators.h"
#include "robust/pose_run.h"
#include "robust/unit_vector.h"

namespace Zelkon {

namespace {

using detail::point_offset;
using detail::BearingEstimator;
using detail::CameraEstimator;
using detail::Columns;
using detail::PinholeEstimator;
using detail::all_finite;
using detail::check_common;
using detail::in_world;
using detail::refused;
using detail::set_threshold;
static_assert(detail::HasAcceptSample<PinholeEstimator>::value &&
                  detail::HasAcceptSample<CameraEstimator>::value &&
                  detail::HasAcceptSample<BearingEstimator>::value,
              "the loop must see the estimators' sample check");

// The largest bearings threshold: larger values are pixel counts passed by mistake.
constexpr double kLargestAngle = 0.2;








// The pinhole run, shared by the intrinsics form and the PINHOLE camera form (checked input).
AbsolutePoseResult run_pinhole(int n, const double* world_points, const double* image_points,
                               const detail::PinholeAdapter& camera,
                               const AbsolutePoseOptions& options) {
  // The estimator holds raw pointers into rays and columns, and world may point into local, so
  // these locals have to stay alive and unresized until the run returns.
  std::vector<double> local, scratch;
  detail::WorldFrame frame;
  const double* world = detail::make_world_frame(n, world_points, &local, &frame);
  PinholeEstimator estimator;
  // Both limits are the pixel error here; the bearings form passes an angle and its tangent
  // instead.
  set_threshold(&estimator, n, world, options.max_error, options.max_error, &scratch);
  estimator.image = image_points;
  estimator.camera = camera;
  // The rays come from estimator.camera, so the camera must be assigned before this loop.
  std::vector<double> rays(point_offset(n, 3));
  for (long long k = 0; k < n; ++k)
    estimator.camera.bearing(image_points + point_offset(k, 2), &rays[point_offset(k, 3)]);
  estimator.rays = rays.data();
  const Columns columns(n, world, image_points, 2);
  estimator.columns = &columns.view;
  CameraPose pose;
  double covariance[36];
  const AbsolutePoseResult r =
      detail::run_pose_estimator(estimator, options, detail::pixel_chance(n, image_points, options.max_error),
          frame.middle, &pose, covariance);
  return in_world(r, frame, pose, covariance);
}

// The run through a distorting model (checked input). Pixels that the model cannot unproject
// take no part: the run sees only the others, and its flags are spread back over all n.
AbsolutePoseResult run_camera(int n, const double* world_points, const double* image_points,
                              const CameraModel& model, const AbsolutePoseOptions& options) {
  // Bearings are written packed: the slot is chosen by kept.size(), so a slot whose pixel failed
  // is reused by the next one. With pixels 0, 1, 2 and pixel 1 rejected, kept is {0, 2} and their
  // rays occupy slots 0 and 1.
  std::vector<double> bearings(point_offset(n, 3));
  std::vector<int> kept;  // the numbers of the usable points
  kept.reserve(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k)
    if (model.unproject(image_points + point_offset(k, 2),
                        &bearings[point_offset(static_cast<long long>(kept.size()), 3)]))
      kept.push_back(k);
  const int usable = static_cast<int>(kept.size());
  const bool all = usable == n;
  // Too few usable pixels for a pose (with all of them usable, the run itself says so).
  if (usable < 4 && usable < n) {
    AbsolutePoseResult r;
    // The flags still number n, all zero, so a caller can index them by its own point numbers
    // after this early return too.
    r.inliers.assign(static_cast<std::size_t>(n), 0);
    r.message = "fewer than four image points lie inside the camera model's valid field";
    return r;
  }
  // The usable points, packed (only when some pixel was not).
  std::vector<double> world, image;
  // World and image points are packed in the order of kept, because index j must name the same
  // point in them as in bearings. When nothing was dropped the caller's arrays already line up and
  // are used without a copy.
  if (!all) {
    world.resize(point_offset(usable, 3));
    image.resize(point_offset(usable, 2));
    for (int j = 0; j < usable; ++j) {
      const int k = kept[j];
      for (int i = 0; i < 3; ++i)
        world[point_offset(j, 3) + i] = world_points[point_offset(k, 3) + i];
      for (int i = 0; i < 2; ++i)
        image[point_offset(j, 2) + i] = image_points[point_offset(k, 2) + i];
    }
  }
  std::vector<double> local, scratch;
  detail::WorldFrame frame;
  const double* points =
      detail::make_world_frame(usable, all ? world_points : world.data(), &local, &frame);
  CameraEstimator estimator;
  set_threshold(&estimator, usable, points, options.max_error, options.max_error, &scratch);
  estimator.image = all ? image_points : image.data();
  estimator.rays = bearings.data();
  // The model is held by address, both here and in the adapter, so the caller's object is used
  // throughout the run.
  estimator.model = &model;
  estimator.camera = detail::ModelAdapter{&model};
  CameraPose pose;
  double covariance[36];
  AbsolutePoseResult result =
      detail::run_pose_estimator(estimator, options, detail::pixel_chance(usable, estimator.image, options.max_error),
          frame.middle, &pose, covariance);
  if (!all) {
    // Undoes the packing: with kept {0, 2} and run flags {1, 1}, the flags for n = 3 become {1, 0,
    // 1}. The loop reads one flag per usable point whatever the outcome, so the run's inliers must
    // have that length.
    std::vector<char> flags(static_cast<std::size_t>(n), 0);
    for (int j = 0; j < usable; ++j) flags[kept[j]] = result.inliers[j];
    result.inliers.swap(flags);
  }
  return in_world(result, frame, pose, covariance);
}

// The checks of the image points shared by both pixel forms; nullptr when usable.
const char* check_image(int n, const double* image_points) {
  if (image_points == nullptr) return "image_points is null";
  // The count is formed in long long, since 2 * n would overflow an int once n exceeds 1073741823.
  if (!all_finite(image_points, 2ll * n)) return "image_points holds a non-finite coordinate";
  return nullptr;
}

}  // namespace

AbsolutePoseResult estimate_absolute_pose(int n, const double* world_points,
                                          const double* image_points, double fx, double fy,
                                          double cx, double cy,
                                          const AbsolutePoseOptions& options) {
  // The common checks come first, so that n has been through them before check_image uses it to
  // size its scan.
  if (const char* fault = check_common(n, world_points, options)) return refused(fault);
  if (!(std::isfinite(fx) && std::isfinite(fy) && fx > 0.0 && fy > 0.0))
    return refused("fx and fy must be finite and positive");
  if (!(std::isfinite(cx) && std::isfinite(cy))) return refused("cx and cy must be finite");
  if (const char* fault = check_image(n, image_points)) return refused(fault);
  return run_pinhole(n, world_points, image_points, detail::PinholeAdapter{fx, fy, cx, cy},
                     options);
}

AbsolutePoseResult estimate_absolute_pose(int n, const double* world_points,
                                          const double* image_points, const CameraModel& camera,
                                          const AbsolutePoseOptions& options) {
  if (const char* fault = check_common(n, world_points, options)) return refused(fault);
  if (!camera.valid()) return refused(camera.error());
  if (const char* fault = check_image(n, image_points)) return refused(fault);
  // A pinhole model's parameters are taken in the order fx, fy, cx, cy, which leads to the same
  // run as the intrinsics form and skips the per-pixel rejection of run_camera.
  if (camera.type() == CameraModelType::Pinhole) {
    const double* p = camera.params();
    return run_pinhole(n, world_points, image_points,
                       detail::PinholeAdapter{p[0], p[1], p[2], p[3]}, options);
  }
  return run_camera(n, world_points, image_points, camera, options);
}

AbsolutePoseResult estimate_absolute_pose_bearings(int n, const double* world_points,
                                                   const double* bearings,
                                                   const AbsolutePoseOptions& options) {
  if (const char* fault = check_common(n, world_points, options)) return refused(fault);
  // Written as a negated comparison so that NaN is refused as well. An error of 4 pixels at a
  // focal length of 800 is 0.005 and passes; the bare 4 is refused.
  if (!(options.max_error <= kLargestAngle))
    return refused(
        "max_error is an angle in radians for bearings and must not exceed 0.2 (11.5 "
        "degrees); for p pixels at a focal length of f pixels pass about p / f");
  if (bearings == nullptr) return refused("bearings is null");
  if (!all_finite(bearings, 3ll * n)) return refused("bearings holds a non-finite coordinate");

  std::vector<double> unit(point_offset(n, 3));
  for (long long k = 0; k < n; ++k) {
    const double* b = bearings + point_offset(k, 3);
    // A zero vector has no direction to normalise. Other lengths are accepted, as the run only
    // sees the unit copies.
    if (b[0] == 0.0 && b[1] == 0.0 && b[2] == 0.0) return refused("a bearing has zero length");
    unit_vector(b, &unit[point_offset(k, 3)]);
  }
  std::vector<double> local, scratch;
  detail::WorldFrame frame;
  const double* world = detail::make_world_frame(n, world_points, &local, &frame);
  BearingEstimator estimator;
  // An angle e from a unit ray corresponds to an offset of tan(e) at unit distance along it, so
  // both measures are supplied. The limit of 0.2 keeps the tangent far from its pole; there it is
  // about 0.2027.
  set_threshold(&estimator, n, world, options.max_error, std::tan(options.max_error),
                &scratch);
  estimator.rays = unit.data();
  // The columns are built from the normalised rays with three values per point, where the pinhole
  // run uses two pixel coordinates.
  const Columns columns(n, world, unit.data(), 3);
  estimator.columns = &columns.view;
  CameraPose pose;
  double covariance[36];
  const AbsolutePoseResult r =
      detail::run_pose_estimator(estimator, options, detail::bearing_chance(n, unit.data(), options.max_error),
          frame.middle, &pose, covariance);
  return in_world(r, frame, pose, covariance);
}

}  // namespace Zelkon
