// triangulate (pinhole and directions), triangulate_n (both forms) and the batch calls. Any
// NaN or infinity among the values read gives NaN result and error; so do a zero direction
// and views that all share one centre; k < 2 gives NaN without reading (null arrays);
// noise-free observations from views that see the point at a fair angle give the point back
// with a small error. The batch gives each track triangulate_n's bits, or refuses views that
// are not finite, not rotations or calibration matrices, or share one centre. The batch
// through camera models (pinhole, radial-tangential, fisheye, any mixture): every copy of a
// track the same bits on any number of threads; PINHOLE models the K form's bits; noise-free
// pixels at a fair angle the point back; a pixel that is not finite or that its model cannot
// unproject a NaN track; a refusal only for an invalid model or views refused as above. Any
// values (huge, denormal, duplicate views, singular K, any model parameters): no crash.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "zelkon/camera_model.h"
#include "zelkon/triangulation.h"
#include "zelkon/triangulation_batch.h"

using namespace Zelkon;
using namespace Zelkon::fuzz;

namespace {

struct Views {
  int k = 0;
  std::vector<double> K, R, t, points, directions;  // 9, 9, 3, 2, 3 per view
  double X[3];
  bool special = false;
  bool overwritten = false;     // some values replaced by anything at all
  bool one_centre = false;      // every view's centre the same, bit for bit
  bool near_one_centre = false; // every view's centre within 1e-9 of view 0's
  bool zero_direction = false;  // some direction zero
  bool negative_z = false;
  bool finite = true;          // every value a call reads is finite
  double min_angle = 0.0;      // smallest angle between two views' rays to X (radians)
  double max_angle = 0.0;      // largest
};

using zelkon_scene::dot;

Views make_views(FuzzInput& in, int k) {
  Views v;
  v.k = k;
  v.special = in.byte() % 4 == 0;
  v.negative_z = in.flag();
  for (double& x : v.X) x = in.uniform(-5, 5);
  std::vector<double> centres;
  for (int i = 0; i < k; i++) {
    double R[9];
    random_rotation(in, R);
    // The camera sits at distance d from X and looks at it along its +z or -z axis.
    const double d = in.uniform(1, 30);
    const double sign = v.negative_z ? -1.0 : 1.0;
    double C[3];
    for (int j = 0; j < 3; j++) C[j] = v.X[j] - sign * d * R[6 + j];
    // Off the axis a little, so that X is not always at the image centre.
    for (double& c : C) c += in.uniform(-0.3, 0.3) * d;
    double t[3];
    for (int r = 0; r < 3; r++) t[r] = -dot(&R[3 * r], C);
    const double f = in.scaled(1, 3);
    const double K[9] = {f, in.uniform(-1, 1), in.uniform(-500, 500), 0, f * in.uniform(0.8, 1.2),
                         in.uniform(-500, 500), 0, 0, 1};
    double c[3], Kc[3];
    for (int r = 0; r < 3; r++) c[r] = dot(&R[3 * r], v.X) + t[r];
    for (int r = 0; r < 3; r++) Kc[r] = dot(&K[3 * r], c);
    const double w = v.negative_z ? -1.0 : 1.0;
    const double uv[2] = {w * Kc[0] / Kc[2], w * Kc[1] / Kc[2]};
    const double len = in.scaled(-2, 2);
    for (int j = 0; j < 9; j++) v.K.push_back(K[j]);
    for (int j = 0; j < 9; j++) v.R.push_back(R[j]);
    for (int j = 0; j < 3; j++) v.t.push_back(t[j]);
    for (int j = 0; j < 2; j++) v.points.push_back(uv[j]);
    for (int j = 0; j < 3; j++) v.directions.push_back(c[j] * std::fabs(len));
    for (int j = 0; j < 3; j++) centres.push_back(C[j]);
  }
  if (v.special) {
    // Overwrite a few values with anything at all.
    std::vector<double>* arrays[5] = {&v.K, &v.R, &v.t, &v.points, &v.directions};
    const int count = in.in_range(0, 6);
    for (int i = 0; i < count && k > 0; i++) {
      std::vector<double>& a = *arrays[in.in_range(0, 4)];
      a[in.in_range(0, static_cast<int>(a.size()) - 1)] = in.any_double();
      v.overwritten = true;
    }
    if (k > 0 && in.byte() % 4 == 0) {
      const int j = in.in_range(0, k - 1);
      v.directions[3 * j] = v.directions[3 * j + 1] = v.directions[3 * j + 2] = 0;
    }
    if (k > 1 && in.flag()) {
      // A duplicate of view 0.
      const int j = in.in_range(1, k - 1);
      std::memcpy(&v.K[9 * j], &v.K[0], 9 * sizeof(double));
      std::memcpy(&v.R[9 * j], &v.R[0], 9 * sizeof(double));
      std::memcpy(&v.t[3 * j], &v.t[0], 3 * sizeof(double));
      std::memcpy(&v.points[2 * j], &v.points[0], 2 * sizeof(double));
      std::memcpy(&v.directions[3 * j], &v.directions[0], 3 * sizeof(double));
      std::memcpy(&centres[3 * j], &centres[0], 3 * sizeof(double));
    }
  }
  for (int i = 0; i < k; i++)
    v.zero_direction = v.zero_direction || (v.directions[3 * i] == 0 &&
                                            v.directions[3 * i + 1] == 0 &&
                                            v.directions[3 * i + 2] == 0);
  // Inputs that run out give views alike; duplicates of view 0 too.
  v.one_centre = v.near_one_centre = k > 0;
  for (int i = 1; i < k; i++)
    for (int j = 0; j < 3; j++) {
      const double a = centres[3 * i + j], b = centres[j];
      v.one_centre = v.one_centre && a == b;
      v.near_one_centre = v.near_one_centre && std::fabs(a - b) <= 1e-9 * (1 + std::fabs(b));
    }
  v.min_angle = M_PI;
  for (int i = 0; i < k; i++)
    for (int j = i + 1; j < k; j++) {
      double a[3], b[3];
      for (int m = 0; m < 3; m++) a[m] = centres[3 * i + m] - v.X[m], b[m] = centres[3 * j + m] - v.X[m];
      const double c = dot(a, b) / std::sqrt(dot(a, a) * dot(b, b));
      const double angle = std::acos(std::fmax(-1.0, std::fmin(1.0, c)));
      v.min_angle = std::fmin(v.min_angle, angle);
      v.max_angle = std::fmax(v.max_angle, angle);
    }
  return v;
}

bool finite_all(const std::vector<double>& a) { return all_finite(a.data(), static_cast<int>(a.size())); }

// Noise-free views at a fair angle: the point comes back.
// error is null when the call was given no error output.
void check_result(const Views& v, const double* result, const double* error, const char* what,
                  bool pinhole) {
  const bool finite_in = finite_all(v.R) && finite_all(v.t) &&
                         (pinhole ? finite_all(v.K) && finite_all(v.points) : finite_all(v.directions));
  if (!finite_in) {
    FUZZ_CHECK(std::isnan(result[0]) && std::isnan(result[1]) && std::isnan(result[2]) &&
                   (!error || std::isnan(*error)),
               "%s: non-finite input gave result (%g, %g, %g)", what, result[0], result[1],
               result[2]);
    return;
  }
  const bool nan_out = std::isnan(result[0]) && std::isnan(result[1]) && std::isnan(result[2]) &&
                       (!error || std::isnan(*error));
  if (!pinhole && v.zero_direction)
    FUZZ_CHECK(nan_out, "%s: a zero direction gave result (%g, %g, %g)", what, result[0],
               result[1], result[2]);
  if (!v.overwritten && v.one_centre)
    FUZZ_CHECK(nan_out, "%s: views of one centre gave result (%g, %g, %g)", what, result[0],
               result[1], result[2]);
  // Rays at a fair angle: neither nearly parallel nor nearly opposite (views on either side
  // of the point on one line see it along one line too).
  if (v.special || v.min_angle < 0.1 || v.max_angle > M_PI - 0.1) return;
  const double scale = 1 + std::sqrt(dot(v.X, v.X));
  for (int j = 0; j < 3; j++)
    FUZZ_CHECK(std::fabs(result[j] - v.X[j]) <= 1e-6 * scale,
               "%s: result[%d] = %.17g, point %.17g (k %d, angle %g)", what, j, result[j],
               v.X[j], v.k, v.min_angle);
  if (error) FUZZ_CHECK(*error <= 1e-6, "%s: error %g on noise-free views", what, *error);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The batch of `copies` copies of the views' track, on 0 to 2 threads: triangulate_n's bits
// for every copy, or a refusal that the views explain.
void check_batch(FuzzInput& in, const Views& v, bool pinhole) {
  const int copies = in.in_range(1, 3);
  const int threads = in.in_range(0, 2);
  std::vector<double> obs;
  for (int c = 0; c < copies; c++) {
    const std::vector<double>& one = pinhole ? v.points : v.directions;
    obs.insert(obs.end(), one.begin(), one.end());
  }
  std::vector<double> points(3 * copies, -1), errors(copies, -1);
  TriangulationBatchOptions options;
  options.threads = threads;
  const TriangulationBatchResult r =
      pinhole ? triangulate_batch(copies, v.k, obs.data(), v.K.data(), v.R.data(), v.t.data(),
                                  points.data(), errors.data(), options)
              : triangulate_batch_directions(copies, v.k, obs.data(), v.R.data(), v.t.data(),
                                             points.data(), errors.data(), options);
  if (!r.success) {
    const bool views_finite = finite_all(v.R) && finite_all(v.t) && (!pinhole || finite_all(v.K));
    FUZZ_CHECK(v.k < 2 || v.overwritten || v.near_one_centre || !views_finite,
               "batch refused good views (k %d): %s", v.k, r.message);
    for (double p : points) FUZZ_CHECK(p == -1, "a refused batch wrote a point");
    return;
  }
  double X[3], e;
  if (pinhole) {
    triangulate_n(v.k, v.points.data(), X, v.K.data(), v.R.data(), v.t.data(), &e, false);
  } else {
    // The direction batch refines on its own residual (the angle across each observed
    // direction), so it is held to the truth rather than to triangulate_n's bits, and its
    // copies to one another.
    for (int j = 0; j < 3; j++) X[j] = points[j];
    e = errors[0];
    if (!v.special && v.min_angle >= 0.1 && v.max_angle <= M_PI - 0.1) {
      const double scale = 1 + std::sqrt(dot(v.X, v.X));
      for (int j = 0; j < 3; j++)
        FUZZ_CHECK(std::fabs(X[j] - v.X[j]) <= 1e-6 * scale,
                   "direction batch: point[%d] = %.17g, truth %.17g (k %d, angle %g)", j, X[j],
                   v.X[j], v.k, v.min_angle);
    }
  }
  for (int c = 0; c < copies; c++) {
    for (int j = 0; j < 3; j++)
      FUZZ_CHECK(same_bits(points[3 * c + j], X[j]), "batch copy %d: %.17g against %.17g", c,
                 points[3 * c + j], X[j]);
    FUZZ_CHECK(same_bits(errors[c], e), "batch copy %d error %.17g against %.17g", c, errors[c], e);
  }
}

bool all_nan_track(const double* X, double e) {
  return std::isnan(X[0]) && std::isnan(X[1]) && std::isnan(X[2]) && std::isnan(e);
}

// One camera model per view, with the view's principal point and focal lengths (made
// positive), of a type and with coefficients drawn from the input; in special views a
// parameter may be anything at all.
std::vector<CameraModel> make_cameras(FuzzInput& in, const Views& v, bool* any_overwritten) {
  std::vector<CameraModel> cameras;
  for (int i = 0; i < v.k; i++) {
    const double* K = &v.K[9 * i];
    double p[9] = {std::fabs(K[0]), std::fabs(K[4]), K[2], K[5], 0, 0, 0, 0, 0};
    const CameraModelType type = static_cast<CameraModelType>(in.byte() % 3);
    if (type == CameraModelType::OpenCV) {
      p[4] = in.uniform(-0.4, 0.4), p[5] = in.uniform(-0.2, 0.2);
      p[6] = in.uniform(-0.01, 0.01), p[7] = in.uniform(-0.01, 0.01), p[8] = in.uniform(-0.05, 0.05);
    } else if (type == CameraModelType::OpenCVFisheye) {
      for (int j = 4; j < 8; j++) p[j] = in.uniform(-0.05, 0.05);
    }
    if (v.special && in.byte() % 8 == 0) {
      p[in.in_range(0, CameraModel::parameter_count(type) - 1)] = in.any_double();
      *any_overwritten = true;
    }
    cameras.emplace_back(type, p);
  }
  return cameras;
}

// The batch through camera models: `copies` copies of the views' track imaged through the
// models, on 0 to 2 threads.
void check_camera_batch(FuzzInput& in, const Views& v) {
  bool camera_overwritten = false;
  const std::vector<CameraModel> cameras = make_cameras(in, v, &camera_overwritten);
  // PINHOLE views sharing one focal length (fx = fy) minimise the K form's objective; other
  // models, and PINHOLE with fx != fy or several focal lengths, minimise pixels instead.
  bool cameras_valid = true, one_pinhole_focal = true;
  for (const CameraModel& c : cameras) {
    cameras_valid = cameras_valid && c.valid();
    one_pinhole_focal = one_pinhole_focal && c.type() == CameraModelType::Pinhole &&
                        c.params()[0] == cameras[0].params()[0] &&
                        c.params()[1] == cameras[0].params()[0];
  }
  // The pixels of X through each model (NaN where it cannot image X).
  std::vector<double> uv(2 * v.k);
  bool imaged = true;
  for (int i = 0; i < v.k; i++) {
    double c[3];
    for (int r = 0; r < 3; r++) c[r] = dot(&v.R[9 * i + 3 * r], v.X) + v.t[3 * i + r];
    imaged = cameras[i].project(c, &uv[2 * i]) && imaged;
  }
  bool pixel_overwritten = false;
  if (v.special && v.k > 0 && in.flag()) {
    uv[in.in_range(0, 2 * v.k - 1)] = in.any_double();
    pixel_overwritten = true;
  }
  const bool pixels_finite = finite_all(uv);
  const int copies = in.in_range(1, 3);
  std::vector<double> obs;
  for (int c = 0; c < copies; c++) obs.insert(obs.end(), uv.begin(), uv.end());
  std::vector<double> points(3 * copies, -1), errors(copies, -1);
  TriangulationBatchOptions options;
  options.threads = in.in_range(0, 2);
  const TriangulationBatchResult r = triangulate_batch(
      copies, v.k, obs.data(), cameras.data(), v.R.data(), v.t.data(), points.data(),
      errors.data(), options);
  if (!r.success) {
    const bool views_finite = finite_all(v.R) && finite_all(v.t);
    FUZZ_CHECK(v.k < 2 || v.overwritten || v.near_one_centre || !views_finite || !cameras_valid,
               "camera batch refused good views (k %d): %s", v.k, r.message);
    for (double p : points) FUZZ_CHECK(p == -1, "a refused camera batch wrote a point");
    return;
  }
  FUZZ_CHECK(cameras_valid, "a batch with an invalid camera model was accepted");
  for (int c = 1; c < copies; c++) {
    for (int j = 0; j < 3; j++)
      FUZZ_CHECK(same_bits(points[3 * c + j], points[j]), "camera batch copy %d: %.17g against %.17g",
                 c, points[3 * c + j], points[j]);
    FUZZ_CHECK(same_bits(errors[c], errors[0]), "camera batch copy %d error", c);
  }
  if (!pixels_finite)
    FUZZ_CHECK(all_nan_track(points.data(), errors[0]), "a non-finite pixel gave (%g, %g, %g)",
               points[0], points[1], points[2]);
  if (one_pinhole_focal) {
    // The K form with each model's own K: the same bits.
    std::vector<double> K;
    for (const CameraModel& c : cameras) {
      const double* p = c.params();
      const double Ki[9] = {p[0], 0, p[2], 0, p[1], p[3], 0, 0, 1};
      K.insert(K.end(), Ki, Ki + 9);
    }
    double X[3] = {-1, -1, -1}, e = -1;
    const TriangulationBatchResult rk =
        triangulate_batch(1, v.k, uv.data(), K.data(), v.R.data(), v.t.data(), X, &e);
    FUZZ_CHECK(rk.success, "the K form refused what the pinhole models accepted: %s", rk.message);
    for (int j = 0; j < 3; j++)
      FUZZ_CHECK(same_bits(points[j], X[j]), "pinhole models %.17g, K form %.17g", points[j], X[j]);
    FUZZ_CHECK(same_bits(errors[0], e), "pinhole models error %.17g, K form %.17g", errors[0], e);
  }
  // Noise-free pixels of views at a fair angle: the point comes back.
  if (v.special || camera_overwritten || pixel_overwritten || !imaged || v.min_angle < 0.1 ||
      v.max_angle > M_PI - 0.1)
    return;
  const double scale = 1 + std::sqrt(dot(v.X, v.X));
  for (int j = 0; j < 3; j++)
    FUZZ_CHECK(std::fabs(points[j] - v.X[j]) <= 1e-6 * scale,
               "camera batch point[%d] = %.17g, truth %.17g (k %d, angle %g)", j, points[j],
               v.X[j], v.k, v.min_angle);
  FUZZ_CHECK(errors[0] <= 1e-6, "camera batch error %g on noise-free pixels", errors[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const int mode = in.byte() % 7;
  double result[3] = {-1, -1, -1}, error = -1;
  if (mode < 2) {
    const Views v = make_views(in, 2);
    const bool with_error = in.byte() % 8 != 0;
    if (mode == 0) {
      triangulate(&v.points[0], &v.points[2], result, &v.K[0], &v.R[0], &v.t[0], &v.K[9],
                  &v.R[9], &v.t[3], with_error ? &error : nullptr, v.negative_z);
    } else {
      triangulate(&v.directions[0], &v.directions[3], result, &v.R[0], &v.t[0], &v.R[9],
                  &v.t[3], with_error ? &error : nullptr);
    }
    check_result(v, result, with_error ? &error : nullptr, mode == 0 ? "triangulate pinhole" : "triangulate directions",
                 mode == 0);
    return 0;
  }
  const int k = in.in_range(0, 40);
  const Views v = make_views(in, k);
  if (mode >= 4) {
    // The batch takes cameras that look along +z.
    if (v.negative_z) return 0;
    if (mode == 6)
      check_camera_batch(in, v);
    else
      check_batch(in, v, mode == 4);
    return 0;
  }
  const bool null_arrays = k < 2 && in.flag();
  if (mode == 2) {
    triangulate_n(k, null_arrays ? nullptr : v.points.data(), result,
                  null_arrays ? nullptr : v.K.data(), null_arrays ? nullptr : v.R.data(),
                  null_arrays ? nullptr : v.t.data(), &error, v.negative_z);
  } else {
    triangulate_n(k, null_arrays ? nullptr : v.directions.data(), result,
                  null_arrays ? nullptr : v.R.data(), null_arrays ? nullptr : v.t.data(), &error);
  }
  if (k < 2) {
    FUZZ_CHECK(std::isnan(result[0]) && std::isnan(result[1]) && std::isnan(result[2]) &&
                   std::isnan(error),
               "k = %d gave a result", k);
    return 0;
  }
  check_result(v, result, &error, mode == 2 ? "triangulate_n pinhole" : "triangulate_n directions",
               mode == 2);
  return 0;
}
