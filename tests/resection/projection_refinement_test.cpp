#include "zelkon/projection_refinement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

// Internal: the residual routines.
#include "numeric/lmdif.h"
#include "resection/projection_refinement_context.h"
#include "resection/refinement_scene.h"
#include "zelkon/rotation.h"

namespace {

using zelkon_test::Scene;

// The four refinements behind one signature: observations are image points or bearings.
struct Variant {
  const char* name;
  bool panoramic;
  bool pose;
  int (*refine)(const Scene& s, int n, const double* initial, double* refined);
};

const Variant kVariants[] = {
    {"pinhole 11", false, false,
     [](const Scene& s, int n, const double* in, double* out) {
       return Zelkon::find_projection_3x4_nonlinear(n, s.world.data(), s.image.data(), in, out,
                                                    s.f);
     }},
    {"panoramic 11", true, false,
     [](const Scene& s, int n, const double* in, double* out) {
       return Zelkon::pano_find_projection_3x4_nonlinear(n, s.world.data(), s.bearings.data(),
                                                         in, out);
     }},
    {"pinhole pose", false, true,
     [](const Scene& s, int n, const double* in, double* out) {
       return Zelkon::find_projection_3x4_nonlinear_quat(n, s.world.data(), s.image.data(), in,
                                                         out, s.f);
     }},
    {"panoramic pose", true, true,
     [](const Scene& s, int n, const double* in, double* out) {
       return Zelkon::pano_find_projection_3x4_nonlinear_quat(n, s.world.data(),
                                                              s.bearings.data(), in, out);
     }},
};

const double kAxis[3] = {0.3, -1.0, 0.5};

// The true P of a scene in the form a variant refines: the 11-entry forms fix P[11] = 1.
std::vector<double> truth_for(const Variant& v, const Scene& s) {
  std::vector<double> P(s.P, s.P + 12);
  if (!v.pose)
    for (double& p : P) p /= s.P[11];
  return P;
}

Scene scene_for(const Variant& v, int n, const double* axis = kAxis, double angle = 0.6) {
  return zelkon_test::make_scene(n, axis, angle, 7, v.panoramic);
}

// A start near the truth: the pose turned slightly and shifted, every entry scaled alike.
std::vector<double> perturbed(const std::vector<double>& P, double angle) {
  const double axis[3] = {1.0, 0.4, -0.7};
  double D[9];
  zelkon_test::rotation_about_axis(axis, angle, D);
  std::vector<double> out(12);
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 4; j++) {
      double s = 0;
      for (int k = 0; k < 3; k++) s += D[i * 3 + k] * P[k * 4 + j];
      out[i * 4 + j] = s + (j == 3 ? 0.02 * (i + 1) * std::fabs(P[11]) : 0.0);
    }
  }
  return out;
}

void expect_rotation_block(const double* P, const char* name) {
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      double dot = 0;
      for (int k = 0; k < 3; k++) dot += P[i * 4 + k] * P[j * 4 + k];
      EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-12) << name;
    }
  }
  const double det = P[0] * (P[5] * P[10] - P[6] * P[9]) - P[1] * (P[4] * P[10] - P[6] * P[8]) +
                     P[2] * (P[4] * P[9] - P[5] * P[8]);
  EXPECT_NEAR(det, 1.0, 1e-12) << name;
}

void expect_near_all(const double* a, const std::vector<double>& b, double tol,
                     const std::string& what) {
  for (int i = 0; i < 12; i++) EXPECT_NEAR(a[i], b[i], tol) << what << ", entry " << i;
}

