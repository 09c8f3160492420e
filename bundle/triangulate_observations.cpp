// triangulate_observations: each point from all of its observations (zelkon/triangulate_observations.h).
#include "zelkon/triangulate_observations.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "bundle/problem_check.h"
#include "geometry/camera_adapter.h"
#include "triangulation/linear_system.h"
#include "triangulation/parallel.h"
#include "triangulation/refinement.h"
#include "triangulation/track.h"

namespace Zelkon {
namespace detail {

namespace {

// One usable observation of the point being computed, in the point's frame (centred on its
// first camera's centre C0): x_cam = R (X - C0) + t.
struct Ray {
  const CameraAdapter* camera;
  // Points into the problem's pose, so the poses must stay in place while the ray is in use.
  const double* R;  // 9, row-major
  double t[3];      // R C0 + t of the image
  double centre[3];  // the image's centre in the point's frame
  double uv[2];
  double bearing[3];
};

// x = R X + t.
inline void to_camera(const Ray& ray, const double* X, double* x) {
  const double* R = ray.R;
  for (int r = 0; r < 3; r++)
    x[r] = R[3 * r] * X[0] + R[3 * r + 1] * X[1] + R[3 * r + 2] * X[2] + ray.t[r];
}

// The pixel residual rows of the refinement: (u' - u, v' - v) and d / dX = (du'/dx) R.
struct PixelRows {
  const Ray* rays;
  bool operator()(int i, const double* X, double* r, double (*J)[3]) const {
    const Ray& ray = rays[i];
    double x[3], pixel[2], P[2][3];
    to_camera(ray, X, x);
    if (!ray.camera->project(x, pixel, P)) return false;
    r[0] = pixel[0] - ray.uv[0];
    r[1] = pixel[1] - ray.uv[1];
    const double* R = ray.R;
    for (int j = 0; j < 3; j++) {
      J[0][j] = P[0][0] * R[j] + P[0][1] * R[3 + j] + P[0][2] * R[6 + j];
      J[1][j] = P[1][0] * R[j] + P[1][1] * R[3 + j] + P[1][2] * R[6 + j];
    }
    // One test for eight values: a NaN or an infinity in any of them makes the sum non-finite, and
    // the row is refused.
    return std::isfinite(r[0] + r[1] + J[0][0] + J[0][1] + J[0][2] + J[1][0] + J[1][1] + J[1][2]);
  }
};

// Whether two of the rays from the camera centres to X span at least min_angle (radians,
// below pi / 2): |a x b| >= tan(min_angle) (a . b) or a . b <= 0.
bool wide_enough(int k, const Ray* rays, const double* X, double tan_min) {
  // A min_angle of 0 gives tan_min = 0 and turns the test off, so even a single ray passes.
  if (!(tan_min > 0.0)) return true;
  for (int i = 0; i < k; i++) {
    double a[3];
    for (int j = 0; j < 3; j++) a[j] = X[j] - rays[i].centre[j];
    for (int m = i + 1; m < k; m++) {
      double b[3];
      for (int j = 0; j < 3; j++) b[j] = X[j] - rays[m].centre[j];
      const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
      const double c0 = a[1] * b[2] - a[2] * b[1], c1 = a[2] * b[0] - a[0] * b[2],
                   c2 = a[0] * b[1] - a[1] * b[0];
      const double cross = std::sqrt(c0 * c0 + c1 * c1 + c2 * c2);
      // Both sides carry the factor |a| |b|, so nothing is normalised. With a = (0, 0, 10) and b =
      // (1, 0, 10), cross is 10 and dot 100: the pair passes for tan_min up to 0.1.
      if (dot <= 0.0 || cross >= tan_min * dot) return true;
    }
  }
  return false;
}

// What solve_point hands back. X may be filled in for a point that is then rejected, so the flag
// decides whether it may be used.
struct PointOutcome {
  TriangulationFlag flag;
  double error;
  double X[3];  // world coordinates, when computed
};

// The point from its k usable rays (k >= 1), in the frame centred on c0.
PointOutcome solve_point(int k, int min_observations, Ray* rays, const double* c0,
                         const TriangulateObservationsOptions& o, double tan_min) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  PointOutcome out{TriangulationFlag::TooFewObservations, nan, {nan, nan, nan}};
  // k counts usable rays only, so a point with enough observations in the problem can still fall
  // short here.
  if (k < min_observations) return out;
  LinearLeastSquares system;
  for (int i = 0; i < k; i++)
    system.add_view(vec3_make(rays[i].bearing[0], rays[i].bearing[1], rays[i].bearing[2]),
                    rays[i].R, rays[i].t);
  double X[3];
  system.solve(X);
  // SmallAngle is the provisional verdict: the two early returns that leave it unchanged are a
  // non-finite linear solution and rays that are too narrow.
  out.flag = TriangulationFlag::SmallAngle;
  if (!std::isfinite(X[0] + X[1] + X[2])) return out;
  const PixelRows rows{rays};
  if (o.refine) refine_point(k, rows, X, kTrackTolerance);
  // X itself stays relative to c0, because the checks below use ray.t and ray.centre, which are in
  // that frame. Only the copy in out.X is moved to world coordinates.
  for (int j = 0; j < 3; j++) out.X[j] = X[j] + c0[j];
  double sum = 0.0, largest = 0.0;
  bool imaged = true;
  for (int i = 0; i < k && imaged; i++) {
    double x[3], pixel[2];
    to_camera(rays[i], X, x);
    imaged = rays[i].camera->project(x, pixel, nullptr);
    const double du = pixel[0] - rays[i].uv[0], dv = pixel[1] - rays[i].uv[1];
    const double e = du * du + dv * dv;
    sum += e;
    largest = e > largest ? e : largest;
  }
  // Tested before the angle and the pixel error, so this flag wins over both, and error stays NaN.
  if (!imaged) {
    out.flag = TriangulationFlag::BehindCamera;
    return out;
  }
  // The reported error is an rms over the rays, but acceptance goes by the worst ray. Two rays
  // with residuals (3, 4) and (0, 0) give error 3.54 and largest 25; with max_error 4 the point is
  // LargeError, since 25 > 16.
  out.error = std::sqrt(sum / k);
  if (!wide_enough(k, rays, X, tan_min)) return out;  // SmallAngle
  // Compares squares; an error beyond double's range (a pixel near 1e300) is no pass either,
  // whatever max_error.
  out.flag = std::isfinite(out.error) && largest <= o.max_error * o.max_error
                 ? TriangulationFlag::Ok
                 : TriangulationFlag::LargeError;
  return out;
}

// Returns the first complaint, or null when the options are usable. The range tests are negated so
// that a NaN is refused too.
const char* check_triangulation_options(const TriangulateObservationsOptions& o) {
  if (o.threads < 0) return "threads must not be negative";
  if (!(o.min_angle >= 0.0 && o.min_angle < 1.5707963267948966))
    return "min_angle must lie in [0, pi / 2) radians";
  if (!(o.max_error > 0.0)) return "max_error must be positive (pixels)";
  if (o.min_observations < 2) return "min_observations must be at least 2";
  return nullptr;
}

TriangulateObservationsResult refused(const char* why) {
  TriangulateObservationsResult r;
  r.message = why;
  return r;
}

}  // namespace

}  // namespace detail

