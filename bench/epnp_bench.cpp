// compute_pose of the EPnP estimators next to OpenCV solvePnP (EPNP, SQPNP) and OpenGV epnp,
// on the same data at n = 6, 10, 100 and 1000. Names read as <family>/<implementation>/<n>, so
// EPnP/Zelkon/100 over EPnP/OpenCV_EPNP/100 is the ratio of Zelkon's time to the peer's.
//
// EPnP/*: pinhole data (640x480, f = 800, points in [-2,2] x [-2,2] x [4,8] in the camera frame,
// 1 px noise). Zelkon times compute_pose on a filled object; EPnP/Zelkon_fill also counts
// reset_correspondences and add_correspondence, like the peers that take their input per call;
// EPnP/Zelkon_pano is ZPanoEPnP on the unit rays of the same pixels, OpenGV's input.
// PlanarPnP/*: a planar target seen from one side, 1 px noise, next to OpenCV's solvers.
// PanoEPnP/*: unit bearings all around the camera with 1 px-equivalent angular noise, for
// ZPanoEPnP and OpenGV epnp.
#include <benchmark/benchmark.h>
#include <opencv2/core/core_c.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <vector>

#include "scene.h"
#include "zelkon/epnp.h"
#include "zelkon/pano_epnp.h"

#ifdef ZELKON_HAVE_OPENCV_CALIB3D
#include <opencv2/calib3d.hpp>
#endif
#ifdef ZELKON_HAVE_EIGEN
#include <Eigen/Dense>
#endif
#ifdef ZELKON_HAVE_OPENGV
#include <opengv/absolute_pose/CentralAbsoluteAdapter.hpp>
#include <opengv/absolute_pose/methods.hpp>
#endif