// Half the sum of squared residuals of P by the camera models of the header (pinhole along
// -z; azimuth and elevation, the azimuth difference taken the short way round).
double half_sum_of_squares(const Variant& v, const Scene& s, const double* P) {
  double sum = 0;
  for (int i = 0; i < s.n; i++) {
    double p[3];
    zelkon_test::apply_projection(P, &s.world[3 * i], p);
    if (v.panoramic) {
      const double* b = &s.bearings[3 * i];
      double da = std::atan2(p[1], p[0]) - std::atan2(b[1], b[0]);
      if (da > M_PI) da -= 2 * M_PI;
      if (da <= -M_PI) da += 2 * M_PI;
      const double de = std::atan2(p[2], std::hypot(p[0], p[1])) -
                        std::atan2(b[2], std::hypot(b[0], b[1]));
      sum += da * da + de * de;
    } else {
      const double du = s.f * p[0] / (-p[2]) - s.image[2 * i];
      const double dv = s.f * p[1] / (-p[2]) - s.image[2 * i + 1];
      sum += du * du + dv * dv;
    }
  }
  return 0.5 * sum;
}

// The angle in radians between the rotation blocks of two poses.
double rotation_angle_between(const double* A, const double* B) {
  double M[3][3];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      M[i][j] = 0;
      for (int k = 0; k < 3; k++) M[i][j] += A[i * 4 + k] * B[j * 4 + k];
    }
  const double sx = M[2][1] - M[1][2], sy = M[0][2] - M[2][0], sz = M[1][0] - M[0][1];
  return std::atan2(0.5 * std::sqrt(sx * sx + sy * sy + sz * sz),
                    0.5 * (M[0][0] + M[1][1] + M[2][2] - 1.0));
}

TEST(ProjectionRefinement, FewerThanSixPointsReturnMinusOneAndWriteNothing) {
  for (const Variant& v : kVariants) {
    const Scene s = scene_for(v, 5);
    double out[12];
    for (double& o : out) o = 42.0;
    EXPECT_EQ(v.refine(s, 5, s.P, out), -1) << v.name;
    for (double o : out) EXPECT_EQ(o, 42.0) << v.name;
  }
}

TEST(ProjectionRefinement, NoiseFreeDataReturnsTheSameP) {
  for (const Variant& v : kVariants) {
    for (int n : {6, 30}) {
      const Scene s = scene_for(v, n);
      const std::vector<double> truth = truth_for(v, s);
      double out[12];
      EXPECT_EQ(v.refine(s, n, truth.data(), out), 0) << v.name;
      expect_near_all(out, truth, 1e-9, std::string(v.name) + ", n = " + std::to_string(n));
    }
  }
}

TEST(ProjectionRefinement, ConvergesFromANearbyStart) {
  for (const Variant& v : kVariants) {
    const Scene s = scene_for(v, 30);
    const std::vector<double> truth = truth_for(v, s);
    double out[12];
    EXPECT_EQ(v.refine(s, s.n, perturbed(truth, 0.05).data(), out), 0) << v.name;
    expect_near_all(out, truth, 1e-6, v.name);
  }
}

TEST(ProjectionRefinement, LastEntryIsFixedAtExactlyOne) {
  for (const Variant& v : kVariants) {
    if (v.pose) continue;
    const Scene s = scene_for(v, 20);
    const std::vector<double> truth = truth_for(v, s);
    std::vector<double> start = truth;
    start[11] = 2.0;  // not read: the search starts from the truth itself
    double out[12];
    EXPECT_EQ(v.refine(s, s.n, start.data(), out), 0) << v.name;
    EXPECT_EQ(out[11], 1.0) << v.name;
    expect_near_all(out, truth, 1e-9, v.name);
  }
}

TEST(ProjectionRefinement, SameArrayServesAsInputAndOutput) {
  for (const Variant& v : kVariants) {
    const Scene s = scene_for(v, 20);
    const std::vector<double> start = perturbed(truth_for(v, s), 0.05);
    double separate[12];
    v.refine(s, s.n, start.data(), separate);
    std::vector<double> shared = start;
    EXPECT_EQ(v.refine(s, s.n, shared.data(), shared.data()), 0) << v.name;
    for (int i = 0; i < 12; i++) EXPECT_EQ(shared[i], separate[i]) << v.name;
  }
}

