// Zelkon demonstration: runs each family on a synthetic scene with known ground truth and
// prints one row per method (family, method, error against the truth, time per call).
// Exits non-zero when an error exceeds its bound.
#include <zelkon/zelkon.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

struct Row {
  const char* family;
  const char* method;
  double error;
  double bound;
  double micros;
};

double time_per_call_us(const std::function<void()>& call, int repeats) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeats; i++) call();
  const auto stop = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::micro>(stop - start).count() / repeats;
}

double max_abs_diff(const double* a, const double* b, int n) {
  double m = 0;
  for (int i = 0; i < n; i++) m = std::fmax(m, std::fabs(a[i] - b[i]));
  return m;
}

Row rotation_round_trip_opk() {
  const double omega = 0.3, phi = -0.4, kappa = 1.2;
  double R[3][3], o[2], p[2], k[2];
  auto call = [&] {
    Zelkon::EulerAngleOPK2Matrix(R, omega, phi, kappa);
    Zelkon::Matrix2EulerAngleOPK(R, o, p, k);
  };
  call();
  const double truth[3] = {omega, phi, kappa}, got[3] = {o[0], p[0], k[0]};
  return {"rotation", "OPK angles -> matrix -> angles", max_abs_diff(truth, got, 3), 1e-12,
          time_per_call_us(call, 100000)};
}

Row rotation_round_trip_quaternion() {
  double R[3][3], q[4], back[9];
  Zelkon::EulerAnglePOK2Matrix(R, 0.7, -1.1, 2.5);
  auto call = [&] {
    Zelkon::Matrix2Quat(&R[0][0], q);
    Zelkon::Quat2Matrix(q, back);
  };
  call();
  return {"rotation", "matrix -> quaternion -> matrix", max_abs_diff(&R[0][0], back, 9), 1e-12,
          time_per_call_us(call, 100000)};
}

}  // namespace

int main() {
  const Row rows[] = {rotation_round_trip_opk(), rotation_round_trip_quaternion()};
  std::printf("%-12s %-36s %12s %12s %14s\n", "family", "method", "error", "bound",
              "time/call us");
  bool ok = true;
  for (const Row& r : rows) {
    const bool pass = r.error <= r.bound;
    ok = ok && pass;
    std::printf("%-12s %-36s %12.3g %12.3g %14.3f%s\n", r.family, r.method, r.error, r.bound,
                r.micros, pass ? "" : "  ABOVE BOUND");
  }
  return ok ? 0 : 1;
}
