// Rotation vectors both ways: Zelkon's rotation_from_rvec / rvec_from_rotation next to
// OpenCV's cv::Rodrigues (calib3d), on the same pool of 1024 random rotations (angles spread
// over (0, pi)). Time per conversion.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "zelkon/rotation_vector.h"

#ifdef ZELKON_HAVE_OPENCV_CALIB3D
#include <opencv2/calib3d.hpp>
#endif

namespace {

// Times both conversion directions by stepping through one pool of inputs, which is built once, on
// the first call to pool() and ahead of the timed loop. The matrices come from Zelkon's own
// conversion, so the inverse benchmarks of both libraries read the same values.
struct Pool {
  std::vector<double> rvecs, matrices;  // 3 and 9 doubles each
};

const Pool& pool() {
  static const Pool p = [] {
    Pool out;
    std::mt19937_64 rng(27);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> angle(0.0, M_PI);
    for (int i = 0; i < 1024; i++) {
      double r[3] = {normal(rng), normal(rng), normal(rng)};
      const double n = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]), a = angle(rng);
      // Scaling by a / n makes the vector's length equal the drawn angle: (0, 3, 4) with angle 1
      // becomes (0, 0.6, 0.8).
      for (double& x : r) x *= a / n;
      double R[3][3];
      Zelkon::rotation_from_rvec(r, R);
      out.rvecs.insert(out.rvecs.end(), r, r + 3);
      out.matrices.insert(out.matrices.end(), &R[0][0], &R[0][0] + 9);
    }
    return out;
  }();
  return p;
}

void RotationFromRvec_Zelkon(benchmark::State& state) {
  const Pool& p = pool();
  std::size_t i = 0;
  double R[3][3];
  for (auto _ : state) {
    // The mask wraps the index without a division and relies on the pool size being a power of
    // two: 1024 & 1023 is 0. Changing the size means changing every mask.
    Zelkon::rotation_from_rvec(&p.rvecs[3 * (i++ & 1023)], R);
    benchmark::DoNotOptimize(R);
  }
}
BENCHMARK(RotationFromRvec_Zelkon);

void RvecFromRotation_Zelkon(benchmark::State& state) {
  const Pool& p = pool();
  std::size_t i = 0;
  double r[3];
  for (auto _ : state) {
    // Views nine consecutive doubles as three rows of three, matching the row-major order in which
    // the pool was filled.
    Zelkon::rvec_from_rotation(reinterpret_cast<const double(*)[3]>(&p.matrices[9 * (i++ & 1023)]), r);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(RvecFromRotation_Zelkon);

#ifdef ZELKON_HAVE_OPENCV_CALIB3D
void RotationFromRvec_OpenCV(benchmark::State& state) {
  const Pool& p = pool();
  std::size_t i = 0;
  cv::Matx33d R;
  for (auto _ : state) {
    const double* r = &p.rvecs[3 * (i++ & 1023)];
    cv::Rodrigues(cv::Vec3d(r[0], r[1], r[2]), R);
    benchmark::DoNotOptimize(R);
  }
}
BENCHMARK(RotationFromRvec_OpenCV);

void RvecFromRotation_OpenCV(benchmark::State& state) {
  const Pool& p = pool();
  std::size_t i = 0;
  cv::Vec3d r;
  for (auto _ : state) {
    cv::Rodrigues(cv::Matx33d(&p.matrices[9 * (i++ & 1023)]), r);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(RvecFromRotation_OpenCV);
#endif

}  // namespace
