// ZAbsOrien: a failed estimation (sizes differ, a non-finite coordinate) returns false and
// changes nothing; a successful one gives a unit quaternion, a proper rotation and finite
// values; noise-free pairs target = s R source + t of a well-spread set give s, R and t back.
// Any coordinates (NaN, infinity, huge, denormal, duplicates, n = 0 or 1): no crash.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "numeric/matrix.h"
#include "zelkon/abs_orien.h"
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
  if (!dgesvd_driver(n, 3, A.data(), U.data(), S.data(), VT.data()) || S[0] <= 0) return 0.0;
  *extent = std::sqrt((S[0] * S[0] + S[1] * S[1] + S[2] * S[2]) / n);
  return S[1] / S[0];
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
  for (int i = 0; i < std::max(n, m); i++) {
    double X[3];
    if (i > 0 && in.byte() % 8 == 0) {
      const Point3<float>& p = from[in.in_range(0, i - 1)];
      X[0] = p.x(), X[1] = p.y(), X[2] = p.z();
    } else {
      for (double& x : X) x = special ? in.any_double() : in.uniform(-10, 10);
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
  matrix_product_transpose(3, 3, 3, 3, &orient.rotation[0][0], &orient.rotation[0][0], RRt);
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