// Each refinement carries its own data: refinements running at once on different threads
// give the results they give one after another.
TEST(ProjectionRefinement, RefinementsOnDifferentThreadsAreIndependent) {
  const int kThreads = 4;
  std::vector<Scene> scenes;
  std::vector<std::vector<double>> starts, alone(kThreads, std::vector<double>(12)),
      together(kThreads, std::vector<double>(12));
  for (int k = 0; k < kThreads; k++) {
    const Variant& v = kVariants[k % 4];
    const double axis[3] = {1.0, 0.1 * k, -0.5};
    scenes.push_back(zelkon_test::make_scene(200, axis, 0.3 * k, 100 + k, v.panoramic));
    starts.push_back(perturbed(truth_for(v, scenes.back()), 0.05));
    v.refine(scenes[k], scenes[k].n, starts[k].data(), alone[k].data());
  }
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; k++)
    threads.emplace_back([&, k] {
      kVariants[k % 4].refine(scenes[k], scenes[k].n, starts[k].data(), together[k].data());
    });
  for (std::thread& t : threads) t.join();
  for (int k = 0; k < kThreads; k++) EXPECT_EQ(together[k], alone[k]) << kVariants[k % 4].name;
}

TEST(PoseRefinement, ReturnsARotationBlockAndLowersTheCostOnNoisyData) {
  std::mt19937 rng(5);
  std::normal_distribution<double> pixel(0.0, 1.0), radian(0.0, 0.002);
  for (const Variant& v : kVariants) {
    if (!v.pose) continue;
    Scene s = scene_for(v, 40);
    for (double& u : s.image) u += pixel(rng);
    for (double& b : s.bearings) b += radian(rng);
    const std::vector<double> start = perturbed(truth_for(v, s), 0.1);
    double out[12];
    EXPECT_EQ(v.refine(s, s.n, start.data(), out), 0) << v.name;
    expect_rotation_block(out, v.name);
    // The refinement lowers the cost well below that of the start, to about that of the
    // true pose (the noise's own), and not above the optimum found from the truth.
    double best[12];
    v.refine(s, s.n, s.P, best);
    const double at_start = half_sum_of_squares(v, s, start.data());
    const double at_result = half_sum_of_squares(v, s, out);
    EXPECT_LT(at_result, 1e-3 * at_start) << v.name;
    EXPECT_LE(at_result, half_sum_of_squares(v, s, s.P)) << v.name;
    EXPECT_NEAR(at_result, half_sum_of_squares(v, s, best), 1e-6 * at_result) << v.name;
  }
}

// The search turns the start, R = R(v) R0: away from a half turn it ends where a search over
// the vector part of the rotation itself ends (the parameterisation before the change,
// run here through the same residual routines with R0 = I).
TEST(PoseRefinement, AgreesWithTheRotationsOwnVectorPartAwayFromAHalfTurn) {
  std::mt19937 rng(31);
  std::normal_distribution<double> gauss;
  for (const Variant& v : kVariants) {
    if (!v.pose) continue;
    for (double degrees : {0.5, 30.0, 75.0, 120.0}) {
      for (int noisy = 0; noisy < 2; noisy++) {
        const double axis[3] = {gauss(rng), gauss(rng), gauss(rng)};
        Scene s = scene_for(v, 30, axis, degrees * M_PI / 180.0);
        if (noisy) {
          for (double& u : s.image) u += gauss(rng);
          for (double& b : s.bearings) b += 0.002 * gauss(rng);
        }
        const std::vector<double> start = perturbed(truth_for(v, s), 0.05);
        double now[12];
        ASSERT_EQ(v.refine(s, s.n, start.data(), now), 0);

        double R[9], q[4], x[6], before[12];
        for (int i = 0; i < 3; i++)
          for (int j = 0; j < 3; j++) R[i * 3 + j] = start[i * 4 + j];
        Zelkon::Matrix2Quat(R, q);
        const double sign = q[0] < 0 ? -1.0 : 1.0;
        for (int i = 0; i < 3; i++) {
          x[i] = start[i * 4 + 3];
          x[3 + i] = sign * q[1 + i];
        }
        std::vector<double> angles(2 * s.n);
        Zelkon::detail::bearing_angles(s.n, s.bearings.data(), angles.data());
        Zelkon::detail::RefinementContext context{s.n,
                                                  s.world.data(),
                                                  v.panoramic ? s.bearings.data() : s.image.data(),
                                                  s.f,
                                                  v.panoramic ? angles.data() : nullptr,
                                                  nullptr};
        Zelkon::detail::lmdif_driver(
            v.panoramic ? Zelkon::detail::pano_pose_residuals : Zelkon::detail::pose_residuals,
            2 * s.n, 6, x, 1e-5, &context);
        Zelkon::detail::projection_from_pose_parameters(x, nullptr, before);
        // Noise-free, both reach the truth; with noise, both stop within the search's
        // tolerance of the same minimum.
        const std::string what = std::string(v.name) + ", " + std::to_string(degrees) +
                                 " degrees" + (noisy ? ", noisy" : "");
        expect_near_all(now, std::vector<double>(before, before + 12), noisy ? 1e-6 : 1e-9,
                        what);
        if (noisy) {
          EXPECT_NEAR(half_sum_of_squares(v, s, now), half_sum_of_squares(v, s, before),
                      1e-9 * half_sum_of_squares(v, s, before))
              << what;
        }
      }
    }
  }
}

