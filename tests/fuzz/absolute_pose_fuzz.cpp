// estimate_absolute_pose, its camera-model form and its bearings form on random n (0 to 80),
// outliers, NaN, infinity, huge or tiny values, duplicates, zero bearings and odd options.
// The camera form takes a PINHOLE, OPENCV or OPENCV_FISHEYE model with random coefficients
// (strong ones fold the field; at times a parameter is any double, which may make the model
// invalid), the pixels being those of the pinhole form carried through the model. Properties:
// nothing printed; refused input gives success false, a message, empty flags and no sample;
// otherwise n flags; a pose reported as found is a rotation with a finite translation, its
// flags count inlier_count, every flagged point is in front of the camera and within
// max_error, and the rms is finite and below max_error (pixels) or its angle (bearings).
// Camera form: an invalid model is refused with its error(); every flagged point is imaged
// by the model within max_error; a PINHOLE model repeats the intrinsics form bit for bit.
// The same input and seed repeat the result bit for bit. Noise-free data with a clear
// majority of well-spread inliers, and no outlier within three thresholds of the truth, gives
// the true pose. Anything: no crash, no hang.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "numeric/matrix.h"
#include "zelkon/absolute_pose.h"
#include "zelkon/camera_model.h"

using namespace Zelkon;
using namespace Zelkon::fuzz;

