// The exported triangulations: checks, normalisation of the observations, the result.
#include <climits>
#include <cmath>

#include "numeric/scratch.h"
#include "triangulation/many_view.h"
#include "triangulation/observations.h"
#include "triangulation/two_view.h"
#include "zelkon/triangulation.h"

namespace Zelkon {

namespace {

// Views whose observations live on the stack; more go to the heap.
const int kInlineViews = 32;
// Also turns away zero and negative counts, before k sizes a buffer or bounds a loop.
bool usable_view_count(int k) { return k >= 2 && k <= detail::kMaxTriangulationViews; }

void write_point(Vec3 X, double* result) {
  result[0] = X.x;
  result[1] = X.y;
  result[2] = X.z;
}

bool finite(Vec2 p) { return std::isfinite(p.x) && std::isfinite(p.y); }

}  // namespace

// Takes pixel points and calibrations. Each way out writes result, so a rejected call leaves an
// undefined point there and not the caller's old values.
void triangulate(const double* point0, const double* point1, double* result, const double* K0,
                 const double* R0, const double* t0, const double* K1, const double* R1,
                 const double* t1, double* error, bool negative_z) {
  if (!detail::pinhole_view_finite(point0, K0, R0, t0) ||
      !detail::pinhole_view_finite(point1, K1, R1, t1))
    return write_point(detail::undefined_point(error), result);
  const detail::ImagePointNormalizer normalizer(negative_z);
  const Vec2 p = normalizer.normalize(K0, point0);
  const Vec2 q = normalizer.normalize(K1, point1);
  // Finite inputs do not guarantee a finite quotient or product, so the normalised points are
  // tested again before they reach the solver.
  if (!finite(p) || !finite(q)) return write_point(detail::undefined_point(error), result);
  write_point(detail::triangulate_normalized(p, q, R0, t0, R1, t1, error), result);
}

// Takes directions, so there is no calibration and no negative_z. The error is a sum of squared
// angles, not a length as in the overload above, and the two cannot be compared directly.
void triangulate(const double* direction0, const double* direction1, double* result,
                 const double* R0, const double* t0, const double* R1, const double* t1,
                 double* error) {
  Vec3 d0, d1;
  Vec2 a0, a1;
  // The tests run left to right and stop at the first failure, so d0, d1, a0 and a1 may be unset
  // inside this branch; they are read only after all four tests have passed.
  if (!detail::pose_finite(R0, t0) || !detail::pose_finite(R1, t1) ||
      !detail::prepare_direction(direction0, &d0, &a0) ||
      !detail::prepare_direction(direction1, &d1, &a1))
    return write_point(detail::undefined_point(error), result);
  write_point(detail::triangulate_bearings(d0, d1, a0, a1, R0, t0, R1, t1, error), result);
}

// The arrays are packed view after view: view 2 has its point at points + 4, its matrices at K +
// 18 and R + 18, and its translation at t + 6. One bad view rejects the whole track; it is not
// skipped.
void triangulate_n(int k, const double* points, double* result, const double* K, const double* R,
                   const double* t, double* error, bool negative_z) {
  if (!usable_view_count(k)) return write_point(detail::undefined_point(error), result);
  // All views are checked before the buffer is made, so input with a value that is not finite
  // costs no allocation.
  for (int i = 0; i < k; i++)
    if (!detail::pinhole_view_finite(points + 2 * i, K + 9 * i, R + 9 * i, t + 3 * i))
      return write_point(detail::undefined_point(error), result);
  detail::Scratch<Vec2, kInlineViews> observations(k);
  const detail::ImagePointNormalizer normalizer(negative_z);
  bool usable = true;
  for (int i = 0; i < k; i++) {
    observations[i] = normalizer.normalize(K + 9 * i, points + 2 * i);
    // Once false, the flag stays false, whatever later views give.
    usable = usable && finite(observations[i]);
  }
  if (!usable) return write_point(detail::undefined_point(error), result);
  write_point(detail::triangulate_n_normalized(k, observations.data(), R, t, error), result);
}

void triangulate_n(int k, const double* directions, double* result, const double* R,
                   const double* t, double* error) {
  if (!usable_view_count(k)) return write_point(detail::undefined_point(error), result);
  for (int i = 0; i < k; i++)
    if (!detail::direction_view_finite(directions + 3 * i, R + 9 * i, t + 3 * i))
      return write_point(detail::undefined_point(error), result);
  detail::Scratch<Vec3, kInlineViews> d(k);
  detail::Scratch<Vec2, kInlineViews> angles(k);
  // Both buffers are filled by the same index, which keeps directions and angle pairs in step with
  // the poses. A failure leaves the later entries unfilled, but returns before they are read.
  for (int i = 0; i < k; i++)
    if (!detail::prepare_direction(directions + 3 * i, &d[i], &angles[i]))
      return write_point(detail::undefined_point(error), result);
  write_point(detail::triangulate_n_bearings(k, d.data(), angles.data(), R, t, error), result);
}

}  // namespace Zelkon
