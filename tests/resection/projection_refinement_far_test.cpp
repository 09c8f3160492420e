// The projection refinements in geo-referenced worlds: the same views with the world moved to
// UTM-like coordinates must refine as well as at the origin (the refinement works about the
// points' centroid there).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/scene.h"
#include "zelkon/projection_refinement.h"

namespace {

using namespace zelkon_scene;

// Selects the solver and the shape of its P: the Entries forms refine P scaled so that P[11] = 1,
// while the Pose forms refine a rotation and a translation. The panoramic forms observe bearings,
// the others centred image points.
enum class Form { Entries, Pose, PanoramicEntries, PanoramicPose };

// When ran is false the trial was skipped and its zeros are no measurement; rotation_error also
// stays 0 for the Entries forms.
struct Trial {
  double rotation_error;  // radians, of the refined pose (Pose forms)
  double rms;             // pixels (pinhole) or radians (panoramic), at the refined P
  bool ran;
};

// P = [F R | F t] (pinhole: the camera looks along -z, F = diag(1, -1, -1)) or [R | t].
void to_projection(const CameraPose& p, bool flip, double P[12]) {
  for (int i = 0; i < 3; i++) {
    const double s = flip && i > 0 ? -1.0 : 1.0;
    for (int j = 0; j < 3; j++) P[4 * i + j] = s * p.R[i][j];
    P[4 * i + 3] = s * p.t[i];
  }
}

// Builds a scene from the seed, refines a perturbed start with the chosen solver and measures the
// result against the observations and the true pose.
Trial refine_once(Form form, unsigned seed, double offset) {
  Rng rng(seed);
  SceneOptions o;
  o.n = 40;
  o.pixel_noise = 0.5;
  // An offset of 4.2e6 puts the world near (504000, 4200000, 100); an offset of 0 leaves all three
  // at 0.
  o.offset[0] = 0.12 * offset;
  o.offset[1] = offset;
  o.offset[2] = offset > 0 ? 100.0 : 0.0;
  const CameraModel camera = CameraModel::pinhole(800, 800, 320, 240);
  const Scene s = make_scene(rng, camera, o);
  const CameraPose start = perturbed(rng, s.pose, 0.01, 0.01);
  const bool panoramic = form == Form::PanoramicEntries || form == Form::PanoramicPose;
  double P0[12], P[12];
  to_projection(start, !panoramic, P0);
  const bool entries = form == Form::Entries || form == Form::PanoramicEntries;
  if (entries) {
    // The panoramic form may be scaled by a positive factor only.
    if (panoramic && !(P0[11] > 0)) return {0, 0, false};
    const double last = P0[11];
    // Dividing by a negative last entry is harmless for the pinhole forms, since the sign cancels
    // in p[0] / -p[2]; a bearing would be reversed.
    for (double& v : P0) v /= last;
  }
  std::vector<double> obs;
  for (int k = 0; k < o.n; k++) {
    if (panoramic) {
      obs.insert(obs.end(), &s.bearings[3 * k], &s.bearings[3 * k] + 3);
    } else {
      // Pixels become offsets from the principal point with v pointing up, to match F: pixel (400,
      // 200) gives (80, 40).
      obs.push_back(s.pixels[2 * k] - 320);
      obs.push_back(240 - s.pixels[2 * k + 1]);
    }
  }
  const double* W = s.world.data();
  int status = -1;
  switch (form) {
    case Form::Entries: status = Zelkon::find_projection_3x4_nonlinear(o.n, W, obs.data(), P0, P, 800); break;
    case Form::Pose: status = Zelkon::find_projection_3x4_nonlinear_quat(o.n, W, obs.data(), P0, P, 800); break;
    case Form::PanoramicEntries: status = Zelkon::pano_find_projection_3x4_nonlinear(o.n, W, obs.data(), P0, P); break;
    case Form::PanoramicPose: status = Zelkon::pano_find_projection_3x4_nonlinear_quat(o.n, W, obs.data(), P0, P); break;
  }
  EXPECT_EQ(status, 0);
  Trial t{0, 0, true};
  double sum = 0;
  for (int k = 0; k < o.n; k++) {
    const double* X = W + 3 * k;
    double p[3];
    for (int i = 0; i < 3; i++) p[i] = P[4 * i] * X[0] + P[4 * i + 1] * X[1] + P[4 * i + 2] * X[2] + P[4 * i + 3];
    if (panoramic) {
      double c[3];
      cross(p, &obs[3 * k], c);
      // The angle between p and the bearing does not depend on their lengths, so the scale of P
      // drops out.
      sum += std::pow(std::atan2(norm(c), dot(p, &obs[3 * k])), 2);
    } else {
      const double du = 800 * p[0] / -p[2] - obs[2 * k], dv = 800 * p[1] / -p[2] - obs[2 * k + 1];
      sum += du * du + dv * dv;
    }
  }
  // The mean is over points, not over single coordinates.
  t.rms = std::sqrt(sum / o.n);
  if (!entries) {
    CameraPose r;
    for (int i = 0; i < 3; i++) {
      // F is its own inverse, so the same sign flip brings P back to the scene's camera
      // convention.
      const double sgn = !panoramic && i > 0 ? -1.0 : 1.0;
      for (int j = 0; j < 3; j++) r.R[i][j] = sgn * P[4 * i + j];
      r.t[i] = sgn * P[4 * i + 3];
    }
    t.rotation_error = rotation_error(r, s.pose);
  }
  return t;
}

TEST(ProjectionRefinementFar, GeoReferencedWorldsRefineAsWellAsTheOrigin) {
  for (Form form : {Form::Entries, Form::Pose, Form::PanoramicEntries, Form::PanoramicPose}) {
    for (double offset : {1e5, 4.2e6, 1e7}) {
      std::vector<double> near_rms, far_rms, near_rot, far_rot;
      for (unsigned seed = 0; seed < 40; seed++) {
        const Trial a = refine_once(form, seed, 0.0), b = refine_once(form, seed, offset);
        // A seed is dropped from both sides when either trial was skipped, so the medians compare
        // the same seeds.
        if (!a.ran || !b.ran) continue;
        near_rms.push_back(a.rms), far_rms.push_back(b.rms);
        near_rot.push_back(a.rotation_error), far_rot.push_back(b.rotation_error);
      }
      ASSERT_GE(near_rms.size(), 10u);
      SCOPED_TRACE(testing::Message() << "form " << static_cast<int>(form) << ", offset " << offset);
      EXPECT_LE(median(far_rms), 1.02 * median(near_rms));
      // For the Entries forms both medians are 0.
      EXPECT_LE(median(far_rot), 1.02 * median(near_rot) + 1e-12);
    }
  }
}

}  // namespace
