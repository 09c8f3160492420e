// p3p's found rates on seeded families of noise-free problems, well and ill conditioned:
// the true pose (1e-4 degrees in rotation, 1e-4 of max(|t|, mean depth) in translation) must
// be among the poses in the stated share of problems; and at any offset of the world every
// pose sees its points along their rays within 1e-6 rad plus the rounding of R X + t itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "support/scene.h"
#include "zelkon/p3p.h"

namespace Zelkon {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Problem {
  CameraPose truth;
  double points[3][3], rays[3][3];
  double depth;  // mean distance of the points
};

using zelkon_scene::cross;
using zelkon_scene::dot;
void normalize(double* a) {
  const double n = std::sqrt(dot(a, a));
  for (int j = 0; j < 3; j++) a[j] /= n;
}

class Source {
 public:
  explicit Source(unsigned seed) : rng_(seed) {}
  double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }
  double normal() { return std::normal_distribution<double>()(rng_); }
  double log_uniform(double a, double b) { return std::exp(uniform(std::log(a), std::log(b))); }
  void rotation(double R[3][3]) {  // uniform, from a unit quaternion
    double q[4];
    for (double& c : q) c = normal();
    zelkon_scene::rotation_from_quaternion(q, &R[0][0]);
  }

 private:
  std::mt19937_64 rng_;
};

// The problem of camera-frame points cam under a random pose with its centre C, the world
// shifted by `offset`; rays from the points as stored, in long double.
Problem make(Source& src, const double cam[3][3], const double offset[3]) {
  Problem p;
  src.rotation(p.truth.R);
  double C[3];
  for (double& c : C) c = src.uniform(-10, 10);
  long double t[3];
  for (int r = 0; r < 3; r++)
    t[r] = -(static_cast<long double>(dot(p.truth.R[r], C)) + dot(p.truth.R[r], offset));
  for (int r = 0; r < 3; r++) p.truth.t[r] = static_cast<double>(t[r]);
  p.depth = 0;
  for (int k = 0; k < 3; k++) {
    for (int j = 0; j < 3; j++)
      p.points[k][j] = p.truth.R[0][j] * cam[k][0] + p.truth.R[1][j] * cam[k][1] +
                       p.truth.R[2][j] * cam[k][2] + C[j] + offset[j];
    // x = R (X - offset - C) for the point as stored; X - offset is exact in long double.
    long double x[3], n = 0;
    for (int r = 0; r < 3; r++) {
      x[r] = 0;
      for (int j = 0; j < 3; j++)
        x[r] += static_cast<long double>(p.truth.R[r][j]) *
                ((static_cast<long double>(p.points[k][j]) - offset[j]) - C[j]);
      n += x[r] * x[r];
    }
    n = std::sqrt(n);
    for (int r = 0; r < 3; r++) p.rays[k][r] = static_cast<double>(x[r] / n);
    p.depth += static_cast<double>(n) / 3;
  }
  return p;
}

enum class Family { pinhole, all_around, distant, depths, sliver, offset };

