// ZAbsOrien: a failed estimation (sizes differ, a non-finite coordinate) returns false and
// changes nothing; a successful one gives a unit quaternion, a proper rotation and finite
// values; noise-free pairs target = s R source + t of a well-spread set give s, R and t back.
// Any coordinates (NaN, infinity, huge, denormal, duplicates, n = 0 or 1): no crash.
// absolute_orientation on the same pairs in double precision: refusals carry their message and
// the identity; a success is a proper rotation with its unit quaternion and finite values, and
// noise-free pairs of a well-spread set give s, R and t back to double-precision rounding.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "numeric/matrix.h"
#include "zelkon/abs_orien.h"
#include "zelkon/absolute_orientation.h"
#include "zelkon/point_set.h"

using namespace Zelkon;
using namespace Zelkon::fuzz;

namespace {

struct Results {
  double scale, rotation[9], translation[3], quaternion[4], rms;
  explicit Results(const ZAbsOrien& o)
      : scale(o.scale), translation{}, quaternion{}, rms(o.rms) {
    std::memcpy(rotation, o.rotation, sizeof(rotation));
    std::memcpy(translation, o.translation, sizeof(translation));
    std::memcpy(quaternion, o.quaternion, sizeof(quaternion));
  }
  bool operator==(const Results& r) const { return std::memcmp(this, &r, sizeof(r)) == 0; }
};

// Ratio of the second to the first singular value of the centred set: near 0 when the
// points are nearly collinear or coincident, which leaves the rotation undetermined.
// extent receives the set's root mean square distance from its centroid.
double spread(const std::vector<Point3<float>>& pts, double* extent) {
  *extent = 0.0;
  const int n = static_cast<int>(pts.size());
  if (n < 3) return 0.0;
  double c[3] = {0, 0, 0};
  for (const auto& p : pts) {
    c[0] += p.x() / double(n), c[1] += p.y() / double(n), c[2] += p.z() / double(n);
  }
  std::vector<double> A(3 * n);
  for (int i = 0; i < n; i++) {
    A[3 * i] = pts[i].x() - c[0], A[3 * i + 1] = pts[i].y() - c[1], A[3 * i + 2] = pts[i].z() - c[2];
  }
  std::vector<double> U(n * n), S(3), VT(9);
  if (!detail::dgesvd_driver(n, 3, A.data(), U.data(), S.data(), VT.data()) || S[0] <= 0)
    return 0.0;
  *extent = std::sqrt((S[0] * S[0] + S[1] * S[1] + S[2] * S[2]) / n);
  return S[1] / S[0];
}

bool proper_rotation(const double* Q) {
  double RRt[9];
  detail::matrix_product_transpose(3, 3, 3, 3, Q, Q, RRt);
  for (int i = 0; i < 9; i++)
    if (!(std::fabs(RRt[i] - (i % 4 == 0)) <= 1e-12)) return false;
  const double det = Q[0] * (Q[4] * Q[8] - Q[5] * Q[7]) - Q[1] * (Q[3] * Q[8] - Q[5] * Q[6]) +
                     Q[2] * (Q[3] * Q[7] - Q[4] * Q[6]);
  return std::fabs(det - 1.0) <= 1e-12;
}

void check_double_precision(int n, const std::vector<double>& from, const std::vector<double>& to,
                            bool with_scale, bool special, double s, const double R[9],
                            const double t[3]) {
  const AbsoluteOrientationResult r = absolute_orientation(n, from.data(), to.data(), with_scale);
  FUZZ_CHECK(r.message != nullptr, "null message");
  bool finite = true;
  for (int i = 0; i < 3 * n; i++) finite = finite && std::isfinite(from[i]) && std::isfinite(to[i]);
  if (!r.success) {
    FUZZ_CHECK(r.message[0] != 0, "refused without a message");
    FUZZ_CHECK(r.scale == 1.0 && r.t[0] == 0 && r.R[0][0] == 1 && r.quaternion[0] == 1 && std::isnan(r.rms),
               "a refusal (%s) without the identity", r.message);
    if (n >= (with_scale ? 3 : 2) && !finite)
      FUZZ_CHECK(std::strcmp(r.message, "non-finite coordinate") == 0, "non-finite input refused as '%s'",
                 r.message);
    return;
  }
  FUZZ_CHECK(finite && n >= (with_scale ? 3 : 2), "success on %s", finite ? "too few pairs" : "non-finite input");
  FUZZ_CHECK(r.message[0] == 0, "success with message '%s'", r.message);
  FUZZ_CHECK(proper_rotation(&r.R[0][0]), "R is not a rotation");
  double qn = 0;
  for (double q : r.quaternion) qn += q * q;
  FUZZ_CHECK(std::fabs(qn - 1) <= 1e-12 && r.quaternion[0] >= 0, "quaternion |q|^2 = %.17g, w = %g", qn,
             r.quaternion[0]);
  FUZZ_CHECK(std::isfinite(r.scale) && r.scale >= 0 && all_finite(r.t, 3) && std::isfinite(r.rms) && r.rms >= 0,
             "non-finite result");
  if (!with_scale) FUZZ_CHECK(r.scale == 1.0, "scale %.17g without scale estimation", r.scale);
  if (special || n < 3) return;
  // Noise-free pairs of a well-spread set: the transform to double-precision rounding.
  std::vector<Point3<float>> pts;
  for (int i = 0; i < n; i++) pts.emplace_back(float(from[3 * i]), float(from[3 * i + 1]), float(from[3 * i + 2]));
  double extent = 0.0;
  const double sp = spread(pts, &extent);
  if (sp < 0.05) return;
  // Rounding of the coordinates relative to the size of each set.
  double max_from = 0.0, max_to = 0.0;
  for (int i = 0; i < 3 * n; i++) {
    max_from = std::fmax(max_from, std::fabs(from[i]));
    max_to = std::fmax(max_to, std::fabs(to[i]));
  }
  const double rounding = 1.2e-16 * (max_from / extent + max_to / (s * extent));
  // The gap of Horn's matrix goes with the square of the spread ratio.
  const double rtol = (1e-13 + 50 * rounding) / (sp * sp);
  for (int i = 0; i < 9; i++)
    FUZZ_CHECK(std::fabs((&r.R[0][0])[i] - R[i]) <= rtol, "R[%d] = %.17g, expected %.17g (n %d, s %g, spread %g)", i, (&r.R[0][0])[i], R[i], n, s, sp);
  if (with_scale) FUZZ_CHECK(std::fabs(r.scale - s) <= rtol * s, "scale %.17g, expected %.17g", r.scale, s);
  for (int i = 0; i < 3; i++)
    FUZZ_CHECK(std::fabs(r.t[i] - t[i]) <= rtol * (100 + 10 * s), "t[%d] = %.17g, expected %.17g", i, r.t[i], t[i]);
  FUZZ_CHECK(r.rms <= 1e-12 * (100 + 10 * s), "rms %.3g of noise-free pairs", r.rms);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const bool special = in.byte() % 4 == 0;
  const bool with_scale = in.flag();
  const bool centred_flags = in.flag();
  const int n = in.in_range(0, 50);
  const int m = in.byte() % 16 == 0 ? in.in_range(0, 50) : n;

  double R[9], t[3];
  random_rotation(in, R);
  const double s = with_scale ? std::fabs(in.scaled(-2, 2)) : 1.0;
  for (double& c : t) c = in.uniform(-100, 100);
  std::vector<Point3<float>> from, to;
  std::vector<double> fromD, toD;  // the same pairs in double precision
  for (int i = 0; i < std::max(n, m); i++) {
    double X[3];
    if (i > 0 && in.byte() % 8 == 0) {
      const int k = in.in_range(0, i - 1);
      for (int j = 0; j < 3; j++) X[j] = fromD[3 * k + j];
    } else {
      for (double& x : X) x = special ? in.any_double() : in.uniform(-10, 10);
    }
    for (int j = 0; j < 3; j++) {
      fromD.push_back(X[j]);
      double Yd = t[j];
      for (int k = 0; k < 3; k++) Yd += s * R[3 * j + k] * X[k];
      toD.push_back(Yd);
    }
    from.emplace_back(float(X[0]), float(X[1]), float(X[2]));
    double Y[3];
    for (int r = 0; r < 3; r++) {
      Y[r] = t[r];
      for (int k = 0; k < 3; k++) Y[r] += s * R[3 * r + k] * double((&from.back().x())[k]);
    }
    to.emplace_back(float(Y[0]), float(Y[1]), float(Y[2]));
  }
  from.resize(n);
  to.resize(m);
  check_double_precision(std::min(n, m), fromD, toD, with_scale, special, s, R, t);
  bool finite = true;
  for (const auto* set : {&from, &to})
    for (const auto& p : *set)
      finite &= std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z());