namespace {

using zbench::Vec3d;

// One data set per n and kind, built once with a fixed seed and shared by every implementation.
struct BenchData {
  zbench::Pose pose;  // the true pose
  zbench::PinholeCamera cam;
  std::vector<Vec3d> world;
  std::vector<zbench::Pixel> pixels;  // pinhole data only
  std::vector<Vec3d> bearings;        // unit bearings (of the pixels for pinhole data)
};

// The data set of n, built once by make(n) and kept for every later call.
template <class Make>
const BenchData& cached(std::map<int, BenchData>& cache, int n, Make make) {
  auto it = cache.find(n);
  if (it == cache.end()) it = cache.emplace(n, make(n)).first;
  return it->second;
}

// The scene seen through the pinhole camera, 1 px noise on each pixel.
BenchData pixel_data(zbench::Rng& rng, const zbench::Scene& scene) {
  BenchData d;
  d.pose = scene.pose;
  d.world = scene.world;
  for (const Vec3d& Pc : scene.camera) {
    const zbench::Pixel px = zbench::add_pixel_noise(rng, zbench::project(d.cam, Pc), 1.0);
    d.pixels.push_back(px);
    d.bearings.push_back(zbench::normalized(zbench::pixel_to_ray(d.cam, px)));
  }
  return d;
}

const BenchData& pinhole_data(int n) {
  static std::map<int, BenchData> cache;
  return cached(cache, n, [](int m) {
    zbench::Rng rng(20261222u + static_cast<unsigned>(m));
    const zbench::Scene scene = zbench::box_scene(rng, m);
    return pixel_data(rng, scene);
  });
}

const BenchData& panoramic_data(int n) {
  static std::map<int, BenchData> cache;
  return cached(cache, n, [](int m) {
    zbench::Rng rng(20261223u + static_cast<unsigned>(m));
    const zbench::Scene scene = zbench::sphere_scene(rng, m);
    BenchData d;
    d.pose = scene.pose;
    d.world = scene.world;
    for (const Vec3d& Pc : scene.camera)
      d.bearings.push_back(zbench::add_angular_noise(rng, Pc, 1.0 / 800));
    return d;
  });
}

// A planar target (world plane Z = 0) seen from its +Z side, 1 px noise.
const BenchData& planar_data(int n) {
  static std::map<int, BenchData> cache;
  return cached(cache, n, [](int m) {
    zbench::Rng rng(20261224u + static_cast<unsigned>(m));
    const zbench::Scene scene = zbench::planar_scene(rng, m, +1);
    return pixel_data(rng, scene);
  });
}

// The rotation error (degrees) of the last timed estimate, shown next to the time so that a fast
// but wrong path cannot pass unnoticed.
void report_error(benchmark::State& state, const BenchData& d, const double R[3][3]) {
  state.counters["rot_err_deg"] = zbench::rotation_error_deg(R, d.pose.R);
}

void fill(Zelkon::Epnp& epnp, const BenchData& d) {
  epnp.reset_correspondences();
  for (std::size_t i = 0; i < d.world.size(); i++)
    epnp.add_correspondence(d.world[i].x, d.world[i].y, d.world[i].z, d.pixels[i].u, d.pixels[i].v);
}

// Times compute_pose of an estimator already filled with d's correspondences.
template <class Estimator>
void time_compute_pose(benchmark::State& state, const BenchData& d, Estimator& epnp) {
  double R[3][3], t[3];
  for (auto _ : state) {
    benchmark::DoNotOptimize(epnp.compute_pose(R, t));
    benchmark::ClobberMemory();
  }
  report_error(state, d, R);
}

void zelkon_pinhole(benchmark::State& state, const BenchData& d) {
  Zelkon::Epnp epnp;
  epnp.set_internal_parameters(d.cam.uc, d.cam.vc, d.cam.fu, d.cam.fv);
  epnp.set_maximum_number_of_correspondences(static_cast<int>(d.world.size()));
  fill(epnp, d);
  time_compute_pose(state, d, epnp);
}

void EPnP_Zelkon(benchmark::State& state) {
  zelkon_pinhole(state, pinhole_data(static_cast<int>(state.range(0))));
}
void PlanarPnP_Zelkon(benchmark::State& state) {
  zelkon_pinhole(state, planar_data(static_cast<int>(state.range(0))));
}

void EPnP_Zelkon_fill(benchmark::State& state) {
  const BenchData& d = pinhole_data(static_cast<int>(state.range(0)));
  Zelkon::Epnp epnp;
  epnp.set_internal_parameters(d.cam.uc, d.cam.vc, d.cam.fu, d.cam.fv);
  epnp.set_maximum_number_of_correspondences(static_cast<int>(d.world.size()));
  double R[3][3], t[3];
  for (auto _ : state) {
    fill(epnp, d);
    benchmark::DoNotOptimize(epnp.compute_pose(R, t));
    benchmark::ClobberMemory();
  }
  report_error(state, d, R);
}

void zelkon_pano(benchmark::State& state, const BenchData& d) {
  Zelkon::ZPanoEPnP epnp;
  epnp.set_maximum_number_of_correspondences(static_cast<int>(d.world.size()));
  for (std::size_t i = 0; i < d.world.size(); i++)
    epnp.add_correspondence(d.world[i].x, d.world[i].y, d.world[i].z, d.bearings[i].x, d.bearings[i].y,
                            d.bearings[i].z);
  time_compute_pose(state, d, epnp);
}
void PanoEPnP_Zelkon(benchmark::State& state) {
  zelkon_pano(state, panoramic_data(static_cast<int>(state.range(0))));
}
// ZPanoEPnP on the rays of the pinhole data: the input OpenGV epnp gets in EPnP/OpenGV_epnp.
void EPnP_Zelkon_pano(benchmark::State& state) {
  zelkon_pano(state, pinhole_data(static_cast<int>(state.range(0))));
}

#ifdef ZELKON_HAVE_OPENCV_CALIB3D
void opencv_solve_pnp(benchmark::State& state, const BenchData& d, int flags) {
  std::vector<cv::Point3d> object;
  std::vector<cv::Point2d> image;
  for (std::size_t i = 0; i < d.world.size(); i++) {
    object.emplace_back(d.world[i].x, d.world[i].y, d.world[i].z);
    image.emplace_back(d.pixels[i].u, d.pixels[i].v);
  }
  const cv::Matx33d K(d.cam.fu, 0, d.cam.uc, 0, d.cam.fv, d.cam.vc, 0, 0, 1);
  cv::Mat rvec, tvec;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cv::solvePnP(object, image, K, cv::noArray(), rvec, tvec, false, flags));
    benchmark::ClobberMemory();
  }
  const double r[3] = {rvec.at<double>(0), rvec.at<double>(1), rvec.at<double>(2)};
  double R[3][3];
  zbench::rotation_vector_to_matrix(r, R);
  report_error(state, d, R);
}
template <int Flags>
void EPnP_OpenCV(benchmark::State& state) {
  opencv_solve_pnp(state, pinhole_data(static_cast<int>(state.range(0))), Flags);
}
template <int Flags>
void PlanarPnP_OpenCV(benchmark::State& state) {
  opencv_solve_pnp(state, planar_data(static_cast<int>(state.range(0))), Flags);
}
#endif

