#include "robust/world_frame.h"

#include <algorithm>
#include <cmath>

namespace Zelkon {
namespace detail {

namespace {

// The element of rank k of v (reordered).
double rank_k(std::vector<double>& v, std::size_t k) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

}  // namespace

const double* make_world_frame(long long n, const double* world, std::vector<double>* local,
                               WorldFrame* frame) {
  WorldFrame f;
  const std::size_t count = static_cast<std::size_t>(n);
  // The points the centre and scale are read from: all, or kSampled spread evenly.
  constexpr std::size_t kSampled = 64;
  const std::size_t m = count < kSampled ? count : kSampled;
  auto point = [&](std::size_t j) { return world + 3 * (count <= kSampled ? j : j * count / m); };
  std::vector<double> column(m);
  for (int i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < m; ++j) column[j] = point(j)[i];
    f.centre[i] = rank_k(column, m / 2);
  }
  // Differences of finite doubles may overflow: halve both first (exact but for
  // subnormals), and take back the factor in the exponent.
  const double half[3] = {0.5 * f.centre[0], 0.5 * f.centre[1], 0.5 * f.centre[2]};
  for (std::size_t j = 0; j < m; ++j) {
    double largest = 0.0;
    for (int i = 0; i < 3; ++i) {
      const double d = std::fabs(0.5 * point(j)[i] - half[i]);
      largest = d > largest ? d : largest;
    }
    column[j] = largest;
  }
  const double spread = rank_k(column, m / 2);
  if (spread > 0.0) {
    std::frexp(spread, &f.exponent);  // spread = q 2^e, q in [0.5, 1)
    ++f.exponent;                     // for the halving above
  }
  const double reach = std::ldexp(64.0, f.exponent);
  if (f.exponent >= -20 && f.exponent <= 20 && std::fabs(f.centre[0]) <= reach &&
      std::fabs(f.centre[1]) <= reach && std::fabs(f.centre[2]) <= reach) {
    *frame = WorldFrame{};
    for (int i = 0; i < 3; ++i) frame->middle[i] = f.centre[i];
    return world;
  }
  *frame = f;
  local->resize(3 * count);
  double* out = local->data();
  // A product with a power of two rounds as ldexp does (exactly, but for subnormals).
  const double scale = std::ldexp(1.0, 1 - f.exponent);
  for (std::size_t k = 0; k < count; ++k)
    for (int i = 0; i < 3; ++i) out[3 * k + i] = (0.5 * world[3 * k + i] - half[i]) * scale;
  return out;
}

CameraPose pose_in_world(const WorldFrame& frame, const CameraPose& local) {
  CameraPose p = local;
  const double* c = frame.centre;
  for (int i = 0; i < 3; ++i) {
    const double* r = local.R[i];
    p.t[i] = std::ldexp(local.t[i], frame.exponent) - (r[0] * c[0] + r[1] * c[1] + r[2] * c[2]);
    // Near the largest double the sums may overflow where t itself does not: the same
    // arithmetic a quarter the size (exact), then scaled back.
    if (!std::isfinite(p.t[i]))
      p.t[i] = 4.0 * (std::ldexp(local.t[i], frame.exponent - 2) -
                      (r[0] * (0.25 * c[0]) + r[1] * (0.25 * c[1]) + r[2] * (0.25 * c[2])));
  }
  return p;
}

void covariance_in_world(const WorldFrame& frame, const CameraPose& world_pose,
                         const double local[36], double world[36]) {
  double c[3];
  for (int i = 0; i < 3; ++i)
    c[i] = world_pose.R[i][0] * frame.centre[0] + world_pose.R[i][1] * frame.centre[1] +
           world_pose.R[i][2] * frame.centre[2];
  // M = [[I, 0], [[c]x, 2^e I]], world = M local M^T.
  const double s = std::ldexp(1.0, frame.exponent);
  double M[6][6] = {};
  for (int i = 0; i < 3; ++i) {
    M[i][i] = 1.0;
    M[3 + i][3 + i] = s;
  }
  M[3][1] = -c[2], M[3][2] = c[1];
  M[4][0] = c[2], M[4][2] = -c[0];
  M[5][0] = -c[1], M[5][1] = c[0];
  double T[6][6];
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      double v = 0.0;
      for (int k = 0; k < 6; ++k) v += M[i][k] * local[6 * k + j];
      T[i][j] = v;
    }
  for (int i = 0; i < 6; ++i)
    for (int j = i; j < 6; ++j) {
      double a = 0.0, b = 0.0;  // both orders, averaged: exactly symmetric
      for (int k = 0; k < 6; ++k) a += T[i][k] * M[j][k];
      for (int k = 0; k < 6; ++k) b += T[j][k] * M[i][k];
      world[6 * i + j] = world[6 * j + i] = 0.5 * (a + b);
    }
}

}  // namespace detail
}  // namespace Zelkon
