// refine_generalized_absolute_pose and its rig residual: the residual's Jacobian against
// finite differences for every camera model, convergence to the truth from a perturbed start
// (near the origin and geo-referenced), a one-camera rig equal to refine_absolute_pose, a
// robust loss against gross errors, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "resection/rig_residual.h"
#include "support/scene.h"
#include "zelkon/generalized_pose.h"
#include "zelkon/pose_refinement.h"

namespace Zelkon {
namespace {

using zelkon_scene::Rig;
using zelkon_scene::RigScene;

// Unpacks a scene and rig into the pointer form of the call. The number of points comes from
// camera_index, so world and pixels must hold 3 and 2 values for each of its entries. The pose is
// both the start and the output, so callers that need the start again pass a copy.
PoseRefinementResult refine(const RigScene& s, const Rig& rig, CameraPose& pose,
                            const PoseRefinementOptions& o = PoseRefinementOptions()) {
  return refine_generalized_absolute_pose(
      static_cast<int>(s.camera_index.size()), s.world.data(), s.pixels.data(),
      s.camera_index.data(), static_cast<int>(rig.cameras.size()), rig.cameras.data(),
      rig.camera_from_rig.data(), pose, o);
}

TEST(RigResidual, JacobianMatchesFiniteDifferences) {
  const CameraModel models[] = {
      CameraModel::pinhole(800, 790, 320, 240),
      CameraModel::opencv(800, 800, 320, 240, -0.2, 0.05, 0.001, -0.002, 0.01),
      CameraModel::opencv_fisheye(500, 500, 320, 240, 0.05, -0.01, 0.002, 0.0)};
  for (const CameraModel& model : models) {
    SCOPED_TRACE(static_cast<int>(model.type()));
    // The placement starts empty and is filled in below. Giving it both a rotation and a
    // translation matters: with an identity placement, a Jacobian that left out the rotation into
    // the camera frame would still pass.
    detail::RigCamera cam{detail::CameraAdapter(model), {}};
    const double w[3] = {0.2, -0.4, 0.3};
    zelkon_scene::rotation_from_vector(w, cam.from_rig.R);
    const double t[3] = {0.3, -0.2, 0.1};
    for (int i = 0; i < 3; ++i) cam.from_rig.t[i] = t[i];
    // Holds a pointer to cam, which therefore has to outlive the residual.
    const detail::RigResidual residual{&cam};
    zelkon_scene::Rng rng(9);
    for (int trial = 0; trial < 50; ++trial) {
      // A rig-frame point 2 to 6 in front of the camera, inside its field.
      double xc[3] = {zelkon_scene::uniform(rng, -1, 1), zelkon_scene::uniform(rng, -0.8, 0.8),
                      zelkon_scene::uniform(rng, 2, 6)};
      double x[3];
      // The point is drawn in the camera frame, where its depth is easy to bound, and then carried
      // into the rig frame, because the residual and its Jacobian are taken with respect to the
      // rig-frame point.
      zelkon_scene::to_world(cam.from_rig, xc, x);
      const double obs[3] = {300, 200, 0};
      double r[2], J[2][3];
      ASSERT_TRUE(residual.residual(x, obs, r, J));
      for (int j = 0; j < 3; ++j) {
        // Central differences have an error of order h^2, while rounding grows as h shrinks:
        // doubles near 800 are about 1.1e-13 apart, which over 2h = 2e-6 becomes 6e-8 in the
        // slope. Both stay well below the tolerance used here.
        const double h = 1e-6;
        double xp[3] = {x[0], x[1], x[2]}, xm[3] = {x[0], x[1], x[2]};
        xp[j] += h;
        xm[j] -= h;
        double rp[2], rm[2], Jp[2][3], Jm[2][3];
        ASSERT_TRUE(residual.residual(xp, obs, rp, Jp));
        ASSERT_TRUE(residual.residual(xm, obs, rm, Jm));
        for (int row = 0; row < 2; ++row) {
          const double fd = (rp[row] - rm[row]) / (2 * h);
          // The bound is absolute for small entries and relative for large ones: 1e-5 near zero,
          // about 2e-3 for a slope of 200.
          EXPECT_NEAR(J[row][j], fd, 1e-5 * (1 + std::fabs(fd)));
        }
      }
    }
  }
}

TEST(RigRefinement, ConvergesToTheTruthFromAPerturbedStart) {
  const Rig rig = zelkon_scene::make_ring_rig(4, 0.3, CameraModel::opencv(
                                                          800, 800, 320, 240, -0.1, 0.02, 0, 0, 0));
  for (const double offset : {0.0, 5e5, 1e7}) {
    SCOPED_TRACE(offset);
    zelkon_scene::Rng rng(2);
    zelkon_scene::SceneOptions so;
    so.n = 80;
    so.offset[0] = offset;
    // The second axis moves the other way by half as much, so an offset of 5e5 shifts the world by
    // (5e5, -2.5e5) and the two coordinates cannot stand in for each other.
    so.offset[1] = -0.5 * offset;
    const RigScene s = zelkon_scene::make_rig_scene(rng, rig, so);
    // The start is made from the true pose with 2 degrees, about 0.035 rad, and 0.1 as the sizes
    // of the perturbation.
    CameraPose pose = zelkon_scene::perturbed(rng, s.pose, 2 * M_PI / 180, 0.1);
    const PoseRefinementResult r = refine(s, rig, pose);
    ASSERT_TRUE(r.success) << r.message;
    // Far worlds converge as fast as near ones (the refinement works about the points). At
    // the origin the rig sits at the world origin (t = 0), where the translation tolerance,
    // relative to |t|, lets exact data run on at rounding for more iterations.
    if (offset > 0) {
      EXPECT_LT(r.iterations, 15);
    }
    EXPECT_LT(r.rms, 1e-6);
    EXPECT_EQ(r.unobserved, 0);
    EXPECT_LT(zelkon_scene::rotation_error(r.pose, s.pose), 1e-9);
    // The bound widens with the offset because rounding in the coordinates and translation grows
    // with their size: 1e-8 at the origin, about 5e-3 at 5e5 and 0.1 at 1e7. The rotation bound
    // above stays the same for the three offsets.
    EXPECT_LT(zelkon_scene::centre_error(r.pose, s.pose), 1e-8 * (1 + offset));
    // The pose passed in is replaced by the refined one.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pose.t[i], r.pose.t[i]);
  }
}

TEST(RigRefinement, OneCameraRigGivesTheSingleCameraRefinement) {
  const CameraModel model = CameraModel::opencv(800, 800, 320, 240, -0.2, 0.05, 0.001, -0.002, 0);
  // The single-camera call below takes no placement, so the two poses can agree only if this
  // camera's frame coincides with the rig frame.
  const Rig rig = zelkon_scene::make_ring_rig(1, 0.0, model);
  zelkon_scene::Rng rng(4);
  zelkon_scene::SceneOptions so;
  so.n = 60;
  so.pixel_noise = 0.5;
  const RigScene s = zelkon_scene::make_rig_scene(rng, rig, so);
  // Both refinements begin at this one pose for each loss, so a difference between their results
  // cannot come from the start.
  const CameraPose start = zelkon_scene::perturbed(rng, s.pose, 0.02, 0.05);
  for (const RobustLoss loss : {RobustLoss::None, RobustLoss::Huber, RobustLoss::Cauchy}) {
    PoseRefinementOptions o;
    o.loss = loss;
    o.loss_scale = 1.0;
    // To the optimum: the rig form works about the world's centroid, the single form about
    // its origin, so that their tolerances stop them at different points near it.
    o.function_tolerance = o.parameter_tolerance = 0;
    // A fresh copy for each loss, since refine overwrites the pose it is given and the next loss
    // would otherwise start at this one's result.
    CameraPose pose = start;
    const PoseRefinementResult a = refine(s, rig, pose, o);
    const PoseRefinementResult b =
        refine_absolute_pose(so.n, s.world.data(), s.pixels.data(), model, start, o);
    ASSERT_TRUE(a.success && b.success);
    EXPECT_LT(zelkon_scene::rotation_error(a.pose, b.pose), 1e-9);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.pose.t[i], b.pose.t[i], 1e-8);
    // A relative bound works because the pixel noise keeps the cost away from zero; on exact data
    // both costs would be rounding residue with no digits in common.
    EXPECT_NEAR(a.final_cost, b.final_cost, 1e-9 * b.final_cost);
    EXPECT_NEAR(a.rms, b.rms, 1e-8 * b.rms);
  }
}

TEST(RigRefinement, RobustLossResistsGrossErrors) {
  const Rig rig = zelkon_scene::make_ring_rig(3, 0.5, CameraModel::pinhole(800, 800, 320, 240));
  zelkon_scene::Rng rng(6);
  zelkon_scene::SceneOptions so;
  so.n = 100;
  so.pixel_noise = 0.5;
  so.outliers = 0.15;
  const RigScene s = zelkon_scene::make_rig_scene(rng, rig, so);
  PoseRefinementOptions o;
  // Both runs start at the true pose, so whatever error they end with was caused by the data and
  // the loss, not by a poor start.
  CameraPose plain = s.pose, robust = s.pose;
  // Has to run before the loss is set, because the same options object is then changed for the
  // robust run.
  ASSERT_TRUE(refine(s, rig, plain, o).success);
  o.loss = RobustLoss::Cauchy;
  o.loss_scale = 2.0;
  ASSERT_TRUE(refine(s, rig, robust, o).success);
  EXPECT_LT(zelkon_scene::rotation_error(robust, s.pose), 0.2 * M_PI / 180);
  // The fixed bound of 0.2 degrees could also be met if the gross errors did little harm. This
  // comparison shows that they pulled the run with default options further from the truth.
  EXPECT_LT(zelkon_scene::rotation_error(robust, s.pose),
            zelkon_scene::rotation_error(plain, s.pose));
}

TEST(RigRefinement, BadInputIsRefused) {
  const Rig rig = zelkon_scene::make_ring_rig(2, 0.3, CameraModel::pinhole(800, 800, 320, 240));
  zelkon_scene::Rng rng(1);
  zelkon_scene::SceneOptions so;
  so.n = 20;
  const RigScene s = zelkon_scene::make_rig_scene(rng, rig, so);
  // One complete set of arguments, owned by value so that a case can damage its copy freely. The
  // counts n and cams are kept apart from the vectors, which lets a case pass a wrong count while
  // the arrays stay full.
  struct Input {
    int n;
    std::vector<double> world, pixels;
    std::vector<int> index;
    int cams;
    std::vector<CameraModel> cameras;
    std::vector<CameraPose> from_rig;
    CameraPose start;
    PoseRefinementOptions options;
    // Flags rather than empty vectors: they make the call pass nullptr itself, leaving the other
    // arguments intact.
    bool null_pixels = false, null_index = false;
  };
  const Input base{so.n, s.world, s.pixels, s.camera_index, 2, rig.cameras,
                   rig.camera_from_rig, s.pose, PoseRefinementOptions()};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    // A plain function pointer, which a lambda converts to only if it captures nothing. The NaN is
    // therefore handed in as the second argument, and cases that do not need it ignore it.
    void (*spoil)(Input&, double);
    const char* message;
  } cases[] = {
      {"n below 3", [](Input& in, double) { in.n = 2; }, "n must be at least 3"},
      {"NaN world", [](Input& in, double v) { in.world[0] = v; }, "a world point is not finite"},
      {"null pixels", [](Input& in, double) { in.null_pixels = true; }, "pixels is null"},
      {"NaN pixel", [](Input& in, double v) { in.pixels[3] = v; }, "a pixel is not finite"},
      {"null camera_index", [](Input& in, double) { in.null_index = true; },
       "camera_index is null"},
      {"no cameras", [](Input& in, double) { in.cams = 0; }, "num_cameras must be at least 1"},
      {"index out of range", [](Input& in, double) { in.index[2] = 5; },
       "a camera index is outside [0, num_cameras)"},
      {"placement not a rotation", [](Input& in, double) { in.from_rig[0].R[1][1] = 0.5; },
       "a camera_from_rig R is not a rotation (orthonormal, determinant +1, to 1e-6)"},
      {"start not a rotation", [](Input& in, double) { in.start.R[0][0] = 3; },
       "the initial R is not a rotation (orthonormal, determinant +1, to 1e-6)"},
      {"start not finite", [](Input& in, double v) { in.start.t[2] = v; },
       "the initial pose is not finite"},
      {"negative iterations", [](Input& in, double) { in.options.max_iterations = -1; },
       "max_iterations must not be negative"},
      {"loss scale zero",
       [](Input& in, double) {
         in.options.loss = RobustLoss::Huber;
         in.options.loss_scale = 0;
       },
       "loss_scale must be finite and positive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages a new copy of the valid input, so one fault at a time is tested and none
    // carries over to the next case.
    Input in = base;
    c.spoil(in, nan);
    CameraPose pose = in.start;
    const PoseRefinementResult r = refine_generalized_absolute_pose(
        in.n, in.world.data(), in.null_pixels ? nullptr : in.pixels.data(),
        in.null_index ? nullptr : in.index.data(), in.cams, in.cameras.data(),
        in.from_rig.data(), pose, in.options);
    EXPECT_FALSE(r.success);
    // Comparing the text shows that the intended check refused the input; success being false
    // would also hold if a different check had stopped it.
    EXPECT_STREQ(r.message, c.message);
    // The caller's pose is left as it was (NaN compares by bits).
    EXPECT_EQ(std::memcmp(&pose, &in.start, sizeof pose), 0);
  }
}

}  // namespace
}  // namespace Zelkon
