#pragma once
// Triangulation benchmark data: points in a 2 x 2 x 2 box seen by k cameras on an arc about
// 6 units away (focal length 800 px, 640 x 480 images), with Gaussian pixel noise. Every
// method gets the same noisy measurements: pinhole forms the pixels, direction forms the
// rays K^-1 (u, v, 1) through them.

#include <cmath>
#include <random>
#include <vector>

#include "tests/support/arc_views.h"

namespace triangulation_bench {

// The frame of a panoramic camera: x forward (the pinhole z), y left, z up. Direction
// forms get their rays and rotations in this frame so that elevation is measured from the
// horizon, as for the cameras they are made for.
const double kPanoramicFrame[9] = {0, 0, 1, -1, 0, 0, 0, -1, 0};

inline void product3(const double* A, const double* B, double* AB) {
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      AB[3 * i + j] = A[3 * i] * B[j] + A[3 * i + 1] * B[3 + j] + A[3 * i + 2] * B[6 + j];
}
inline void apply3(const double* A, const double* v, double* Av) {
  for (int i = 0; i < 3; i++) Av[i] = A[3 * i] * v[0] + A[3 * i + 1] * v[1] + A[3 * i + 2] * v[2];
}

struct Views {
  int k = 0;
  std::vector<double> K, R, t;         // pinhole: 9, 9 and 3 doubles per view, view after view
  std::vector<double> R_pano, t_pano;  // the same poses in the panoramic camera frame
  std::vector<double> P;               // K [R | t], 12 doubles per view
};

struct Dataset {
  Views views;
  int points = 0;
  std::vector<double> truth;      // 3 per point
  std::vector<double> depth;      // depth of each point in view 0
  std::vector<double> pixels;     // 2k per point, noisy
  std::vector<double> rays;       // 3k per point, K^-1 (u, v, 1) of the noisy pixels
  std::vector<double> rays_pano;  // the same rays in the panoramic frame
};

// k cameras evenly spread over arc_degrees of an arc of radius 6 around the origin, at
// slightly different heights, all looking at the origin.
inline Views make_views(int k, double arc_degrees) {
  zelkon_scene::Views arc;
  const double pi = std::acos(-1.0);
  const double K[9] = {800, 0, 320, 0, 800, 240, 0, 0, 1};
  for (int i = 0; i < k; i++) {
    const double a = (k == 1 ? 0.0 : arc_degrees * (double(i) / (k - 1) - 0.5)) * pi / 180;
    const double h = 0.3 * std::sin(1.7 * i);
    zelkon_scene::add_arc_view(arc, K, 6.0, a, h, std::atan2(h, 6.0), 0.02 * i);
  }
  Views v;
  v.k = k;
  v.K = arc.K;
  v.R = arc.R;
  v.t = arc.t;
  for (int i = 0; i < k; i++) {
    const double* R = &v.R[9 * i];
    const double* t = &v.t[3 * i];
    double Rp[9], tp[3], KR[9], Kt[3];
    product3(kPanoramicFrame, R, Rp);
    apply3(kPanoramicFrame, t, tp);
    product3(K, R, KR);
    apply3(K, t, Kt);
    v.R_pano.insert(v.R_pano.end(), Rp, Rp + 9);
    v.t_pano.insert(v.t_pano.end(), tp, tp + 3);
    for (int r = 0; r < 3; r++) {
      v.P.insert(v.P.end(), KR + 3 * r, KR + 3 * r + 3);
      v.P.push_back(Kt[r]);
    }
  }
  return v;
}

inline Dataset make_dataset(int k, double arc_degrees, int points, double noise_px, unsigned seed) {
  Dataset d;
  d.views = make_views(k, arc_degrees);
  d.points = points;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> box(-1.0, 1.0);
  std::normal_distribution<double> noise(0.0, noise_px);
  for (int p = 0; p < points; p++) {
    const double X[3] = {box(rng), box(rng), box(rng)};
    d.truth.insert(d.truth.end(), X, X + 3);
    for (int i = 0; i < k; i++) {
      const double* R = &d.views.R[9 * i];
      const double* t = &d.views.t[3 * i];
      double c[3];
      apply3(R, X, c);
      for (int j = 0; j < 3; j++) c[j] += t[j];
      if (i == 0) d.depth.push_back(c[2]);
      const double u = 800 * c[0] / c[2] + 320 + noise(rng);
      const double v = 800 * c[1] / c[2] + 240 + noise(rng);
      d.pixels.push_back(u);
      d.pixels.push_back(v);
      const double ray[3] = {(u - 320) / 800, (v - 240) / 800, 1.0};
      double pano[3];
      apply3(kPanoramicFrame, ray, pano);
      d.rays.insert(d.rays.end(), ray, ray + 3);
      d.rays_pano.insert(d.rays_pano.end(), pano, pano + 3);
    }
  }
  return d;
}

}  // namespace triangulation_bench