// height: a sliver's third point off the line of the other two, as a share of their distance.
Problem draw(Source& src, Family f, int index, double height) {
  double cam[3][3];
  double offset[3] = {0, 0, 0};
  switch (f) {
    case Family::pinhole:
    case Family::offset:
      for (auto& x : cam) {
        x[2] = src.uniform(1, 10);
        x[0] = src.uniform(-1, 1) * x[2];
        x[1] = src.uniform(-1, 1) * x[2];
      }
      if (f == Family::offset) {
        const double size = src.log_uniform(1, 1e13);
        for (double& o : offset) o = src.normal();
        normalize(offset);
        for (double& o : offset) o *= size;
      }
      break;
    case Family::all_around:
      for (auto& x : cam) {
        for (double& c : x) c = src.normal();
        normalize(x);
        const double d = src.uniform(1, 10);
        for (double& c : x) c *= d;
      }
      break;
    case Family::distant:
    case Family::depths: {
      // Along a direction within 45 degrees of +z, a lateral spread of 1: one depth for the
      // three (50 to 1000) or each point its own.
      double dir[3] = {src.uniform(-1, 1), src.uniform(-1, 1), 1}, u[3], v[3];
      normalize(dir);
      const double e[3] = {1, 0, 0};
      cross(dir, e, u);
      normalize(u);
      cross(dir, u, v);
      const double common = src.log_uniform(50, 1000);
      // Offsets in a cube (the distant camera) or across the direction (own depths).
      double off[3][3];
      for (auto& o : off)
        for (double& c : o) c = src.uniform(-0.5, 0.5);
      if (f == Family::depths)
        for (auto& o : off) {
          const double a = dot(o, u), b = dot(o, v);
          for (int j = 0; j < 3; j++) o[j] = a * u[j] + b * v[j];
        }
      double spread = 0;
      for (int a = 0; a < 3; a++) {
        const double* p0 = off[a];
        const double* p1 = off[(a + 1) % 3];
        const double dd[3] = {p0[0] - p1[0], p0[1] - p1[1], p0[2] - p1[2]};
        spread = std::max(spread, std::sqrt(dot(dd, dd)));
      }
      for (int k = 0; k < 3; k++) {
        const double z = f == Family::depths ? src.log_uniform(50, 1000) : common;
        for (int j = 0; j < 3; j++) cam[k][j] = z * dir[j] + off[k][j] / spread;
      }
      break;
    }
    case Family::sliver: {
      // One point `height` (of the side) off the line of the other two, in every order.
      double a[3], b[3], c[3], r[3];
      for (int j = 0; j < 3; j++) {
        a[j] = src.uniform(-1, 1);
        b[j] = src.uniform(-1, 1);
        r[j] = src.normal();
      }
      a[2] = src.uniform(3, 8);
      b[2] = src.uniform(3, 8);
      const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
      const double along = dot(r, d) / dot(d, d), s = src.uniform(-0.5, 1.5);
      for (int j = 0; j < 3; j++) r[j] -= along * d[j];
      normalize(r);
      const double L = std::sqrt(dot(d, d));
      for (int j = 0; j < 3; j++) c[j] = a[j] + s * d[j] + height * L * r[j];
      static const int kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
      const double* corners[3] = {a, b, c};
      for (int k = 0; k < 3; k++)
        for (int j = 0; j < 3; j++) cam[k][j] = corners[kOrders[index % 6][k]][j];
      break;
    }
  }
  return make(src, cam, offset);
}

// The well-conditioned families exclude thin triangles (an angle below 5 degrees) and, but
// for the distant camera, rays closer than 1 degree.
bool well_conditioned(const Problem& p, Family f) {
  for (int k = 0; k < 3; k++) {
    const double* a = p.points[k];
    const double* b = p.points[(k + 1) % 3];
    const double* c = p.points[(k + 2) % 3];
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    if (zelkon_scene::direction_error(u, w) < 5 * kPi / 180) return false;
    if (f != Family::distant && zelkon_scene::direction_error(p.rays[k], p.rays[(k + 1) % 3]) < kPi / 180)
      return false;
  }
  return true;
}

// A problem of the family; the well-conditioned ones drawn again until they are.
Problem next_problem(Source& src, Family f, int index, double height) {
  for (;;) {
    const Problem p = draw(src, f, index, height);
    if (f == Family::depths || f == Family::sliver || well_conditioned(p, f)) return p;
  }
}

// The angle between R X_k + t (in long double) and ray k, less the rounding that evaluating
// R X + t in double carries at this offset, 4 units of (|X| + |t|) / |x|; the worst point.
double worst_ray_excess(const Problem& p, const CameraPose& pose) {
  double worst = 0;
  for (int k = 0; k < 3; k++) {
    long double x[3];
    double terms = 0;
    for (int r = 0; r < 3; r++) {
      x[r] = pose.t[r];
      for (int j = 0; j < 3; j++) x[r] += static_cast<long double>(pose.R[r][j]) * p.points[k][j];
      terms = std::max(terms, std::fabs(p.points[k][r]) + std::fabs(pose.t[r]));
    }
    const double xd[3] = {static_cast<double>(x[0]), static_cast<double>(x[1]),
                          static_cast<double>(x[2])};
    double c[3];
    cross(xd, p.rays[k], c);
    const double n = std::sqrt(dot(xd, xd));
    const double angle = std::atan2(std::sqrt(dot(c, c)), dot(xd, p.rays[k]));
    worst = std::max(worst, angle - 4 * 2.220446049250313e-16 * terms / n);
  }
  return worst;
}

