// Epnp and ZPanoEPnP on random n (0 to 60), coordinates with NaN, infinity, 1e300, denormals
// and duplicates, worlds scaled by up to 2^+-1000. Fewer than four correspondences, or all on
// one point or two clearly apart: NaN and nothing written (and a pose not written always
// comes with NaN). Finite input: a proper rotation, and the returned error is the reprojection
// error of the pose. Noise-free correspondences of a well-spread (or exactly planar) cloud of
// eight or more points at least 1e-6 apart: the true pose, at any scale. A copy of an
// estimator gives the same pose bit for bit. Anything: no crash, no hang.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "numeric/matrix.h"
#include "zelkon/epnp.h"
#include "zelkon/pano_epnp.h"

using namespace Zelkon;
using namespace Zelkon::fuzz;

namespace {

const double kSentinel = -3131.0;

using zelkon_scene::dot;

struct Scene {
  int n = 0;
  double R[9], t[3];
  double uc, vc, fu, fv;
  std::vector<double> world, image, bearings;  // 3n, 2n, 3n
  bool special = false, planar = false, finite = true;
  double spread = 0.0;  // smallest over largest singular value of the centred cloud
  double extent = 0.0;  // its root-mean-square radius along the main axis
  double depth = 0.0;
  int distinct = 0;  // distinct world points
  int separated = 0;  // world points at least 1e-6 apart (nearer ones add no geometry)
  double separation = 0.0;  // of two distinct points: their distance over their sizes
  double scale = 1.0;  // world and translation scaled by this power of two
};

// World and translation scaled together by 2^e (exact): the image points and bearings stay,
// the rotation stays and the translation scales. The geometry measures above are those of the
// unscaled cloud, which the scaling does not change.
void scale_world(Scene& s, int e) {
  if (e == 0 || s.special) return;
  for (double& w : s.world) w = std::ldexp(w, e);
  for (double& v : s.t) v = std::ldexp(v, e);
  s.scale = std::ldexp(1.0, e);
}

double cloud_spread(const std::vector<double>& w, int n, bool planar, double* extent) {
  *extent = 0.0;
  if (n < 4) return 0.0;
  double c[3] = {0, 0, 0};
  for (int i = 0; i < n; i++)
    for (int k = 0; k < 3; k++) c[k] += w[3 * i + k] / n;
  std::vector<double> A(3 * n);
  for (int i = 0; i < n; i++)
    for (int k = 0; k < 3; k++) A[3 * i + k] = w[3 * i + k] - c[k];
  std::vector<double> U(n * n), S(3), VT(9);
  if (!detail::dgesvd_driver(n, 3, A.data(), U.data(), S.data(), VT.data()) || !(S[0] > 0))
    return 0.0;
  *extent = S[0] / std::sqrt(static_cast<double>(n));
  return (planar ? S[1] : S[2]) / S[0];
}

Scene make_scene(FuzzInput& in, bool panoramic) {
  Scene s;
  s.special = in.byte() % 4 == 0;
  s.planar = in.byte() % 4 == 0;
  s.n = in.in_range(0, 60);
  random_rotation(in, s.R);
  const double depth = in.uniform(4, 20);
  s.depth = depth;
  s.uc = in.uniform(0, 1000), s.vc = in.uniform(0, 1000);
  s.fu = in.scaled(2, 3), s.fv = s.fu * in.uniform(0.9, 1.1);
  s.fu = std::fabs(s.fu), s.fv = std::fabs(s.fv);
  // Camera-frame points around (0, 0, depth) (all around the camera for the panoramic
  // form); the world points are R^T (Pc - t) with t = 0 moved by an offset.
  double offset[3];
  for (double& o : offset) o = in.uniform(-10, 10);
  for (int r = 0; r < 3; r++) s.t[r] = -dot(&s.R[3 * r], offset);
  for (int i = 0; i < s.n; i++) {
    if (i > 0 && in.byte() % 16 == 0) {
      const int j = in.in_range(0, i - 1);
      for (int k = 0; k < 3; k++) s.world.push_back(s.world[3 * j + k]);
      continue;
    }
    double W[3];
    for (double& x : W) x = in.uniform(-1, 1);
    if (s.planar) W[2] = 0.0;
    // World points in their own frame, a plane z = 0 when planar.
    for (int k = 0; k < 3; k++) s.world.push_back(W[k] + offset[k]);
  }
  // The camera: it looks at the cloud's centre from depth along its +z axis.
  double centre[3];
  for (int k = 0; k < 3; k++) centre[k] = offset[k] - depth * s.R[6 + k];
  for (int r = 0; r < 3; r++) s.t[r] = -dot(&s.R[3 * r], centre);
  for (int i = 0; i < s.n; i++) {
    double Pc[3];
    for (int r = 0; r < 3; r++) Pc[r] = dot(&s.R[3 * r], &s.world[3 * i]) + s.t[r];
    s.image.push_back(s.uc + s.fu * Pc[0] / Pc[2]);
    s.image.push_back(s.vc + s.fv * Pc[1] / Pc[2]);
    const double len = panoramic ? in.uniform(0.1, 10) : 1.0;
    for (int r = 0; r < 3; r++) s.bearings.push_back(Pc[r] * len);
  }
  if (s.special && s.n > 0) {
    std::vector<double>* arrays[3] = {&s.world, &s.image, &s.bearings};
    const int count = in.in_range(1, 8);
    for (int i = 0; i < count; i++) {
      std::vector<double>& a = *arrays[in.in_range(0, 2)];
      a[in.in_range(0, static_cast<int>(a.size()) - 1)] = in.any_double();
    }
    if (in.flag()) s.fu = in.any_double();
  }
  s.finite = all_finite(s.world.data(), 3 * s.n) && all_finite(s.image.data(), 2 * s.n) &&
             all_finite(s.bearings.data(), 3 * s.n) && std::isfinite(s.fu);
  // The spread of the distinct points: duplicates add no constraint.
  std::vector<double> distinct;
  for (int i = 0; i < s.n; i++) {
    bool seen = false;
    for (size_t j = 0; j < distinct.size() && !seen; j += 3)
      seen = std::memcmp(&s.world[3 * i], &distinct[j], 3 * sizeof(double)) == 0;
    if (!seen) distinct.insert(distinct.end(), &s.world[3 * i], &s.world[3 * i] + 3);
  }
  s.distinct = static_cast<int>(distinct.size() / 3);
  std::vector<double> apart;
  for (size_t i = 0; i < distinct.size(); i += 3) {
    bool near = false;
    for (size_t j = 0; j < apart.size() && !near; j += 3) {
      double d2 = 0;
      for (int k = 0; k < 3; k++) {
        const double diff = distinct[i + k] - apart[j + k];
        d2 += diff * diff;
      }
      near = d2 < 1e-12;
    }
    if (!near) apart.insert(apart.end(), &distinct[i], &distinct[i] + 3);
  }
  s.separated = static_cast<int>(apart.size() / 3);
  if (s.distinct == 2) {
    double d2 = 0, a2 = 0, b2 = 0;
    for (int k = 0; k < 3; k++) {
      d2 += (distinct[k] - distinct[3 + k]) * (distinct[k] - distinct[3 + k]);
      a2 += distinct[k] * distinct[k];
      b2 += distinct[3 + k] * distinct[3 + k];
    }
    s.separation = std::sqrt(d2) / (std::sqrt(a2) + std::sqrt(b2));
  }
  s.spread = cloud_spread(distinct, s.distinct, s.planar, &s.extent);
  return s;
}

void check_rotation(const double R[3][3], const char* what) {
  double RRt[9];
  detail::matrix_product_transpose(3, 3, 3, 3, &R[0][0], &R[0][0], RRt);
  for (int i = 0; i < 9; i++)
    FUZZ_CHECK(std::fabs(RRt[i] - (i % 4 == 0)) <= 1e-9, "%s: R is not orthonormal", what);
  const double* Q = &R[0][0];
  const double det = Q[0] * (Q[4] * Q[8] - Q[5] * Q[7]) - Q[1] * (Q[3] * Q[8] - Q[5] * Q[6]) +
                     Q[2] * (Q[3] * Q[7] - Q[4] * Q[6]);
  FUZZ_CHECK(std::fabs(det - 1.0) <= 1e-9, "%s: det R = %.17g", what, det);
}

template <class Estimator>
void check_estimator(Estimator& pnp, const Scene& s, const char* what, bool panoramic) {
  double R[3][3], t[3], R2[3][3], t2[3];
  for (double* a : {&R[0][0], &R2[0][0]}) std::fill(a, a + 9, kSentinel);
  for (double* a : {t, t2}) std::fill(a, a + 3, kSentinel);
  // A copy made before the estimate must give the same pose.
  Estimator copy(pnp);
  const double err = pnp.compute_pose(R, t);
  if (s.n < 4) {
    FUZZ_CHECK(std::isnan(err), "%s: n = %d gave error %g", what, s.n, err);
    FUZZ_CHECK(R[0][0] == kSentinel && t[0] == kSentinel, "%s: n = %d wrote a pose", what, s.n);
    return;
  }
  const double err2 = copy.compute_pose(R2, t2);
  FUZZ_CHECK(std::memcmp(R, R2, sizeof(R)) == 0 && std::memcmp(t, t2, sizeof(t)) == 0 &&
                 std::memcmp(&err, &err2, sizeof(err)) == 0,
             "%s: the copy gives another pose", what);
  // A pose that is not written comes with a NaN error.
  const bool untouched = R[0][0] == kSentinel && t[0] == kSentinel;
  FUZZ_CHECK(!untouched || std::isnan(err), "%s: no pose written, error %g", what, err);
  if (!s.finite || s.special) return;
  // One point, or two clearly apart (not a few units in the last place, which the centring
  // turns into noise in every direction): collinear, no pose.
  if (s.distinct == 1 || (s.distinct == 2 && s.separation > 1e-6))
    FUZZ_CHECK(untouched && std::isnan(err), "%s: %d distinct points gave error %g", what,
               s.distinct, err);
  // A degenerate cloud (all points equal, collinear, or too small to subtend a measurable
  // angle: its bearings then agree to about 1e-12) may fail, but only visibly: a NaN or
  // infinite error.
  const bool tiny = s.extent < 1e-6 * s.depth;
  if (!std::isfinite(err) && (s.spread < 0.05 || tiny)) return;
  FUZZ_CHECK(all_finite(&R[0][0], 9) && all_finite(t, 3) && std::isfinite(err),
             "%s: non-finite pose (error %g) from finite input (n %d, spread %g)", what, err,
             s.n, s.spread);
  check_rotation(R, what);
  const double again = pnp.reprojection_error(R, t);
  FUZZ_CHECK(std::fabs(again - err) <= 1e-9 * (1 + err), "%s: returned error %.17g, pose's %.17g",
             what, err, again);
  // A well-conditioned problem: a well-spread cloud that fills a fair part of the view.
  if (s.spread < 0.2 || s.separated < 8 || s.depth > 8 || tiny) return;
  for (int i = 0; i < 9; i++)
    FUZZ_CHECK(std::fabs((&R[0][0])[i] - s.R[i]) <= 1e-6,
               "%s: R[%d] = %.17g, expected %.17g (n %d, planar %d, spread %g, depth %g, error %g)",
               what, i, (&R[0][0])[i], s.R[i], s.n, s.planar, s.spread, s.depth, err);
  // Relative to the scale, dividing before squaring (it may be near the limits of double).
  const double tu[3] = {s.t[0] / s.scale, s.t[1] / s.scale, s.t[2] / s.scale};
  const double tn = std::sqrt(dot(tu, tu));
  for (int i = 0; i < 3; i++)
    FUZZ_CHECK(std::fabs(t[i] / s.scale - tu[i]) <= 1e-6 * (1 + tn),
               "%s: t[%d] = %.17g, expected %.17g (scale %g)", what, i, t[i], s.t[i], s.scale);
  FUZZ_CHECK(err <= (panoramic ? 1e-8 : 1e-5), "%s: error %g on noise-free input", what, err);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const bool panoramic = in.flag();
  Scene s = make_scene(in, panoramic);
  const int capacity = in.byte() % 4 == 0 ? in.in_range(-5, 70) : 0;
  // Read last, so that shorter inputs (the corpus before it) decode as they did.
  if (in.byte() % 8 == 1) scale_world(s, in.in_range(-1000, 1000));
  if (panoramic) {
    ZPanoEPnP pnp;
    if (capacity) pnp.set_maximum_number_of_correspondences(capacity);
    for (int i = 0; i < s.n; i++)
      pnp.add_correspondence(s.world[3 * i], s.world[3 * i + 1], s.world[3 * i + 2],
                             s.bearings[3 * i], s.bearings[3 * i + 1], s.bearings[3 * i + 2]);
    check_estimator(pnp, s, "ZPanoEPnP", true);
  } else {
    Epnp pnp;
    pnp.set_internal_parameters(s.uc, s.vc, s.fu, s.fv);
    if (capacity) pnp.set_maximum_number_of_correspondences(capacity);
    for (int i = 0; i < s.n; i++)
      pnp.add_correspondence(s.world[3 * i], s.world[3 * i + 1], s.world[3 * i + 2],
                             s.image[2 * i], s.image[2 * i + 1]);
    check_estimator(pnp, s, "Epnp", false);
  }
  return 0;
}