  ZAbsOrien orient(with_scale);
  // A first estimation sets every member to something other than the initial values.
  if (in.flag()) {
    const std::vector<Point3<float>> a = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const std::vector<Point3<float>> b = {{1, 1, 1}, {1, 3, 1}, {-1, 1, 1}, {1, 1, 3}};
    FUZZ_CHECK(orient.DoAbsOrien(ZPointSet(a, false), ZPointSet(b, false)), "setup failed");
  }
  const Results before(orient);
  ZPointSet first(centred_flags), second(centred_flags);
  if (centred_flags) {
    first = ZPointSet(from, true);
    second = ZPointSet(to, true);
  } else {
    first = ZPointSet(from, false);
    second = ZPointSet(to, false);
  }
  const bool ok = orient.DoAbsOrien(first, second);
  std::ostringstream dump;
  orient.Dump(dump);

  if (n != m || !finite) {
    FUZZ_CHECK(!ok, "DoAbsOrien succeeded on %s", n != m ? "sets of different sizes" : "non-finite points");
    FUZZ_CHECK(Results(orient) == before, "a failed DoAbsOrien changed the results");
    return 0;
  }
  if (!ok) {
    FUZZ_CHECK(Results(orient) == before, "a failed DoAbsOrien changed the results");
    return 0;
  }
  double qn = 0.0;
  for (double q : orient.quaternion) qn += q * q;
  FUZZ_CHECK(std::fabs(qn - 1.0) <= 1e-12, "|q|^2 = %.17g", qn);
  double RRt[9];
  detail::matrix_product_transpose(3, 3, 3, 3, &orient.rotation[0][0], &orient.rotation[0][0], RRt);
  for (int i = 0; i < 9; i++)
    FUZZ_CHECK(std::fabs(RRt[i] - (i % 4 == 0)) <= 1e-12, "rotation is not orthonormal");
  const double* Q = &orient.rotation[0][0];
  const double det = Q[0] * (Q[4] * Q[8] - Q[5] * Q[7]) - Q[1] * (Q[3] * Q[8] - Q[5] * Q[6]) +
                     Q[2] * (Q[3] * Q[7] - Q[4] * Q[6]);
  FUZZ_CHECK(std::fabs(det - 1.0) <= 1e-12, "det R = %.17g", det);
  if (!with_scale) FUZZ_CHECK(orient.scale == 1.0, "scale %.17g without scale estimation", orient.scale);
  if (special) return 0;
  FUZZ_CHECK(std::isfinite(orient.scale) && all_finite(orient.translation, 3), "non-finite result");