// The stall case: a camera looking along +z whose rotation is 1 degree from the identity,
// turned into this refinement's -z convention by F = diag(1, -1, -1), lies 1 degree from a
// half turn; the start is 2 degrees off the truth, with 1 px (0.002 rad) of noise. Every
// refinement must reach the optimum, which a refinement from the true pose finds.
TEST(PoseRefinement, NoStallNearAHalfTurn) {
  std::mt19937 rng(16);
  std::normal_distribution<double> gauss;
  for (const Variant& v : kVariants) {
    if (!v.pose) continue;
    int stalled = 0;
    for (int trial = 0; trial < 40; trial++) {
      // R = F D with D 1 degree from the identity: a turn of 180 degrees about x composed
      // with D.
      const double axis[3] = {gauss(rng), gauss(rng), gauss(rng)};
      double D[9];
      zelkon_test::rotation_about_axis(axis, M_PI / 180.0, D);
      const double F[3] = {1.0, -1.0, -1.0};
      double FD[9];
      for (int i = 0; i < 9; i++) FD[i] = F[i / 3] * D[i];
      Scene s = zelkon_test::make_scene_with_rotation(40, FD, 200 + trial, v.panoramic);
      for (double& u : s.image) u += gauss(rng);
      for (double& b : s.bearings) b += 0.002 * gauss(rng);
      const std::vector<double> truth = truth_for(v, s);
      std::vector<double> start = perturbed(truth, 2.0 * M_PI / 180.0);
      double best[12], out[12];
      v.refine(s, s.n, truth.data(), best);
      EXPECT_EQ(v.refine(s, s.n, start.data(), out), 0);
      if (rotation_angle_between(out, best) > 1e-4 * M_PI / 180.0) stalled++;
    }
    EXPECT_EQ(stalled, 0) << v.name;
  }
}

// A quaternion of a turn of 120 degrees or more may come with a negative scalar part; the
// start must still be the given rotation, not its inverse.
TEST(PoseRefinement, LargeRotationsReturnTheInitialPose) {
  std::mt19937 rng(17);
  std::normal_distribution<double> gauss;
  for (const Variant& v : kVariants) {
    if (!v.pose) continue;
    for (double degrees : {150.0, 179.0}) {
      for (int trial = 0; trial < 4; trial++) {
        const double axis[3] = {gauss(rng), gauss(rng), gauss(rng)};
        const Scene s = scene_for(v, 20, axis, degrees * M_PI / 180.0);
        const std::vector<double> truth = truth_for(v, s);
        double out[12];
        EXPECT_EQ(v.refine(s, s.n, truth.data(), out), 0);
        expect_near_all(out, truth, 1e-9,
                        std::string(v.name) + ", " + std::to_string(degrees) + " degrees");
      }
    }
  }
}

