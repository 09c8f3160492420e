// Many tracks in one call: the input checked once, then each track triangulated as the
// single-track call does it (or, through camera models, as triangulation/model_camera.h
// describes), in blocks shared among the requested threads.
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "triangulation/many_view.h"
#include "triangulation/model_camera.h"
#include "triangulation/observations.h"
#include "triangulation/parallel.h"
#include "triangulation/track.h"
#include "zelkon/triangulation_batch.h"

namespace Zelkon {

namespace {

TriangulationBatchResult refused(const char* message) {
  TriangulationBatchResult r;
  r.message = message;
  return r;
}

bool is_rotation(const double* R) {
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      const double d = R[3 * i] * R[3 * j] + R[3 * i + 1] * R[3 * j + 1] + R[3 * i + 2] * R[3 * j + 2];
      if (!(std::fabs(d - (i == j ? 1.0 : 0.0)) <= 1e-6)) return false;
    }
  const double det = R[0] * (R[4] * R[8] - R[5] * R[7]) - R[1] * (R[3] * R[8] - R[5] * R[6]) +
                     R[2] * (R[3] * R[7] - R[4] * R[6]);
  return det > 0;
}

// The checks of the counts; nullptr when they are accepted. per_track is the number of
// doubles per observation (2 or 3).
const char* check_counts(std::size_t n, int k, int threads, int per_track) {
  if (k < 2) return "k must be at least 2: one view defines no point";
  if (k > detail::kMaxTriangulationViews)
    return "k is larger than the triangulations accept (268435454)";
  if (threads < 0) return "threads must be 0 (one per core) or positive";
  if (n > SIZE_MAX / (static_cast<std::size_t>(per_track) * static_cast<std::size_t>(k)))
    return "n * k observations overflow the address space";
  return nullptr;
}

// The checks of the arrays and the views shared by both forms (n > 0); nullptr when they are
// accepted.
const char* check_views(int k, const double* observations, const double* R, const double* t,
                        const double* points) {
  if (!observations || !points) return "observations and points must not be null";
  if (!R || !t) return "R and t must not be null";
  for (int i = 0; i < k; i++) {
    if (!detail::pose_finite(R + 9 * i, t + 3 * i)) return "R and t must be finite in every view";
    if (!is_rotation(R + 9 * i)) return "R must be a rotation in every view";
  }
  if (detail::views_share_centre(k, detail::ContiguousPoses{R, t}))
    return "every view has the same centre: the tracks' points are not defined";
  return nullptr;
}

TriangulationBatchResult empty_batch() {
  TriangulationBatchResult r;
  r.success = true;
  r.threads = 1;
  return r;
}

std::size_t block_size(std::size_t n, int threads) {
  // Blocks small enough to share well among the threads, large enough to cost nothing.
  std::size_t b = n / (8 * static_cast<std::size_t>(threads));
  if (b < 64) b = 64;
  if (b > 4096) b = 4096;
  return b;
}

void write_undefined(double* X, double* error) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  X[0] = X[1] = X[2] = nan;
  if (error) *error = nan;
}

// Writes a track's point and error; whether the point is finite.
bool write_track(Vec3 p, double e, double* X, double* error) {
  X[0] = p.x, X[1] = p.y, X[2] = p.z;
  if (error) *error = e;
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// The work of one call: the number of workers and the blocks they share.
struct Plan {
  std::size_t block;
  int workers;
};

// Each worker's buffer of k observations starts this many elements after the previous
// worker's: k and at least 128 bytes more, so that no two workers write to one cache line.
std::size_t buffer_stride(int k) { return static_cast<std::size_t>(k) + 8; }

Plan plan(std::size_t n, int threads) {
  const int wanted = detail::thread_count(threads);
  const std::size_t block = block_size(n, wanted);
  const std::size_t blocks = n / block + (n % block != 0);
  return {block, static_cast<int>(blocks < static_cast<std::size_t>(wanted) ? (blocks ? blocks : 1)
                                                                             : wanted)};
}

// Runs track(i, worker, &point, &error) over every track, which returns whether the track's
// observations were usable; writes each point and error (undefined for an unusable track)
// and counts the finite points.
template <class Track>
TriangulationBatchResult run(std::size_t n, const Plan& p, double* points, double* errors,
                             const Track& track) {
  std::vector<std::size_t> finite(static_cast<std::size_t>(p.workers), 0);
  TriangulationBatchResult r;
  r.threads = detail::run_blocks(n, p.block, p.workers,
                                 [&](std::size_t begin, std::size_t end, int worker) {
                                   std::size_t count = 0;
                                   for (std::size_t i = begin; i < end; i++) {
                                     double* X = points + 3 * i;
                                     double* error = errors ? errors + i : nullptr;
                                     Vec3 point;
                                     double e;
                                     if (track(i, worker, &point, &e))
                                       count += write_track(point, e, X, error);
                                     else
                                       write_undefined(X, error);
                                   }
                                   finite[worker] += count;
                                 });
  for (std::size_t c : finite) r.finite += c;
  r.success = true;
  return r;
}

}  // namespace