#ifdef ZELKON_HAVE_OPENGV
void opengv_epnp(benchmark::State& state, const BenchData& d) {
  opengv::bearingVectors_t bearings;
  opengv::points_t points;
  for (std::size_t i = 0; i < d.world.size(); i++) {
    bearings.emplace_back(d.bearings[i].x, d.bearings[i].y, d.bearings[i].z);
    points.emplace_back(d.world[i].x, d.world[i].y, d.world[i].z);
  }
  const opengv::absolute_pose::CentralAbsoluteAdapter adapter(bearings, points);
  opengv::transformation_t T;
  for (auto _ : state) {
    T = opengv::absolute_pose::epnp(adapter);
    benchmark::DoNotOptimize(T.data());
    benchmark::ClobberMemory();
  }
  double R[3][3];  // OpenGV gives the camera-to-world rotation
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) R[i][j] = T(j, i);
  report_error(state, d, R);
}
void EPnP_OpenGV_epnp(benchmark::State& state) {
  opengv_epnp(state, pinhole_data(static_cast<int>(state.range(0))));
}
void PanoEPnP_OpenGV_epnp(benchmark::State& state) {
  opengv_epnp(state, panoramic_data(static_cast<int>(state.range(0))));
}
#endif

// ---- fixed-size steps ----------------------------------------------------------------------
// The decompositions that every compute_pose runs whatever n is, timed alone on the matrices of
// the n = 100 pinhole data: they set the floor of the time at small n.

// M^T M of the pinhole measurement rows, with the control points on the principal axes of the
// world points (centroid plus one standard deviation along each axis).
struct StepMatrices {
  double MtM[144];
  double scatter[9];
  double L[6 * 4];
  double rho[6];
  StepMatrices() {
    const BenchData& d = pinhole_data(100);
    const int n = static_cast<int>(d.world.size());
    double c[3] = {0, 0, 0};
    for (const Vec3d& X : d.world) {
      c[0] += X.x / n;
      c[1] += X.y / n;
      c[2] += X.z / n;
    }
    for (double& x : scatter) x = 0;
    for (const Vec3d& X : d.world) {
      const double p[3] = {X.x - c[0], X.y - c[1], X.z - c[2]};
      for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) scatter[3 * i + j] += p[i] * p[j];
    }
    double S[9], D[3], Ut[9];
    std::copy(scatter, scatter + 9, S);
    CvMat s = cvMat(3, 3, CV_64F, S), dm = cvMat(3, 1, CV_64F, D), um = cvMat(3, 3, CV_64F, Ut);
    cvSVD(&s, &dm, &um, nullptr, CV_SVD_MODIFY_A | CV_SVD_U_T);
    // Barycentric weights: coordinates along the principal axes, scaled by the deviations.
    for (double& x : MtM) x = 0;
    for (int i = 0; i < n; i++) {
      const double p[3] = {d.world[i].x - c[0], d.world[i].y - c[1], d.world[i].z - c[2]};
      double a[4];
      a[0] = 1;
      for (int k = 0; k < 3; k++) {
        a[k + 1] = (Ut[3 * k] * p[0] + Ut[3 * k + 1] * p[1] + Ut[3 * k + 2] * p[2]) / std::sqrt(D[k] / n);
        a[0] -= a[k + 1];
      }
      double rows[2][12];
      for (int j = 0; j < 4; j++) {
        rows[0][3 * j] = a[j] * d.cam.fu;
        rows[0][3 * j + 1] = 0;
        rows[0][3 * j + 2] = a[j] * (d.cam.uc - d.pixels[i].u);
        rows[1][3 * j] = 0;
        rows[1][3 * j + 1] = a[j] * d.cam.fv;
        rows[1][3 * j + 2] = a[j] * (d.cam.vc - d.pixels[i].v);
      }
      for (const auto& r : rows)
        for (int j = 0; j < 12; j++)
          for (int k = 0; k < 12; k++) MtM[12 * j + k] += r[j] * r[k];
    }
    for (int i = 0; i < 24; i++) L[i] = std::cos(0.7 * i) + (i % 5 == 0 ? 2.0 : 0.0);
    for (int i = 0; i < 6; i++) rho[i] = 1.0 + 0.1 * i;
  }
};