TEST(PoseRefinement, RebuildGivesARotationForAnyVectorPart) {
  struct Case {
    double v[3];
    double w;  // expected scalar part
  };
  const Case cases[] = {
      {{0.0, 0.0, 0.0}, 1.0},
      {{0.6, 0.0, 0.0}, 0.8},
      {{0.0, 0.0, 1.0}, 0.0},
      {{0.9, 0.9, 0.9}, 0.0},  // longer than 1: (0, v / |v|)
      {{-3.0, 4.0, 0.0}, 0.0},
  };
  for (const Case& c : cases) {
    const double x[6] = {1.0, 2.0, 3.0, c.v[0], c.v[1], c.v[2]};
    double P[12];
    Zelkon::detail::projection_from_pose_parameters(x, nullptr, P);
    expect_rotation_block(P, "rebuild");
    const double len = std::sqrt(c.v[0] * c.v[0] + c.v[1] * c.v[1] + c.v[2] * c.v[2]);
    const double scale = len > 1.0 ? 1.0 / len : 1.0;
    const double q[4] = {c.w, c.v[0] * scale, c.v[1] * scale, c.v[2] * scale};
    double R[9];
    Zelkon::Quat2Matrix(q, R);
    for (int i = 0; i < 3; i++) {
      for (int j = 0; j < 3; j++) EXPECT_NEAR(P[i * 4 + j], R[i * 3 + j], 1e-15);
      EXPECT_EQ(P[i * 4 + 3], x[i]);
    }
  }
}

TEST(PanoramicResiduals, AzimuthDifferenceIsFoldedIntoHalfOpenRange) {
  const double pi = std::acos(-1.0);
  const double cases[][2] = {{2 * pi - 0.01, -0.01}, {-2 * pi + 0.01, 0.01}, {pi, pi},
                             {-pi, pi},               {0.5, 0.5},            {-3.0, -3.0}};
  for (const auto& c : cases)
    EXPECT_NEAR(Zelkon::detail::fold_azimuth_difference(c[0]), c[1], 1e-15);
}

// One point observed at azimuth `observed` in the x-y plane; P is [I | (0, 0, 1)] and the
// point is seen at azimuth `predicted` in that plane.
std::string residual_output(double predicted, double observed, double* fvec) {
  const double world[3] = {std::cos(predicted), std::sin(predicted), -1.0};
  const double bearing[3] = {std::cos(observed), std::sin(observed), 0.0};
  const double x[11] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  double angles[2];
  Zelkon::detail::bearing_angles(1, bearing, angles);
  Zelkon::detail::RefinementContext context{1, world, bearing, 0.0, angles, nullptr};
  testing::internal::CaptureStdout();
  Zelkon::detail::pano_projection_residuals(2, 11, x, fvec, &context);
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(PanoramicResiduals, ErrorLineOnlyForDifferencesAboveThree) {
  const double pi = std::acos(-1.0);
  double fvec[2];
  // Across the seam the difference is small and nothing is printed.
  EXPECT_EQ(residual_output(pi - 0.004, -pi + 0.006, fvec), "");
  EXPECT_NEAR(fvec[0], -0.01, 1e-12);
  EXPECT_NEAR(fvec[1], 0.0, 1e-15);
  EXPECT_EQ(residual_output(0.0, 2.9, fvec), "");
  EXPECT_EQ(residual_output(0.05, -3.1, fvec), "error\n");
}

TEST(PanoramicRefinement, ConvergesForAPointAcrossTheSeam) {
  for (const Variant& v : kVariants) {
    if (!v.panoramic) continue;
    Scene s = scene_for(v, 20);
    // Point 0 moves to camera azimuth just below pi; a start turned by 0.01 rad about the
    // camera's z axis predicts it just above -pi.
    double R[9];
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) R[i * 3 + j] = s.P[i * 4 + j];
    const double p[3] = {-5.0 * std::cos(0.004), 5.0 * std::sin(0.004), 0.3};
    for (int j = 0; j < 3; j++) {
      double x = 0;
      for (int i = 0; i < 3; i++) x += R[i * 3 + j] * (p[i] - s.P[i * 4 + 3]);
      s.world[j] = x;
    }
    for (int i = 0; i < 3; i++) s.bearings[i] = p[i];
    const std::vector<double> truth = truth_for(v, s);

    double Dz[9];
    const double z[3] = {0, 0, 1};
    zelkon_test::rotation_about_axis(z, 0.01, Dz);
    std::vector<double> start(12);
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 4; j++) {
        double a = 0;
        for (int k = 0; k < 3; k++) a += Dz[i * 3 + k] * truth[k * 4 + j];
        start[i * 4 + j] = a;
      }
    double predicted[3];
    zelkon_test::apply_projection(start.data(), s.world.data(), predicted);
    ASSERT_LT(std::atan2(predicted[1], predicted[0]), -3.1) << "the start crosses the seam";

    double out[12];
    testing::internal::CaptureStdout();
    EXPECT_EQ(v.refine(s, s.n, start.data(), out), 0);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << v.name;
    expect_near_all(out, truth, 1e-6, v.name);
  }
}