TriangulationBatchResult triangulate_batch(std::size_t n, int k, const double* pixels,
                                           const double* K, const double* R, const double* t,
                                           double* points, double* errors,
                                           const TriangulationBatchOptions& options) {
  if (const char* why = check_counts(n, k, options.threads, 2)) return refused(why);
  if (n == 0) return empty_batch();
  if (const char* why = check_views(k, pixels, R, t, points)) return refused(why);
  if (!K) return refused("K must not be null");
  for (int i = 0; i < k; i++) {
    if (!detail::all_finite(K + 9 * i, 9)) return refused("K must be finite in every view");
    if (!detail::is_calibration_matrix(K + 9 * i))
      return refused("K must be upper triangular with a non-zero diagonal in every view");
  }
  const detail::ContiguousPoses poses{R, t};
  const Plan p = plan(n, options.threads);
  // One buffer of k observations per worker, taken here so that no worker allocates.
  std::vector<Vec2> buffers(buffer_stride(k) * p.workers);
  return run(n, p, points, errors, [&](std::size_t i, int worker, Vec3* X, double* error) {
    Vec2* observations = buffers.data() + buffer_stride(k) * worker;
    const double* uv = pixels + 2 * static_cast<std::size_t>(k) * i;
    for (int j = 0; j < k; j++) {
      const double* pixel = uv + 2 * j;
      if (!std::isfinite(pixel[0]) || !std::isfinite(pixel[1])) return false;
      observations[j] = detail::PinholeCamera{K + 9 * j}.ray(pixel);
      if (!std::isfinite(observations[j].x) || !std::isfinite(observations[j].y)) return false;
    }
    double sum;
    *X = detail::solve_normalized_track(k, observations, poses, &sum);
    *error = detail::many_view_pinhole_error(sum, k);
    return true;
  });
}

TriangulationBatchResult triangulate_batch(std::size_t n, int k, const double* pixels,
                                           const CameraModel* cameras, const double* R,
                                           const double* t, double* points, double* errors,
                                           const TriangulationBatchOptions& options) {
  if (const char* why = check_counts(n, k, options.threads, 2)) return refused(why);
  if (n == 0) return empty_batch();
  if (const char* why = check_views(k, pixels, R, t, points)) return refused(why);
  if (!cameras) return refused("cameras must not be null");
  for (int i = 0; i < k; i++)
    if (!cameras[i].valid()) return refused(cameras[i].error());
  // PINHOLE views with one focal length keep the K form's objective, whose minimum is the
  // pixel objective's (and the K form's point to the bit).
  bool one_pinhole_focal = true;
  for (int i = 0; i < k && one_pinhole_focal; i++)
    one_pinhole_focal = cameras[i].type() == CameraModelType::Pinhole &&
                        cameras[i].params()[0] == cameras[0].params()[0] &&
                        cameras[i].params()[1] == cameras[0].params()[0];
  std::vector<detail::ModelCamera> views(static_cast<std::size_t>(k));
  for (int i = 0; i < k; i++) views[i] = detail::ModelCamera(&cameras[i], !one_pinhole_focal);
  const detail::ContiguousPoses poses{R, t};
  const Plan p = plan(n, options.threads);
  std::vector<detail::ModelObservation> buffers(buffer_stride(k) * p.workers);
  return run(n, p, points, errors, [&](std::size_t i, int worker, Vec3* X, double* error) {
    detail::ModelObservation* observations = buffers.data() + buffer_stride(k) * worker;
    const double* uv = pixels + 2 * static_cast<std::size_t>(k) * i;
    for (int j = 0; j < k; j++)
      if (!views[j].ray(uv + 2 * j, &observations[j])) return false;
    double sum;
    *X = detail::solve_model_track(k, views.data(), observations, poses, &sum);
    *error = detail::many_view_pinhole_error(sum, k);
    return true;
  });
}

TriangulationBatchResult triangulate_batch_directions(std::size_t n, int k,
                                                      const double* directions, const double* R,
                                                      const double* t, double* points,
                                                      double* errors,
                                                      const TriangulationBatchOptions& options) {
  if (const char* why = check_counts(n, k, options.threads, 3)) return refused(why);
  if (n == 0) return empty_batch();
  if (const char* why = check_views(k, directions, R, t, points)) return refused(why);
  const detail::ContiguousPoses poses{R, t};
  const Plan p = plan(n, options.threads);
  std::vector<Vec3> ray_buffers(buffer_stride(k) * p.workers);
  std::vector<detail::TangentFrame> frame_buffers(buffer_stride(k) * p.workers);
  return run(n, p, points, errors, [&](std::size_t i, int worker, Vec3* X, double* error) {
    Vec3* rays = ray_buffers.data() + buffer_stride(k) * worker;
    detail::TangentFrame* frames = frame_buffers.data() + buffer_stride(k) * worker;
    const double* d = directions + 3 * static_cast<std::size_t>(k) * i;
    for (int j = 0; j < k; j++) {
      Vec2 unused;  // the angle pair of the single-track forms
      if (!detail::prepare_direction(d + 3 * j, &rays[j], &unused)) return false;
      const double scaled[3] = {rays[j].x, rays[j].y, rays[j].z};
      if (!detail::tangent_frame(scaled, &frames[j])) return false;
    }
    // The linear estimate of the single-track forms, refined on the tangent rows.
    double sum;
    *X = detail::solve_track(
        k, poses, [&](int v) { return rays[v]; },
        [&](int v, const double* x, double* r, double(*J)[3]) {
          return detail::tangent_row(frames[v], poses.rotation(v), poses.translation(v), x, r, J);
        },
        &sum);
    *error = std::sqrt(sum / k);
    return true;
  });
}

}  // namespace Zelkon