// Groups the observations by point, then solves the points independently in parallel blocks. Only
// points flagged Ok are overwritten in the problem; the others keep their old coordinates.
TriangulateObservationsResult triangulate_observations(BundleProblem& problem,
                                                       const TriangulateObservationsOptions& o) {
  using namespace detail;
  // Both checks come before any other work: the code below uses the problem's point, image and
  // camera indices without testing them.
  if (const char* why = check_problem(problem, false)) return refused(why);
  if (const char* why = check_triangulation_options(o)) return refused(why);
  const std::size_t n = problem.points.size() / 3;

  // Observations grouped by point (in their order within a point).
  std::vector<int> start(n + 1, 0), order(problem.observations.size());
  // A counting sort. Observations of points 2, 0, 2 among three points give the counts {0, 1, 0,
  // 2}, the running sums {0, 1, 1, 3} and the order {1, 0, 2}; point i owns order[start[i]] up to,
  // but not including, order[start[i + 1]].
  for (const BundleObservation& ob : problem.observations) start[ob.point + 1]++;
  int longest = 0;
  for (std::size_t i = 0; i < n; i++) {
    // Must read the count before the next line turns it into a running sum.
    longest = start[i + 1] > longest ? start[i + 1] : longest;
    start[i + 1] += start[i];
  }
  {
    // The write positions advance in a copy, since start is still needed as the range limits.
    std::vector<int> fill(start.begin(), start.end() - 1);
    for (std::size_t m = 0; m < problem.observations.size(); m++)
      order[fill[problem.observations[m].point]++] = static_cast<int>(m);
  }
  // Rays keep pointers into this vector, so it is completed before the work starts and must not
  // grow afterwards.
  std::vector<CameraAdapter> adapters;
  adapters.reserve(problem.cameras.size());
  for (const CameraModel& c : problem.cameras) adapters.emplace_back(c);
  std::vector<double> centres(3 * problem.poses.size());
  for (std::size_t i = 0; i < problem.poses.size(); i++) {
    const CameraPose& p = problem.poses[i];
    for (int j = 0; j < 3; j++)
      centres[3 * i + j] = -(p.R[0][j] * p.t[0] + p.R[1][j] * p.t[1] + p.R[2][j] * p.t[2]);
  }

  TriangulateObservationsResult result;
  // These defaults are what a point without any usable observation ends up with, as the loop skips
  // it.
  result.flags.assign(n, TriangulationFlag::TooFewObservations);
  result.errors.assign(n, std::numeric_limits<double>::quiet_NaN());
  const std::size_t block = 64;
  // Rounded up: 130 points make 3 blocks, the last one with 2 points.
  const std::size_t blocks = n / block + (n % block != 0);
  int threads = thread_count(o.threads);
  // More workers than blocks would only cost buffers. With no points one worker remains.
  if (static_cast<std::size_t>(threads) > blocks) threads = blocks == 0 ? 1 : static_cast<int>(blocks);
  // One buffer of the longest track per worker, taken before the work starts.
  const std::size_t stride = static_cast<std::size_t>(longest > 0 ? longest : 1);
  std::vector<Ray> buffers(stride * static_cast<std::size_t>(threads));
  std::vector<int> unusable(static_cast<std::size_t>(threads), 0);
  const double tan_min = std::tan(o.min_angle);
  double* points = problem.points.data();

  // Blocks run concurrently without locks. This relies on each point lying in one block and on w
  // being below threads and not shared by two blocks running at once, as w selects the ray buffer
  // and the counter.
  result.threads = run_blocks(n, block, threads, [&](std::size_t begin, std::size_t end, int w) {
    Ray* rays = buffers.data() + stride * static_cast<std::size_t>(w);
    for (std::size_t i = begin; i < end; i++) {
      int k = 0;
      const double* c0 = nullptr;
      for (int s = start[i]; s < start[i + 1]; s++) {
        const BundleObservation& ob = problem.observations[order[s]];
        // An unusable observation leaves k as it is, so the next one reuses this slot.
        Ray& ray = rays[k];
        const CameraPose& pose = problem.poses[ob.image];
        ray.camera = &adapters[problem.image_camera[ob.image]];
        ray.uv[0] = ob.u;
        ray.uv[1] = ob.v;
        if (!ray.camera->bearing(ray.uv, ray.bearing)) {
          unusable[w]++;
          continue;
        }
        const double* c = &centres[3 * ob.image];
        // The first usable image sets the origin. Its own ray.t is then zero up to rounding, and
        // coordinates stay small even when the scene lies far from the world origin.
        if (!c0) c0 = c;
        ray.R = &pose.R[0][0];
        for (int r = 0; r < 3; r++)
          ray.t[r] = pose.R[r][0] * c0[0] + pose.R[r][1] * c0[1] + pose.R[r][2] * c0[2] + pose.t[r];
        for (int j = 0; j < 3; j++) ray.centre[j] = c[j] - c0[j];
        k++;
      }
      if (k == 0) continue;  // TooFewObservations
      const PointOutcome out = solve_point(k, o.min_observations, rays, c0, o, tan_min);
      result.flags[i] = out.flag;
      result.errors[i] = out.error;
      if (out.flag == TriangulationFlag::Ok)
        for (int j = 0; j < 3; j++) points[3 * i + j] = out.X[j];
    }
  });

  // Each worker counted in its own slot; the slots are added up only after the blocks are done.
  for (int u : unusable) result.unusable_observations += u;
  for (TriangulationFlag f : result.flags) {
    switch (f) {
      case TriangulationFlag::Ok: result.ok++; break;
      case TriangulationFlag::TooFewObservations: result.too_few_observations++; break;
      case TriangulationFlag::SmallAngle: result.small_angle++; break;
      case TriangulationFlag::BehindCamera: result.behind_camera++; break;
      case TriangulationFlag::LargeError: result.large_error++; break;
    }
  }
  // Success means that the input was accepted and processed, even if no point came out Ok.
  result.success = true;
  return result;
}

}  // namespace Zelkon