// Clean data with bearings beside the camera's pole, from a start 0.01 rad off: a bearing
// 0.05 to 0.2 degrees from the pole sees its point across the pole, an azimuth difference
// near pi while the point is a fraction of a degree off. No "error" is printed (the message
// counts the arc the azimuth difference spans at the bearing's elevation), and both forms
// converge.
TEST(PanoramicRefinement, CleanDataBesideThePolePrintsNothingAndConverges) {
  const double pi = std::acos(-1.0);
  for (const Variant& v : kVariants) {
    if (!v.panoramic) continue;
    Scene s = scene_for(v, 30);
    double R[9];
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) R[i * 3 + j] = s.P[i * 4 + j];
    for (int q = 0; q < 16; q++) {
      const double off = (0.05 + 0.01 * q) * pi / 180, az = q * pi / 8, d = 5.0;
      const double p[3] = {d * std::sin(off) * std::cos(az), d * std::sin(off) * std::sin(az),
                           d * std::cos(off)};
      for (int j = 0; j < 3; j++) {
        double x = 0;
        for (int i = 0; i < 3; i++) x += R[i * 3 + j] * (p[i] - s.P[i * 4 + 3]);
        s.world[3 * q + j] = x;
        s.bearings[3 * q + j] = p[j];
      }
    }
    const std::vector<double> truth = truth_for(v, s);
    const std::vector<double> start = perturbed(truth, 0.01);
    // The fixture holds what it is for: some azimuth difference at the start beyond 3 rad.
    double largest = 0;
    for (int q = 0; q < 16; q++) {
      double x[3];
      zelkon_test::apply_projection(start.data(), &s.world[3 * q], x);
      const double observed = std::atan2(s.bearings[3 * q + 1], s.bearings[3 * q]);
      largest = std::fmax(
          largest,
          std::fabs(Zelkon::detail::fold_azimuth_difference(std::atan2(x[1], x[0]) - observed)));
    }
    ASSERT_GT(largest, 3.0) << v.name;
    double out[12];
    testing::internal::CaptureStdout();
    EXPECT_EQ(v.refine(s, s.n, start.data(), out), 0);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << v.name;
    expect_near_all(out, truth, 1e-6, v.name);
  }
}

// A bearing of zero length has no direction: with one or all of them zero, both panoramic
// forms give twelve NaN and result 0, and print nothing.
TEST(PanoramicRefinement, ZeroBearingGivesNaNAndPrintsNothing) {
  for (const Variant& v : kVariants) {
    if (!v.panoramic) continue;
    for (bool all : {false, true}) {
      Scene s = scene_for(v, 12);
      for (int i = 0; i < s.n; i++)
        if (all || i == 5)
          for (int k = 0; k < 3; k++) s.bearings[3 * i + k] = (k == 1 ? -0.0 : 0.0);
      const std::vector<double> start = perturbed(truth_for(v, s), 0.05);
      double out[12];
      for (double& o : out) o = 42.0;
      testing::internal::CaptureStdout();
      EXPECT_EQ(v.refine(s, s.n, start.data(), out), 0) << v.name;
      std::fflush(stdout);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << v.name;
      for (double o : out) EXPECT_TRUE(std::isnan(o)) << v.name << (all ? ", all zero" : ", one zero");
    }
  }
}

}  // namespace
