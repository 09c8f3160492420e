// estimate_absolute_pose through a camera model: distorted images (radial-tangential and
// fisheye) give the pose and the inlier set in pixels of the distorted image; a PINHOLE model
// gives exactly the result of the intrinsics form; pixels outside the model's field are
// outliers; invalid models are refused with their own message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/pose_scenes.h"
#include "zelkon/absolute_pose.h"
#include "zelkon/camera_model.h"
#include "zelkon/rotation.h"

namespace Zelkon {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Scene {
  CameraPose truth;
  std::vector<double> world, pixels;
  std::vector<char> clean;
  int n() const { return static_cast<int>(clean.size()); }
};

// n points 3 to 10 units from the camera, in directions up to max_angle from its axis, imaged
// through `camera` with Gaussian pixel noise (clamped below 0.9 px); the first
// outlier_ratio * n are moved 20 to 200 px off their pixel. Points are shuffled.
Scene MakeScene(const CameraModel& camera, int n, double outlier_ratio, double noise,
                double max_angle, unsigned seed) {
  Scene s;
  EulerAngleOPK2Matrix(s.truth.R, -0.2, 0.5, 1.3);
  const double t[3] = {-0.4, 0.2, 0.8};
  std::memcpy(s.truth.t, t, sizeof t);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> azimuth(0.0, 2 * M_PI), push(20.0, 200.0);
  std::normal_distribution<double> g(0.0, noise);
  const int outliers = static_cast<int>(std::lround(outlier_ratio * n));
  std::vector<int> order(n);
  for (int k = 0; k < n; ++k) order[k] = k;
  std::shuffle(order.begin(), order.end(), rng);
  s.world.resize(3 * n);
  s.pixels.resize(2 * n);
  s.clean.resize(n);
  for (int k = 0; k < n; ++k) {
    double x[3], uv[2];
    do {
      zelkon_scene::cap_point(rng, max_angle, 3.0, 10.0, x);
    } while (!camera.project(x, uv));
    const int slot = order[k];
    zelkon_scene::to_world(s.truth, x, &s.world[3 * slot]);
    const bool clean = k >= outliers;
    if (clean) {
      uv[0] += std::fmax(-0.9, std::fmin(0.9, g(rng)));
      uv[1] += std::fmax(-0.9, std::fmin(0.9, g(rng)));
    } else {
      const double a = azimuth(rng), d = push(rng);
      uv[0] += d * std::cos(a);
      uv[1] += d * std::sin(a);
    }
    s.pixels[2 * slot] = uv[0];
    s.pixels[2 * slot + 1] = uv[1];
    s.clean[slot] = clean;
  }
  return s;
}

using zelkon_scene::rotation_error_deg;
using zelkon_scene::translation_error;

// The pixel error of point k at a pose, through the model.
double PixelError(const CameraModel& camera, const Scene& s, const CameraPose& pose, int k) {
  double x[3], uv[2];
  zelkon_scene::to_camera(pose, &s.world[3 * k], x);
  if (!camera.project(x, uv)) return std::numeric_limits<double>::infinity();
  return std::hypot(uv[0] - s.pixels[2 * k], uv[1] - s.pixels[2 * k + 1]);
}

struct Lens {
  const char* name;
  CameraModel camera;
  double max_angle;  // field of the scene's points, radians from the axis
};

const Lens kLenses[] = {
    {"barrel k1 -0.3 k2 0.1", CameraModel::opencv(500, 505, 320, 240, -0.3, 0.1, 0, 0), 0.75},
    {"barrel with tangential terms and k3",
     CameraModel::opencv(600, 600, 330, 250, -0.28, 0.09, 1e-3, -8e-4, -0.01), 0.7},
    {"pincushion k1 0.2", CameraModel::opencv(800, 800, 320, 240, 0.2, 0.05, 0, 0), 0.6},
    {"fisheye 190 degrees", CameraModel::opencv_fisheye(300, 300, 640, 480, 0.02, -0.01, 0.003, -5e-4),
     95 * M_PI / 180},
};

// The pose and the exact inlier set at 0 to 60 % outliers, for every lens; the rms is in
// pixels of the distorted image and every flagged point lies within the threshold there.
TEST(AbsolutePoseCamera, RecoversPoseAndInliersThroughDistortingModels) {
  for (const Lens& lens : kLenses) {
    ASSERT_TRUE(lens.camera.valid()) << lens.name;
    for (double ratio : {0.0, 0.3, 0.6}) {
      SCOPED_TRACE(std::string(lens.name) + ", outliers " + std::to_string(ratio));
      const Scene s = MakeScene(lens.camera, 200, ratio, 0.5, lens.max_angle,
                                7u + static_cast<unsigned>(10 * ratio));
      AbsolutePoseOptions o;
      o.max_error = 2.0;
      const AbsolutePoseResult r =
          estimate_absolute_pose(s.n(), s.world.data(), s.pixels.data(), lens.camera, o);
      ASSERT_TRUE(r.success) << r.message;
      EXPECT_LT(rotation_error_deg(r.pose, s.truth), 0.1);
      EXPECT_LT(translation_error(r.pose, s.truth), 0.02);
      EXPECT_EQ(s.clean, r.inliers);
      double sum = 0.0;
      for (int k = 0; k < s.n(); ++k) {
        if (!r.inliers[k]) continue;
        const double e = PixelError(lens.camera, s, r.pose, k);
        EXPECT_LT(e, o.max_error);
        sum += e * e;
      }
      EXPECT_NEAR(std::sqrt(sum / r.inlier_count), r.rms, 1e-9);
      EXPECT_LT(r.rms, 1.0);
    }
  }
}

// Noise-free pixels: the refined pose is exact to rounding (the residuals are those of the
// model, so nothing of the distortion is left over).
TEST(AbsolutePoseCamera, ExactPixelsGiveTheExactPose) {
  for (const Lens& lens : kLenses) {
    SCOPED_TRACE(lens.name);
    const Scene s = MakeScene(lens.camera, 60, 0.3, 0.0, lens.max_angle, 3u);
    AbsolutePoseOptions o;
    o.max_error = 1.0;
    const AbsolutePoseResult r =
        estimate_absolute_pose(s.n(), s.world.data(), s.pixels.data(), lens.camera, o);
    ASSERT_TRUE(r.success) << r.message;
    // Entries of R, not the angle: acos resolves no angle below about 2e-8 rad.
    for (int i = 0; i < 9; ++i)
      EXPECT_NEAR(s.truth.R[i / 3][i % 3], r.pose.R[i / 3][i % 3], 1e-11);
    EXPECT_LT(translation_error(r.pose, s.truth), 1e-10);
    EXPECT_LT(r.rms, 1e-8);
  }
}

// The PINHOLE model and the intrinsics form are one computation: the same pose bits, flags,
// samples and rms, over outlier ratios, seeds and both settings of the final refinement.
TEST(AbsolutePoseCamera, PinholeModelEqualsTheIntrinsicsForm) {
  const double fx = 700, fy = 690, cx = 310, cy = 255;
  const CameraModel pinhole = CameraModel::pinhole(fx, fy, cx, cy);
  for (double ratio : {0.0, 0.4, 0.7}) {
    for (bool refine : {true, false}) {
      SCOPED_TRACE(std::to_string(ratio) + (refine ? " refined" : " unrefined"));
      const Scene s = MakeScene(pinhole, 150, ratio, 1.0, 0.5, 11u);
      AbsolutePoseOptions o;
      o.max_error = 2.5;
      o.refine = refine;
      o.seed = 1234567 + static_cast<unsigned>(ratio * 10);
      const AbsolutePoseResult a =
          estimate_absolute_pose(s.n(), s.world.data(), s.pixels.data(), fx, fy, cx, cy, o);
      const AbsolutePoseResult b =
          estimate_absolute_pose(s.n(), s.world.data(), s.pixels.data(), pinhole, o);
      ASSERT_TRUE(a.success) << a.message;
      EXPECT_EQ(a.success, b.success);
      EXPECT_EQ(0, std::memcmp(&a.pose, &b.pose, sizeof a.pose));
      EXPECT_EQ(a.inliers, b.inliers);
      EXPECT_EQ(a.iterations, b.iterations);
      EXPECT_EQ(a.rms, b.rms);
      EXPECT_STREQ(a.message, b.message);
    }
  }
}

// A radial model that folds (k1 = -0.5: the distorted radius peaks at 0.544 for an
// undistorted radius of 0.816) cannot unproject pixels beyond its fold: they are outliers of
// the whole run, while the pose comes from the others. Points behind the camera are
// outliers too, whatever their pixel says.
TEST(AbsolutePoseCamera, PixelsOutsideTheFieldAndPointsBehindAreOutliers) {
  const CameraModel folding = CameraModel::opencv(400, 400, 320, 240, -0.5, 0, 0, 0);
  ASSERT_LT(folding.valid_limit(), 0.82);
  Scene s = MakeScene(folding, 80, 0.0, 0.3, 0.6, 5u);
  const std::vector<char> usable = s.clean;
  std::vector<char> expected = s.clean;
  // Beyond the largest distorted radius: no unprojection.
  for (int k = 0; k < 10; ++k) {
    s.pixels[2 * k] = 320 + 400 * 0.6;
    s.pixels[2 * k + 1] = 240 + 400 * 0.05 * k;
    double b[3];
    ASSERT_FALSE(folding.unproject(&s.pixels[2 * k], b));
    expected[k] = 0;
  }
  // Behind the camera at the true pose, with a pixel near the centre.
  for (int k = 10; k < 14; ++k) {
    const double x[3] = {0.1 * (k - 12), 0.05, -4.0};
    zelkon_scene::to_world(s.truth, x, &s.world[3 * k]);
    s.pixels[2 * k] = 320 + 400 * x[0] / -x[2];
    s.pixels[2 * k + 1] = 240 + 400 * x[1] / -x[2];
    expected[k] = 0;
  }
  AbsolutePoseOptions o;
  o.max_error = 2.0;
  const AbsolutePoseResult r =
      estimate_absolute_pose(s.n(), s.world.data(), s.pixels.data(), folding, o);
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(expected, r.inliers);
  EXPECT_LT(rotation_error_deg(r.pose, s.truth), 0.1);

  // Fewer than four usable pixels: no run, and the message says why.
  Scene few = MakeScene(folding, 12, 0.0, 0.0, 0.6, 6u);
  for (int k = 3; k < 12; ++k) few.pixels[2 * k] = 320 + 400 * 0.6;
  const AbsolutePoseResult f =
      estimate_absolute_pose(few.n(), few.world.data(), few.pixels.data(), folding, o);
  EXPECT_FALSE(f.success);
  EXPECT_NE(nullptr, std::strstr(f.message, "valid field")) << f.message;
  EXPECT_EQ(std::vector<char>(12, 0), f.inliers);
  EXPECT_EQ(0, f.iterations);
  // Three usable pixels and no others: the run takes place and finds no pose (a pose needs a
  // fourth inlier), as with the intrinsics form.
  const AbsolutePoseResult three =
      estimate_absolute_pose(3, few.world.data(), few.pixels.data(), folding, o);
  EXPECT_FALSE(three.success);
  EXPECT_NE(nullptr, std::strstr(three.message, "no pose")) << three.message;
  EXPECT_EQ(std::vector<char>(3, 0), three.inliers);
}

// A model that is not valid is refused with its own message, before any sample; the other
// checks of the pixel form hold for the camera form as well.
TEST(AbsolutePoseCamera, RefusesInvalidModelsAndBadInput) {
  const double nan_params[9] = {500, 500, 320, 240, kNaN, 0, 0, 0, 0};
  const double zero_focal[9] = {0, 500, 320, 240, -0.3, 0.1, 0, 0, 0};
  const double negative_focal[8] = {300, -300, 320, 240, 0, 0, 0, 0};
  const CameraModel bad[] = {
      CameraModel(CameraModelType::OpenCV, nan_params),
      CameraModel(CameraModelType::OpenCV, zero_focal),
      CameraModel(CameraModelType::OpenCVFisheye, negative_focal),
      CameraModel(CameraModelType::Pinhole, nullptr),
      CameraModel(static_cast<CameraModelType>(7), nan_params),
  };
  const CameraModel good = CameraModel::opencv(500, 500, 320, 240, -0.3, 0.1, 0, 0);
  Scene s = MakeScene(good, 20, 0.0, 0.0, 0.6, 2u);
  AbsolutePoseOptions o;
  o.max_error = 2.0;
  for (const CameraModel& camera : bad) {
    ASSERT_FALSE(camera.valid());
    SCOPED_TRACE(camera.error());
    const AbsolutePoseResult r =
        estimate_absolute_pose(s.n(), s.world.data(), s.pixels.data(), camera, o);
    EXPECT_FALSE(r.success);
    EXPECT_STREQ(camera.error(), r.message);
    EXPECT_TRUE(r.inliers.empty());
    EXPECT_EQ(0, r.iterations);
  }
  struct Case {
    const char* part;
    AbsolutePoseResult r;
  };
  std::vector<double> nan_pixel = s.pixels;
  nan_pixel[5] = kNaN;
  AbsolutePoseOptions zero = o;
  zero.max_error = 0.0;
  const Case cases[] = {
      {"image_points is null", estimate_absolute_pose(20, s.world.data(), nullptr, good, o)},
      {"world_points is null", estimate_absolute_pose(20, nullptr, s.pixels.data(), good, o)},
      {"non-finite", estimate_absolute_pose(20, s.world.data(), nan_pixel.data(), good, o)},
      {"at least 3", estimate_absolute_pose(2, s.world.data(), s.pixels.data(), good, o)},
      {"max_error", estimate_absolute_pose(20, s.world.data(), s.pixels.data(), good, zero)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    EXPECT_FALSE(c.r.success);
    EXPECT_NE(nullptr, std::strstr(c.r.message, c.part)) << c.r.message;
    EXPECT_TRUE(c.r.inliers.empty());
  }
}

}  // namespace
}  // namespace Zelkon