const StepMatrices& step_matrices() {
  static const StepMatrices m;
  return m;
}

// The 12 x 12 decomposition of M^T M, as compute_pose calls it.
void EPnPStep_cvSVD_12x12(benchmark::State& state) {
  const StepMatrices& m = step_matrices();
  double A[144], D[12], Ut[144];
  for (auto _ : state) {
    std::copy(m.MtM, m.MtM + 144, A);
    CvMat a = cvMat(12, 12, CV_64F, A), dm = cvMat(12, 1, CV_64F, D), um = cvMat(12, 12, CV_64F, Ut);
    cvSVD(&a, &dm, &um, nullptr, CV_SVD_MODIFY_A | CV_SVD_U_T);
    benchmark::DoNotOptimize(Ut);
    benchmark::ClobberMemory();
  }
}

// The symmetric eigen-decomposition of the same matrix through OpenCV core's C interface. M^T M
// is symmetric positive semi-definite, so its eigenvectors (rows, by decreasing eigenvalue) are
// the singular vectors that cvSVD gives, up to sign.
void EPnPStep_cvEigenVV_12x12(benchmark::State& state) {
  const StepMatrices& m = step_matrices();
  double A[144], D[12], Ut[144];
  for (auto _ : state) {
    std::copy(m.MtM, m.MtM + 144, A);
    CvMat a = cvMat(12, 12, CV_64F, A), dm = cvMat(12, 1, CV_64F, D), um = cvMat(12, 12, CV_64F, Ut);
    cvEigenVV(&a, &um, &dm, DBL_EPSILON, -1, -1);
    benchmark::DoNotOptimize(Ut);
    benchmark::ClobberMemory();
  }
}

// One 3 x 3 decomposition (control points, and each candidate's absolute orientation).
void EPnPStep_cvSVD_3x3(benchmark::State& state) {
  const StepMatrices& m = step_matrices();
  double A[9], D[3], U[9], V[9];
  for (auto _ : state) {
    std::copy(m.scatter, m.scatter + 9, A);
    CvMat a = cvMat(3, 3, CV_64F, A), dm = cvMat(3, 1, CV_64F, D), um = cvMat(3, 3, CV_64F, U),
          vm = cvMat(3, 3, CV_64F, V);
    cvSVD(&a, &dm, &um, &vm, CV_SVD_MODIFY_A);
    benchmark::DoNotOptimize(U);
    benchmark::ClobberMemory();
  }
}

// One initial-betas least-squares solve (6 x 4, by SVD).
void EPnPStep_cvSolve_6x4(benchmark::State& state) {
  const StepMatrices& m = step_matrices();
  double L[24], rho[6], b[4];
  std::copy(m.L, m.L + 24, L);
  std::copy(m.rho, m.rho + 6, rho);
  for (auto _ : state) {
    CvMat l = cvMat(6, 4, CV_64F, L), r = cvMat(6, 1, CV_64F, rho), x = cvMat(4, 1, CV_64F, b);
    cvSolve(&l, &r, &x, CV_SVD);
    benchmark::DoNotOptimize(b);
    benchmark::ClobberMemory();
  }
}

