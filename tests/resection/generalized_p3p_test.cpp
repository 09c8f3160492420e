// gp3p, the generalised three-point pose of a rig: the true pose among the solutions on a
// table of rig shapes, every reported pose consistent with its rays, the central rig equal to
// p3p, far-off and scaled worlds, and zero poses for degenerate or non-finite input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/scene.h"
#include "zelkon/generalized_pose.h"
#include "zelkon/p3p.h"

namespace Zelkon {
namespace {

using zelkon_scene::RigTriple;

double translation_error(const CameraPose& a, const CameraPose& b) {
  double e = 0;
  for (int j = 0; j < 3; ++j) e = std::fmax(e, std::fabs(a.t[j] - b.t[j]));
  return e;
}

// The best of the poses against the truth: max of rotation (rad) and translation error
// relative to 1 + |t|.
double best_error(const CameraPose* poses, int n, const CameraPose& truth) {
  const double scale = 1 + zelkon_scene::norm(truth.t);
  double best = HUGE_VAL;
  for (int i = 0; i < n; ++i)
    best = std::fmin(best, std::fmax(zelkon_scene::rotation_error(poses[i], truth),
                                     translation_error(poses[i], truth) / scale));
  return best;
}

// Every pose puts every point on its ray, in front of the origin (sine below 1e-6).
void expect_on_rays(const RigTriple& p, const CameraPose* poses, int n) {
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      double x[3], v[3], c[3];
      zelkon_scene::to_camera(poses[i], p.points[k], x);
      for (int j = 0; j < 3; ++j) v[j] = x[j] - p.origins[k][j];
      zelkon_scene::cross(v, p.directions[k], c);
      const double l = zelkon_scene::norm(v) * zelkon_scene::norm(p.directions[k]);
      EXPECT_GT(zelkon_scene::dot(v, p.directions[k]), 0);
      EXPECT_LE(zelkon_scene::norm(c), 1e-6 * l);
    }
}

// Rig shapes: the three rays from one camera, from two, from three cameras far apart looking
// different ways, and from cameras a hair apart.
struct Shape {
  const char* name;
  double spread;  // origins uniform in [-spread, spread]^3
  int cameras;    // distinct origins among the three rays (1: central)
};

TEST(Gp3p, FindsTheTruthOnEveryRigShape) {
  const Shape shapes[] = {{"central", 1.0, 1},        {"two cameras", 0.5, 2},
                          {"four-camera rig", 1.0, 3}, {"wide rig", 5.0, 3},
                          {"nearly central", 1e-6, 3}};
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    zelkon_scene::Rng rng(17);
    int found = 0;
    const int trials = 2000;
    for (int trial = 0; trial < trials; ++trial) {
      RigTriple p = zelkon_scene::make_rig_triple(rng, shape.spread);
      // Fewer distinct origins: the later rays share the first ray's origin (depth kept by
      // rebuilding the world points).
      for (int k = shape.cameras; k < 3; ++k) {
        double Q[3], s = 1 + 9 * (k + trial % 7) / 16.0;
        for (int j = 0; j < 3; ++j) {
          p.origins[k][j] = p.origins[0][j];
          Q[j] = p.origins[k][j] + s * p.directions[k][j];
        }
        zelkon_scene::to_world(p.truth, Q, p.points[k]);
      }
      CameraPose poses[8];
      const int n = gp3p(p.origins, p.directions, p.points, poses);
      ASSERT_LE(n, 8);
      expect_on_rays(p, poses, n);
      found += best_error(poses, n, p.truth) < 1e-6;
    }
    EXPECT_EQ(found, trials);
  }
}

TEST(Gp3p, CentralRigGivesThePosesOfP3p) {
  zelkon_scene::Rng rng(5);
  for (int trial = 0; trial < 200; ++trial) {
    RigTriple p = zelkon_scene::make_rig_triple(rng, 1.0);
    for (int k = 1; k < 3; ++k) {
      double Q[3];
      for (int j = 0; j < 3; ++j) {
        p.origins[k][j] = p.origins[0][j];
        Q[j] = p.origins[0][j] + (2 + k) * p.directions[k][j];
      }
      zelkon_scene::to_world(p.truth, Q, p.points[k]);
    }
    CameraPose rig[8], cam[4];
    const int n = gp3p(p.origins, p.directions, p.points, rig);
    const int m = p3p(p.directions, p.points, cam);
    ASSERT_EQ(n, m);
    for (int i = 0; i < n; ++i)
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(rig[i].R[r][c], cam[i].R[r][c]);
        EXPECT_EQ(rig[i].t[r], cam[i].t[r] + p.origins[0][r]);
      }
  }
}

// The world far from the origin and at extreme scales: the pose in the given frame, to the
// precision the coordinates carry.
TEST(Gp3p, FarOffAndScaledWorlds) {
  struct Case {
    double offset, scale;
  } cases[] = {{5e5, 1}, {1e7, 1}, {0, 1e-30}, {0, 1e30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset + c.scale);
    zelkon_scene::Rng rng(23);
    for (int trial = 0; trial < 200; ++trial) {
      RigTriple p = zelkon_scene::make_rig_triple(rng, 1.0);
      // Scale rig and world alike, then shift the world: x' = s x, X' = s X + D, t' = s t - R D.
      const double D[3] = {c.offset, 0.84 * c.offset, c.offset > 0 ? 100.0 : 0.0};
      for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j) {
          p.origins[k][j] *= c.scale;
          p.points[k][j] = p.points[k][j] * c.scale + D[j];
        }
      for (int r = 0; r < 3; ++r)
        p.truth.t[r] = p.truth.t[r] * c.scale -
                       (p.truth.R[r][0] * D[0] + p.truth.R[r][1] * D[1] + p.truth.R[r][2] * D[2]);
      CameraPose poses[8];
      const int n = gp3p(p.origins, p.directions, p.points, poses);
      double best = HUGE_VAL;
      const double tscale = zelkon_scene::norm(p.truth.t) + c.scale;
      for (int i = 0; i < n; ++i)
        best = std::fmin(best, std::fmax(zelkon_scene::rotation_error(poses[i], p.truth),
                                         translation_error(poses[i], p.truth) / tscale));
      EXPECT_LT(best, 1e-6) << "trial " << trial;
    }
  }
}

TEST(Gp3p, DegenerateAndNonFiniteInputGiveNoPose) {
  zelkon_scene::Rng rng(3);
  const RigTriple base = zelkon_scene::make_rig_triple(rng, 1.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    void (*spoil)(RigTriple&, double);
  } cases[] = {
      {"NaN origin", [](RigTriple& p, double v) { p.origins[1][2] = v; }},
      {"NaN direction", [](RigTriple& p, double v) { p.directions[0][0] = v; }},
      {"NaN point", [](RigTriple& p, double v) { p.points[2][1] = v; }},
      {"infinite point", [](RigTriple& p, double) { p.points[2][1] = HUGE_VAL; }},
      {"zero direction",
       [](RigTriple& p, double) { p.directions[1][0] = p.directions[1][1] = p.directions[1][2] = 0; }},
      {"coincident points",
       [](RigTriple& p, double) {
         for (int j = 0; j < 3; ++j) p.points[2][j] = p.points[0][j];
       }},
      {"collinear points",
       [](RigTriple& p, double) {
         for (int j = 0; j < 3; ++j) p.points[2][j] = 2 * p.points[1][j] - p.points[0][j];
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RigTriple p = base;
    c.spoil(p, nan);
    CameraPose poses[8];
    EXPECT_EQ(gp3p(p.origins, p.directions, p.points, poses), 0);
  }
}

}  // namespace
}  // namespace Zelkon