namespace {

constexpr double kF = 500.0, kCx = 320.0, kCy = 240.0;

struct Data {
  int n = 0;
  CameraPose truth;
  std::vector<double> world, pixels, bearings;
  std::vector<bool> outlier;
  bool special = false;
};

Data make_data(FuzzInput& in) {
  Data d;
  d.special = in.byte() % 4 == 0;
  d.n = in.in_range(0, 80);
  double R[9];
  random_rotation(in, R);
  std::memcpy(d.truth.R, R, sizeof R);
  for (int i = 0; i < 3; i++) d.truth.t[i] = in.uniform(-1, 1);
  d.truth.t[2] += in.uniform(3, 10);
  const int outlier_percent = in.in_range(0, 60);
  for (int k = 0; k < d.n; k++) {
    double X[3];
    if (k > 0 && in.byte() % 16 == 0) {
      std::memcpy(X, &d.world[3 * in.in_range(0, k - 1)], sizeof X);
    } else {
      for (double& x : X) x = in.uniform(-1, 1);
    }
    double x[3];
    zelkon_scene::to_camera(d.truth, X, x);
    const bool out = in.in_range(0, 99) < outlier_percent;
    if (out)
      for (double& c : x) c = in.uniform(-1, 1) + (&c == &x[2] ? 3.0 : 0.0);
    const double length = in.uniform(0.1, 10);
    d.world.insert(d.world.end(), X, X + 3);
    d.pixels.push_back(kF * x[0] / x[2] + kCx);
    d.pixels.push_back(kF * x[1] / x[2] + kCy);
    for (double c : x) d.bearings.push_back(c * length);
    d.outlier.push_back(out);
  }
  if (d.special && d.n > 0) {
    const int count = in.in_range(1, 6);
    for (int i = 0; i < count; i++) {
      const int which = in.in_range(0, 2);
      std::vector<double>& a = which == 0 ? d.world : (which == 1 ? d.pixels : d.bearings);
      a[in.in_range(0, static_cast<int>(a.size()) - 1)] = in.any_double();
    }
    if (in.flag()) {  // a zero bearing
      const int k = in.in_range(0, d.n - 1);
      for (int i = 0; i < 3; i++) d.bearings[3 * k + i] = 0.0;
    }
  }
  return d;
}

bool finite_all(const std::vector<double>& v) { return all_finite(v.data(), static_cast<int>(v.size())); }

// The cosine of the angle between bearing b (any finite non-zero length) and direction x.
double cosine(const double* b, const double* x) {
  const double bl = std::hypot(b[0], b[1], b[2]), xl = std::hypot(x[0], x[1], x[2]);
  const double u[3] = {b[0] / bl, b[1] / bl, b[2] / bl};
  return (u[0] * x[0] + u[1] * x[1] + u[2] * x[2]) / xl;
}

// The pixel error of world point X through `camera` (infinity when it cannot image it).
double camera_error(const CameraModel& camera, const CameraPose& pose, const double* X,
                    const double* uv) {
  double x[3], p[2];
  zelkon_scene::to_camera(pose, X, x);
  if (!camera.project(x, p)) return INFINITY;
  return std::hypot(p[0] - uv[0], p[1] - uv[1]);
}

// camera: the model of the camera form, or null; pixels: the pixels the call was given.
void check_result(const Data& d, const std::vector<double>& pixels, const CameraModel* camera,
                  const AbsolutePoseResult& r, const AbsolutePoseOptions& o, bool bearings) {
  if (r.inliers.empty()) {
    FUZZ_CHECK(!r.success && r.message[0] != '\0' && r.iterations == 0,
               "a refusal without its message, or with samples drawn");
    return;
  }
  FUZZ_CHECK(static_cast<int>(r.inliers.size()) == d.n, "%zu flags for %d points",
             r.inliers.size(), d.n);
  if (!r.success) {
    FUZZ_CHECK(r.message[0] != '\0', "a failure without a message");
    FUZZ_CHECK(r.inlier_count == 0, "a failure with inliers");
    return;
  }
  FUZZ_CHECK(r.message[0] == '\0', "success with a message: %s", r.message);
  double RRt[9];
  detail::matrix_product_transpose(3, 3, 3, 3, &r.pose.R[0][0], &r.pose.R[0][0], RRt);
  for (int i = 0; i < 9; i++)
    FUZZ_CHECK(std::fabs(RRt[i] - (i % 4 == 0)) <= 1e-9, "pose rotation is not orthonormal");
  FUZZ_CHECK(all_finite(r.pose.t, 3), "non-finite translation");
  int flagged = 0;
  for (int k = 0; k < d.n; k++) {
    if (!r.inliers[k]) continue;
    flagged++;
    double x[3];
    const double* X = &d.world[3 * k];
    zelkon_scene::to_camera(r.pose, X, x);
    if (bearings) {
      // The bearing made unit first: a component near the largest double would overflow
      // the dot product.
      const double c = cosine(&d.bearings[3 * k], x);
      FUZZ_CHECK(c > 0, "inlier %d behind the camera", k);
      const double angle = std::acos(std::fmin(1.0, c));
      FUZZ_CHECK(angle < o.max_error * (1 + 1e-6) + 3e-8, "inlier %d at %g rad, threshold %g",
                 k, angle, o.max_error);
    } else if (camera != nullptr) {
      const double e = camera_error(*camera, r.pose, X, &pixels[2 * k]);
      const double scale = 1.0 + std::fabs(pixels[2 * k]) + std::fabs(pixels[2 * k + 1]);
      FUZZ_CHECK(e < o.max_error * (1 + 1e-9) + 1e-13 * scale, "inlier %d at %g px through %s",
                 k, e, CameraModel::type_name(camera->type()));
    } else {
      FUZZ_CHECK(x[2] > 0, "inlier %d behind the camera", k);
      const double du = kF * x[0] / x[2] + kCx - pixels[2 * k];
      const double dv = kF * x[1] / x[2] + kCy - pixels[2 * k + 1];
      // The library's projection and this one round differently: a threshold near the
      // rounding of a pixel (1e-12 px) cannot be honoured more closely.
      const double scale = 1.0 + std::fabs(pixels[2 * k]) + std::fabs(pixels[2 * k + 1]);
      FUZZ_CHECK(std::hypot(du, dv) < o.max_error * (1 + 1e-9) + 1e-13 * scale,
                 "inlier %d at %g px", k, std::hypot(du, dv));
    }
  }
  FUZZ_CHECK(flagged == r.inlier_count && flagged > 3, "%d flags, inlier_count %d", flagged,
             r.inlier_count);
  FUZZ_CHECK(std::isfinite(r.rms) && r.rms < o.max_error * (1 + 1e-6) + 3e-8 + 1e-9, "rms %g",
             r.rms);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const Data d = make_data(in);
  const bool bearings = in.flag();
  const bool usual = in.byte() % 4 != 0;
  AbsolutePoseOptions o;
  o.max_error = usual ? (bearings ? 2.0 / kF : 2.0) : in.any_double();
  o.confidence = usual ? 0.999 : in.any_double();
  o.max_iterations = usual ? 500 : in.in_range(-5, 500);
  o.min_iterations = usual ? 0 : in.in_range(-2, 50);
  o.seed = in.u64();
  o.refine = in.byte() % 8 != 0;
  const int n = in.byte() % 32 == 0 ? in.in_range(-3, 2) : d.n;

  // The camera form (pixel forms only, read last so that older inputs keep their meaning):
  // 0 the intrinsics, 1 PINHOLE, 2 OPENCV, 3 OPENCV_FISHEYE.
  const int kind = bearings ? 0 : in.byte() % 4;
  CameraModel camera;
  bool odd_camera = false;
  std::vector<double> pixels = d.pixels;
  if (kind > 0) {
    double p[9] = {kF, kF, kCx, kCy, 0, 0, 0, 0, 0};
    const CameraModelType type = kind == 1   ? CameraModelType::Pinhole
                                 : kind == 2 ? CameraModelType::OpenCV
                                             : CameraModelType::OpenCVFisheye;
    if (kind == 2) {
      p[4] = in.uniform(-0.6, 0.6);
      p[5] = in.uniform(-0.3, 0.3);
      p[6] = in.uniform(-0.02, 0.02);
      p[7] = in.uniform(-0.02, 0.02);
      p[8] = in.uniform(-0.1, 0.1);
    } else if (kind == 3) {
      for (int i = 4; i < 8; i++) p[i] = in.uniform(-0.1, 0.1);
    }
    odd_camera = in.byte() % 8 == 0;
    if (odd_camera) p[in.in_range(0, CameraModel::parameter_count(type) - 1)] = in.any_double();
    camera = CameraModel(type, p);
    // The pinhole pixels carried through the model; where it cannot image the point, the
    // pinhole pixel stays (an outlier, or a non-finite value the call must refuse).
    for (int k = 0; k < d.n; k++) {
      const double ray[3] = {(d.pixels[2 * k] - kCx) / kF, (d.pixels[2 * k + 1] - kCy) / kF, 1.0};
      double uv[2];
      if (camera.project(ray, uv)) {
        pixels[2 * k] = uv[0];
        pixels[2 * k + 1] = uv[1];
      }
    }
  }

  auto call = [&]() {
    if (bearings) return estimate_absolute_pose_bearings(n, d.world.data(), d.bearings.data(), o);
    if (kind > 0) return estimate_absolute_pose(n, d.world.data(), pixels.data(), camera, o);
    return estimate_absolute_pose(n, d.world.data(), pixels.data(), kF, kF, kCx, kCy, o);
  };
  const AbsolutePoseResult r = call();
  const bool refused_before_camera =
      n < 3 || !(o.max_error > 0) || !std::isfinite(o.max_error) ||
      !(o.confidence > 0 && o.confidence < 1) || o.max_iterations < 1 || o.min_iterations < 0 ||
      o.min_iterations > o.max_iterations || !finite_all(d.world);
  const bool refused = refused_before_camera ||
                       (bearings && !(o.max_error <= 0.2)) ||
                       (kind > 0 && !camera.valid()) ||
                       !finite_all(bearings ? d.bearings : pixels);
  if (refused) {
    FUZZ_CHECK(!r.success && r.inliers.empty() && r.iterations == 0,
               "input it must refuse was accepted (n %d)", n);
    if (kind > 0 && !camera.valid() && !refused_before_camera)
      FUZZ_CHECK(std::strcmp(r.message, camera.error()) == 0,
                 "an invalid model refused with \"%s\", not its error \"%s\"", r.message,
                 camera.error());
    return 0;
  }
  if (n != d.n) return 0;
  check_result(d, pixels, kind > 0 ? &camera : nullptr, r, o, bearings);

  // A PINHOLE model is the intrinsics form.
  if (kind == 1) {
    const double* p = camera.params();
    const AbsolutePoseResult plain =
        estimate_absolute_pose(n, d.world.data(), pixels.data(), p[0], p[1], p[2], p[3], o);
    FUZZ_CHECK(plain.success == r.success && plain.inliers == r.inliers &&
                   plain.iterations == r.iterations &&
                   std::memcmp(&plain.pose, &r.pose, sizeof r.pose) == 0 &&
                   std::memcmp(&plain.rms, &r.rms, sizeof r.rms) == 0 &&
                   std::strcmp(plain.message, r.message) == 0,
               "the PINHOLE model and the intrinsics form differ");
  }

  // The same input and seed repeat the result.
  const AbsolutePoseResult again = call();
  FUZZ_CHECK(again.success == r.success && again.inliers == r.inliers &&
                 again.iterations == r.iterations &&
                 std::memcmp(&again.pose, &r.pose, sizeof r.pose) == 0,
             "the same seed gave another result");
  if (!usual || d.special || odd_camera) return 0;

  // Noise-free data, inliers at least 70 % among points 0.05 apart and 12 or more of them:
  // the true pose.
  // Through a camera model, a point it cannot image kept its pinhole pixel: an outlier.
  std::vector<bool> outlier = d.outlier;
  if (kind > 0)
    for (int k = 0; k < d.n; k++)
      outlier[k] = outlier[k] || !(camera_error(camera, d.truth, &d.world[3 * k], &pixels[2 * k]) < 1e-6);
  const double kNear2 = 0.05 * 0.05;
  int distinct = 0, distinct_inliers = 0;
  for (int k = 0; k < d.n; k++) {
    bool earlier = false;
    for (int j = 0; j < k && !earlier; j++) {
      double d2 = 0;
      for (int m = 0; m < 3; m++) {
        const double diff = d.world[3 * j + m] - d.world[3 * k + m];
        d2 += diff * diff;
      }
      earlier = d2 < kNear2;
    }
    if (earlier) continue;
    distinct++;
    distinct_inliers += !outlier[k];
  }
  if (distinct_inliers < 12 || distinct_inliers < 0.7 * distinct) return 0;
  // An outlier within a few thresholds of the true pose makes a pose that bends to include
  // it about as cheap as the truth under MSAC: no unique answer to expect then.
  for (int k = 0; k < d.n; k++) {
    if (!outlier[k]) continue;
    double x[3];
    const double* X = &d.world[3 * k];
    zelkon_scene::to_camera(d.truth, X, x);
    double error;
    if (bearings) {
      error = std::acos(std::fmax(-1.0, std::fmin(1.0, cosine(&d.bearings[3 * k], x))));
    } else if (kind > 0) {
      error = camera_error(camera, d.truth, X, &pixels[2 * k]);
    } else {
      error = std::hypot(kF * x[0] / x[2] + kCx - pixels[2 * k],
                         kF * x[1] / x[2] + kCy - pixels[2 * k + 1]);
    }
    if (error < 3 * o.max_error) return 0;
  }
  FUZZ_CHECK(r.success, "no pose from %d clean points of %d: %s", distinct_inliers, distinct,
             r.message);
  for (int i = 0; i < 3; i++)
    for (int k = 0; k < 3; k++)
      FUZZ_CHECK(std::fabs(r.pose.R[i][k] - d.truth.R[i][k]) <= 1e-3, "R[%d][%d] = %g, true %g",
                 i, k, r.pose.R[i][k], d.truth.R[i][k]);
  for (int i = 0; i < 3; i++)
    FUZZ_CHECK(std::fabs(r.pose.t[i] - d.truth.t[i]) <= 1e-2, "t[%d] = %g, true %g", i,
               r.pose.t[i], d.truth.t[i]);
  return 0;
}