#ifdef ZELKON_HAVE_EIGEN
// For comparison: a symmetric eigen-decomposition of the same M^T M (its eigenvectors are the
// singular vectors that compute_pose needs).
void EPnPStep_Eigen_selfadjoint_12x12(benchmark::State& state) {
  const Eigen::Matrix<double, 12, 12> A =
      Eigen::Map<const Eigen::Matrix<double, 12, 12, Eigen::RowMajor>>(step_matrices().MtM);
  for (auto _ : state) {
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 12, 12>> solver(A);
    benchmark::DoNotOptimize(solver.eigenvectors().data());
    benchmark::ClobberMemory();
  }
}
#endif

BENCHMARK(EPnPStep_cvSVD_12x12)->Name("EPnPStep/cvSVD_12x12")->Unit(benchmark::kMicrosecond);
BENCHMARK(EPnPStep_cvEigenVV_12x12)->Name("EPnPStep/cvEigenVV_12x12")->Unit(benchmark::kMicrosecond);
BENCHMARK(EPnPStep_cvSVD_3x3)->Name("EPnPStep/cvSVD_3x3")->Unit(benchmark::kMicrosecond);
BENCHMARK(EPnPStep_cvSolve_6x4)->Name("EPnPStep/cvSolve_6x4")->Unit(benchmark::kMicrosecond);
#ifdef ZELKON_HAVE_EIGEN
BENCHMARK(EPnPStep_Eigen_selfadjoint_12x12)
    ->Name("EPnPStep/Eigen_selfadjoint_12x12")
    ->Unit(benchmark::kMicrosecond);
#endif

// With --benchmark_repetitions, "min" is the least disturbed repetition on a busy machine.
void sizes(benchmark::internal::Benchmark* b) {
  for (int n : {6, 10, 100, 1000}) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
  b->ComputeStatistics("min",
                       [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

BENCHMARK(EPnP_Zelkon)->Name("EPnP/Zelkon")->Apply(sizes);
BENCHMARK(EPnP_Zelkon_fill)->Name("EPnP/Zelkon_fill")->Apply(sizes);
BENCHMARK(EPnP_Zelkon_pano)->Name("EPnP/Zelkon_pano")->Apply(sizes);
#ifdef ZELKON_HAVE_OPENCV_CALIB3D
BENCHMARK_TEMPLATE(EPnP_OpenCV, cv::SOLVEPNP_EPNP)->Name("EPnP/OpenCV_EPNP")->Apply(sizes);
BENCHMARK_TEMPLATE(EPnP_OpenCV, cv::SOLVEPNP_SQPNP)->Name("EPnP/OpenCV_SQPNP")->Apply(sizes);
#endif
#ifdef ZELKON_HAVE_OPENGV
BENCHMARK(EPnP_OpenGV_epnp)->Name("EPnP/OpenGV_epnp")->Apply(sizes);
#endif
BENCHMARK(PanoEPnP_Zelkon)->Name("PanoEPnP/Zelkon")->Apply(sizes);
#ifdef ZELKON_HAVE_OPENGV
BENCHMARK(PanoEPnP_OpenGV_epnp)->Name("PanoEPnP/OpenGV_epnp")->Apply(sizes);
#endif
// Planar targets take the three-control-point form in Zelkon; OpenCV's planar-specific solver
// (IPPE) and its iterative one are the natural peers there.
BENCHMARK(PlanarPnP_Zelkon)->Name("PlanarPnP/Zelkon")->Apply(sizes);
#ifdef ZELKON_HAVE_OPENCV_CALIB3D
BENCHMARK_TEMPLATE(PlanarPnP_OpenCV, cv::SOLVEPNP_EPNP)->Name("PlanarPnP/OpenCV_EPNP")->Apply(sizes);
BENCHMARK_TEMPLATE(PlanarPnP_OpenCV, cv::SOLVEPNP_ITERATIVE)
    ->Name("PlanarPnP/OpenCV_ITERATIVE")
    ->Apply(sizes);
BENCHMARK_TEMPLATE(PlanarPnP_OpenCV, cv::SOLVEPNP_SQPNP)->Name("PlanarPnP/OpenCV_SQPNP")->Apply(sizes);
BENCHMARK_TEMPLATE(PlanarPnP_OpenCV, cv::SOLVEPNP_IPPE)->Name("PlanarPnP/OpenCV_IPPE")->Apply(sizes);
#endif

}  // namespace