// Whether the true pose is among the n poses: 1e-4 degrees in rotation, 1e-4 of
// max(|t|, mean depth) in translation.
bool finds_truth(const Problem& p, const CameraPose* poses, int n) {
  bool hit = false;
  for (int s = 0; s < n; s++) {
    double d = 0, tt = 0;
    for (int j = 0; j < 3; j++) {
      d += (poses[s].t[j] - p.truth.t[j]) * (poses[s].t[j] - p.truth.t[j]);
      tt += p.truth.t[j] * p.truth.t[j];
    }
    const double et = std::sqrt(d) / std::max(std::sqrt(tt), p.depth);
    hit |= zelkon_scene::rotation_angle(poses[s].R, p.truth.R) <= 1e-4 * kPi / 180 && et <= 1e-4;
  }
  return hit;
}

struct Row {
  const char* name;
  Family family;
  int problems;
  double least_found;  // share of problems whose true pose is among the poses
  double height = 0;   // of a sliver
};

TEST(P3PFamilies, FindsTheTruePoseInTheStatedShareOfProblems) {
  const Row rows[] = {
      {"pinhole", Family::pinhole, 20000, 1.0},
      {"all-around bearings", Family::all_around, 20000, 1.0},
      {"distant camera, one depth 50-1000", Family::distant, 20000, 1.0},
      {"each point its own depth 50-1000", Family::depths, 40000, 0.9995},
      // Slivers whose pair of poses nearly merges are the ill-conditioned ones: there a pose
      // that sees its rays to rounding can lie 1e-4 degrees from the true one once the height
      // is 1e-8 of the side, since the rounding of the points and rays moves it that far. Which
      // of those fall within 1e-4 degrees then depends on the last bits of the arithmetic (99.8 %
      // natively, 99.5 % under valgrind's emulation), so that row asks for 99 %.
      {"sliver 1e-4 off its line, every order of its points", Family::sliver, 12000, 0.9995, 1e-4},
      {"sliver 1e-6 off its line, every order of its points", Family::sliver, 12000, 0.9995, 1e-6},
      {"sliver 1e-8 off its line, every order of its points", Family::sliver, 12000, 0.99, 1e-8},
      {"world offset by up to 1e13", Family::offset, 20000, 1.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Source src(2026);
    int found = 0, missing_rays = 0;
    for (int i = 0; i < row.problems; i++) {
      const Problem p = next_problem(src, row.family, i, row.height);
      CameraPose poses[4];
      const int n = p3p(p.rays, p.points, poses);
      for (int s = 0; s < n; s++) missing_rays += !(worst_ray_excess(p, poses[s]) <= 1e-6);
      found += finds_truth(p, poses, n);
    }
    EXPECT_GE(found, row.least_found * row.problems) << found << " of " << row.problems;
    EXPECT_EQ(missing_rays, 0);
  }
}

// The same sliver (1e-6 of its side off its line) in each of the six orders of its points: the
// order must not decide whether the true pose is found.
TEST(P3PFamilies, SliversGiveTheTruePoseInEveryOrderOfTheirPoints) {
  static const int kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                    {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  Source src(7);
  int order_decides = 0, never = 0;
  constexpr int kProblems = 3000;
  for (int i = 0; i < kProblems; i++) {
    const Problem p = next_problem(src, Family::sliver, 0, 1e-6);
    int found = 0;
    for (const auto& order : kOrders) {
      Problem q = p;
      for (int k = 0; k < 3; k++)
        for (int j = 0; j < 3; j++) {
          q.points[k][j] = p.points[order[k]][j];
          q.rays[k][j] = p.rays[order[k]][j];
        }
      CameraPose poses[4];
      found += finds_truth(q, poses, p3p(q.rays, q.points, poses));
    }
    order_decides += found > 0 && found < 6;
    never += found == 0;
  }
  EXPECT_EQ(order_decides, 0);
  EXPECT_LE(never, kProblems / 2000) << never << " of " << kProblems;
}

}  // namespace
}  // namespace Zelkon
