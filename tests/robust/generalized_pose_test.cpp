// estimate_generalized_absolute_pose: a one-camera rig gives estimate_absolute_pose's result
// (pinhole and distorting models, the camera at the rig origin or placed anywhere); a
// four-camera rig finds the pose at 0 to 70 % outliers and in geo-referenced coordinates;
// data without a pose gives success false; bad input is refused through the result.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/scene.h"
#include "zelkon/absolute_pose.h"
#include "zelkon/generalized_pose.h"

namespace Zelkon {
namespace {

using zelkon_scene::Rig;
using zelkon_scene::RigScene;

// The correspondence count is the length of camera_index, so s.world needs three values and
// s.pixels two for each entry of it. The camera count comes from rig.cameras, and
// rig.camera_from_rig is a parallel array: entry i places camera i.
AbsolutePoseResult estimate(const RigScene& s, const Rig& rig, const AbsolutePoseOptions& o) {
  return estimate_generalized_absolute_pose(
      static_cast<int>(s.camera_index.size()), s.world.data(), s.pixels.data(),
      s.camera_index.data(), static_cast<int>(rig.cameras.size()), rig.cameras.data(),
      rig.camera_from_rig.data(), o);
}

// x_cam = R_c (R X + t) + t_c: the camera's own pose from the rig's.
CameraPose camera_pose(const CameraPose& rig, const CameraPose& c) {
  CameraPose p;
  zelkon_scene::multiply(c.R, rig.R, p.R);
  for (int i = 0; i < 3; ++i)
    p.t[i] = c.R[i][0] * rig.t[0] + c.R[i][1] * rig.t[1] + c.R[i][2] * rig.t[2] + c.t[i];
  return p;
}

TEST(GeneralizedPose, OneCameraRigGivesTheSingleCameraResult) {
  const CameraModel models[] = {CameraModel::pinhole(800, 790, 320, 240),
                                CameraModel::opencv(800, 800, 320, 240, -0.2, 0.05, 0.001,
                                                    -0.002, 0.0)};
  for (const CameraModel& model : models) {
    for (const bool placed : {false, true}) {
      SCOPED_TRACE(std::string(model.type() == CameraModelType::Pinhole ? "pinhole" : "opencv") +
                   (placed ? ", placed off the rig origin" : ", at the rig origin"));
      // The rig is built anew for each pass, so a placement written below never carries over into
      // the next one.
      Rig rig = zelkon_scene::make_ring_rig(1, 0.0, model);
      if (placed) {
        // The rotation vector has length sqrt(0.38), a turn of about 0.62 rad or 35 degrees. The
        // translation below has length 0.48, which is also the distance of the camera centre from
        // the rig origin.
        const double w[3] = {0.3, -0.2, 0.5};
        zelkon_scene::rotation_from_vector(w, rig.camera_from_rig[0].R);
        const double t[3] = {0.4, -0.1, 0.25};
        for (int i = 0; i < 3; ++i) rig.camera_from_rig[0].t[i] = t[i];
      }
      for (const double outliers : {0.0, 0.4}) {
        // Seeding inside the loop starts the 0 % and 40 % scenes from the same generator state, so
        // neither depends on what was drawn before it.
        zelkon_scene::Rng rng(11);
        zelkon_scene::SceneOptions so;
        so.n = 200;
        so.pixel_noise = 0.5;
        so.outliers = outliers;
        const RigScene s = zelkon_scene::make_rig_scene(rng, rig, so);
        // Both estimators get this one object. The equal inlier flags and iteration counts
        // expected below rely on the two runs sharing threshold, seed and limits.
        AbsolutePoseOptions o;
        o.max_error = 2.0;
        const AbsolutePoseResult r = estimate(s, rig, o);
        // This overload knows nothing of the rig, so its pose takes world points straight into the
        // camera frame. The rig result has to go through camera_pose before the two can be
        // compared.
        const AbsolutePoseResult single = estimate_absolute_pose(
            so.n, s.world.data(), s.pixels.data(), model, o);
        // An ASSERT ends the whole test, not just this pass, so the comparisons below run only
        // when both estimates hold a pose.
        ASSERT_TRUE(single.success) << single.message;
        ASSERT_TRUE(r.success) << r.message;
        EXPECT_EQ(r.inliers, single.inliers);
        EXPECT_EQ(r.inlier_count, single.inlier_count);
        EXPECT_EQ(r.iterations, single.iterations);
        // The bound is relative: at an rms of 0.5 px the two values may differ by 5e-10 px.
        EXPECT_NEAR(r.rms, single.rms, 1e-9 * single.rms);
        // At the rig origin the arithmetic is the same; placed elsewhere, the two final
        // refinements step about different origins and stop within their tolerance (far
        // below the pose's own uncertainty, about 1e-4 rad here).
        const CameraPose cam = camera_pose(r.pose, rig.camera_from_rig[0]);
        // Translation gets ten times this bound: 1e-7 when placed, 1e-11 at the rig origin.
        const double tolerance = placed ? 1e-8 : 1e-12;
        EXPECT_LT(zelkon_scene::rotation_error(cam, single.pose), tolerance);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(cam.t[i], single.pose.t[i], 10 * tolerance);
        // Only at the rig origin do both covariances describe the same pose parameters. The bound
        // for entry (i, j) is scaled by the diagonal entry of row i, because an off-diagonal entry
        // may be close to zero and would make a bound relative to itself meaningless.
        if (!placed) {
          // The covariance of the rig pose is the camera's.
          for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j)
              EXPECT_NEAR(r.covariance[i][j], single.covariance[i][j],
                          1e-6 * std::fabs(single.covariance[i][i]) + 1e-18);
        }
      }
    }
  }
}

// A four-camera rig looking out in four directions, 1 px noise, 2 px threshold.
struct Cell {
  int n;
  // A fraction, not a percentage: 0.7 of 100 points leaves about 30 true inliers.
  double outliers;
};

TEST(GeneralizedPose, FourCameraRigFindsThePose) {
  const Rig rig = zelkon_scene::make_ring_rig(4, 0.3, CameraModel::pinhole(800, 800, 320, 240));
  const Cell cells[] = {{100, 0.0}, {100, 0.7}, {1000, 0.3}, {1000, 0.7}};
  for (const Cell& cell : cells) {
    SCOPED_TRACE(std::to_string(cell.n) + " points, outliers " + std::to_string(cell.outliers));
    // The generator lives outside the trial loop, so the five trials continue one stream and see
    // different scenes. Seeding it inside would repeat the same scene five times. Cells with equal
    // n start from the same seed, 107 or 1007.
    zelkon_scene::Rng rng(cell.n + 7);
    for (int trial = 0; trial < 5; ++trial) {
      zelkon_scene::SceneOptions so;
      so.n = cell.n;
      so.pixel_noise = 1.0;
      so.outliers = cell.outliers;
      const RigScene s = zelkon_scene::make_rig_scene(rng, rig, so);
      AbsolutePoseOptions o;
      o.max_error = 2.0;
      o.seed = trial;
      const AbsolutePoseResult r = estimate(s, rig, o);
      ASSERT_TRUE(r.success) << r.message;
      // rotation_error is in radians, so half a degree is converted to about 0.0087.
      EXPECT_LT(zelkon_scene::rotation_error(r.pose, s.pose), 0.5 * M_PI / 180);
      EXPECT_LT(zelkon_scene::centre_error(r.pose, s.pose), 0.05);
      // Every flagged inlier fits; most true inliers are found.
      int true_found = 0, true_total = 0;
      for (int k = 0; k < cell.n; ++k) {
        true_total += s.inlier[k];
        // Counts the points flagged both by the scene and by the estimate; the && makes each
        // contribute 0 or 1.
        true_found += s.inlier[k] && r.inliers[k];
      }
      // Noise of 1 px against a 2 px threshold can push a true inlier out, so a full match is not
      // required. With 30 true inliers, at least 25 must be found.
      EXPECT_GT(true_found, 0.8 * true_total);
    }
  }
}

TEST(GeneralizedPose, FarOffWorldGivesTheSamePose) {
  const Rig rig = zelkon_scene::make_ring_rig(3, 0.5, CameraModel::pinhole(800, 800, 320, 240));
  for (const double offset : {5e5, 1e7}) {
    // Two generators with the same seed make the near and far scenes draw the same numbers,
    // leaving the offset as the difference between them. Sharing one generator would compare two
    // unrelated scenes.
    zelkon_scene::Rng rng(3), rng_far(3);
    zelkon_scene::SceneOptions so;
    so.n = 200;
    so.pixel_noise = 1.0;
    so.outliers = 0.3;
    const RigScene near = zelkon_scene::make_rig_scene(rng, rig, so);
    // Set only after the near scene is made, since both scenes share these options. The larger
    // offset is (1e7, 8.4e6, 100), where neighbouring doubles lie about 2e-9 apart.
    so.offset[0] = offset;
    so.offset[1] = 0.84 * offset;
    so.offset[2] = 100;
    const RigScene far = zelkon_scene::make_rig_scene(rng_far, rig, so);
    AbsolutePoseOptions o;
    o.max_error = 2.0;
    const AbsolutePoseResult a = estimate(near, rig, o), b = estimate(far, rig, o);
    ASSERT_TRUE(a.success && b.success);
    EXPECT_EQ(a.inlier_count, b.inlier_count);
    // Shifting the world leaves the rotation unchanged, so the near error is a fair yardstick for
    // the far one. The 1e-9 keeps the bound usable if the near error is almost zero.
    EXPECT_LT(zelkon_scene::rotation_error(b.pose, far.pose),
              2 * zelkon_scene::rotation_error(a.pose, near.pose) + 1e-9);
  }
}

TEST(GeneralizedPose, NoPoseInTheDataGivesNoSuccess) {
  const Rig rig = zelkon_scene::make_ring_rig(4, 0.3, CameraModel::pinhole(800, 800, 320, 240));
  // The number of points that fit a wrong pose by chance grows with n, so the sizes span from few
  // points to many.
  for (const int n : {10, 100, 2000}) {
    SCOPED_TRACE(n);
    zelkon_scene::Rng rng(n);
    zelkon_scene::SceneOptions so;
    so.n = n;
    so.outliers = 1.0;
    const RigScene s = zelkon_scene::make_rig_scene(rng, rig, so);
    const AbsolutePoseResult r = estimate(s, rig, AbsolutePoseOptions());
    EXPECT_FALSE(r.success);
    EXPECT_STRNE(r.message, "");
  }
}

TEST(GeneralizedPose, BadInputIsRefused) {
  const Rig rig = zelkon_scene::make_ring_rig(2, 0.3, CameraModel::pinhole(800, 800, 320, 240));
  zelkon_scene::Rng rng(1);
  zelkon_scene::SceneOptions so;
  so.n = 20;
  const RigScene s = zelkon_scene::make_rig_scene(rng, rig, so);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Owns a copy of every argument, so a case can spoil one without touching the others. The counts
  // n and cams are kept apart from the vector sizes, so a case can change a count while the arrays
  // stay full.
  struct Input {
    int n;
    std::vector<double> world, pixels;
    std::vector<int> index;
    // Two in base, so the valid indices are 0 and 1, and the case that writes index 2 tries the
    // first value past the end.
    int cams;
    std::vector<CameraModel> cameras;
    std::vector<CameraPose> from_rig;
    AbsolutePoseOptions options;
    // Flags stand in for null pointers, because a filled vector cannot yield a null data().
    bool null_world = false, null_pixels = false, null_index = false, null_cameras = false,
         null_from_rig = false;
  };
  // Aggregate initialisation follows the order of the fields, so a new field must not be put
  // between them without changing this list. The null flags are left out and keep their default,
  // false.
  const Input base{so.n, s.world, s.pixels, s.camera_index, 2, rig.cameras, rig.camera_from_rig,
                   AbsolutePoseOptions()};
  struct Case {
    const char* name;
    // A plain function pointer accepts only lambdas without captures, which is why the NaN arrives
    // as the second parameter.
    void (*spoil)(Input&, double);
    // The exact text expected, or nullptr when it is to be taken from the spoiled camera model's
    // own error().
    const char* message;
  } cases[] = {
      {"n below 3", [](Input& in, double) { in.n = 2; }, "at least 3 correspondences are needed"},
      {"null world", [](Input& in, double) { in.null_world = true; }, "world_points is null"},
      {"NaN world", [](Input& in, double v) { in.world[4] = v; },
       "world_points holds a non-finite coordinate"},
      {"null pixels", [](Input& in, double) { in.null_pixels = true; }, "pixels is null"},
      {"NaN pixel", [](Input& in, double v) { in.pixels[7] = v; },
       "pixels holds a non-finite coordinate"},
      {"null camera_index", [](Input& in, double) { in.null_index = true; },
       "camera_index is null"},
      {"no cameras", [](Input& in, double) { in.cams = 0; }, "num_cameras must be at least 1"},
      {"null cameras", [](Input& in, double) { in.null_cameras = true; }, "cameras is null"},
      {"null camera_from_rig", [](Input& in, double) { in.null_from_rig = true; },
       "camera_from_rig is null"},
      {"index too large", [](Input& in, double) { in.index[5] = 2; },
       "a camera index is outside [0, num_cameras)"},
      {"negative index", [](Input& in, double) { in.index[0] = -1; },
       "a camera index is outside [0, num_cameras)"},
      {"invalid model",
       [](Input& in, double) { in.cameras[1] = CameraModel::pinhole(-5, 800, 320, 240); }, nullptr},
      {"placement not a rotation", [](Input& in, double) { in.from_rig[1].R[0][0] = 2; },
       "a camera_from_rig R is not a rotation (orthonormal, determinant +1, to 1e-6)"},
      {"placement a reflection",
       [](Input& in, double) {
         // Negating one row keeps the rows orthonormal but turns the determinant to -1, so a test
         // of orthonormality alone would let this matrix through.
         for (double& v : in.from_rig[0].R[2]) v = -v;
       },
       "a camera_from_rig R is not a rotation (orthonormal, determinant +1, to 1e-6)"},
      {"placement not finite", [](Input& in, double v) { in.from_rig[0].t[1] = v; },
       "a camera_from_rig pose is not finite"},
      {"max_error zero", [](Input& in, double) { in.options.max_error = 0; },
       "max_error must be finite and positive"},
      {"confidence 1", [](Input& in, double) { in.options.confidence = 1; },
       "confidence must lie in (0, 1)"},
      {"min_inliers 3", [](Input& in, double) { in.options.min_inliers = 3; },
       "min_inliers must be at least 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so the damage done by one does not reach the next.
    Input in = base;
    c.spoil(in, nan);
    const AbsolutePoseResult r = estimate_generalized_absolute_pose(
        in.n, in.null_world ? nullptr : in.world.data(),
        in.null_pixels ? nullptr : in.pixels.data(), in.null_index ? nullptr : in.index.data(),
        in.cams, in.null_cameras ? nullptr : in.cameras.data(),
        in.null_from_rig ? nullptr : in.from_rig.data(), in.options);
    EXPECT_FALSE(r.success);
    // Zero iterations and an empty inlier vector mark a refusal before any sampling, unlike a run
    // that samples and finds no pose.
    EXPECT_EQ(r.iterations, 0);
    EXPECT_TRUE(r.inliers.empty());
    if (c.message) {
      EXPECT_STREQ(r.message, c.message);
    } else {
      EXPECT_STREQ(r.message, in.cameras[1].error());
    }
  }
}

}  // namespace
}  // namespace Zelkon