  // Noise-free pairs of a well-spread set, up to the single-precision rounding of the
  // coordinates relative to the size of each set.
  double extent = 0.0;
  const double sp = spread(from, &extent);
  if (sp < 0.05 || n < 3 || centred_flags) return 0;
  double max_from = 0.0, max_to = 0.0;
  for (int i = 0; i < n; i++) {
    max_from = std::fmax(max_from, std::fmax(std::fabs(from[i].x()), std::fmax(std::fabs(from[i].y()), std::fabs(from[i].z()))));
    max_to = std::fmax(max_to, std::fmax(std::fabs(to[i].x()), std::fmax(std::fabs(to[i].y()), std::fabs(to[i].z()))));
  }
  const double rounding = 6e-8 * (max_from / extent + max_to / (s * extent));
  const double rtol = 1e-9 + 50 * rounding / sp;
  for (int i = 0; i < 9; i++)
    FUZZ_CHECK(std::fabs(Q[i] - R[i]) <= rtol, "R[%d] = %.9g, expected %.9g (n %d, spread %g)", i,
               Q[i], R[i], n, sp);
  if (with_scale)
    FUZZ_CHECK(std::fabs(orient.scale - s) <= rtol * s, "scale %.9g, expected %.9g", orient.scale, s);
  for (int i = 0; i < 3; i++)
    FUZZ_CHECK(std::fabs(orient.translation[i] - t[i]) <= rtol * (max_to + s * max_from),
               "t[%d] = %.9g, expected %.9g", i, orient.translation[i], t[i]);
  return 0;
}
