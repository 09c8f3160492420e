// Two-view report: the minimal five-point solvers and the robust relative pose, Zelkon next to
// OpenCV (findEssentialMat with RANSAC and USAC_MAGSAC, then recoverPose) and OpenGV (Nister's
// and Stewenius' five-point methods, their RANSAC, then optimize_nonlinear), on the same data
// in the same run (scenes and settings: two_view_methods.h).
//
// 1. Five points, noise-free: the share of problems whose true pose is among those returned
//    (rotation and translation direction within 1e-6 and 1e-4 degrees; the peers that return
//    essential matrices are judged on the four motions of each) and the time per problem.
// 2. Relative pose, 1 px noise: per cell (n matches, outlier ratio) the success rate
//    (rotation within 1 degree, translation direction within 2), the median rotation and
//    translation-direction errors over all trials (a failure counts as 180 degrees) and the
//    time per run; the last column is no method: the Sampson refinement from the truth on the
//    true inliers (the ceiling). Then the same through a distorting lens (OPENCV model), where
//    OpenCV undistorts the pixels first.
// 3. Homographies and fundamental matrices beside OpenCV's findHomography and
//    findFundamentalMat (RANSAC and USAC_MAGSAC): the median error of the true inliers on
//    their noise-free positions.
//
// Usage: zelkon-report-two-view [--quick] [--trials T] [--only five|pinhole|lens|matrices]
//                               [--csv DIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "relative/essential.h"
#include "report_csv.h"
#include "two_view_methods.h"

using namespace two_view_bench;

namespace {

// Runs competing two-view solvers over identical generated data, times their calls and scores what
// they return against the known truth. Each section builds a list of named callables with one
// common signature, and a Report function loops over that list without knowing which library is
// behind an entry. main parses the options, then calls the Report functions for the selected
// sections, handing each a CSV table that receives the same figures as the console. Peer entries
// depend on the ZELKON_HAVE_ macros, so the set of methods varies with the build. The random
// generators start from fixed seeds, so only the timings should differ between repeated runs of
// one build.
struct FivePointMethod {
  std::string name;
  // Fills the candidate poses of one problem (bearings, 5 x 3 each).
  std::function<void(const double (*)[3], const double (*)[3], std::vector<Pose>*)> run;
};

// An essential matrix fixes the motion only up to two rotations and the sign of the translation,
// so all four combinations are appended and the scoring later picks the closest. The vector is not
// cleared here, which lets a caller collect the motions of several matrices. A matrix that
// essential_motions rejects adds nothing.
void PosesOfEssential(const Eigen::Matrix3d& E, std::vector<Pose>* out) {
  double e[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) e[i][j] = E(i, j);
  Zelkon::CameraPose m[4];
  if (!Zelkon::detail::essential_motions(e, m)) return;
  for (const Zelkon::CameraPose& p : m) out->push_back(FromZelkon(p));
}

std::vector<FivePointMethod> FivePointMethods() {
  std::vector<FivePointMethod> m;
  m.push_back({"Zelkon relative_pose_5pt",
               [](const double(*a)[3], const double(*b)[3], std::vector<Pose>* out) {
                 // The five-point equations have at most ten solutions, hence ten slots; only the
                 // first n are read.
                 Zelkon::CameraPose poses[10];
                 const int n = Zelkon::relative_pose_5pt(a, b, poses);
                 for (int i = 0; i < n; ++i) out->push_back(FromZelkon(poses[i]));
               }});
#ifdef ZELKON_HAVE_OPENGV
  // OpenGV's essential matrices map bearings of camera 2 to those of camera 1, E = [t12]x R12
  // with x1 = R12 x2 + t12: its transpose is this library's E for x2 = R x1 + t.
  m.push_back({"OpenGV fivept_stewenius",
               [](const double(*a)[3], const double(*b)[3], std::vector<Pose>* out) {
                 opengv::bearingVectors_t f1, f2;
                 for (int k = 0; k < 5; ++k) {
                   f1.push_back(Eigen::Vector3d(a[k][0], a[k][1], a[k][2]));
                   f2.push_back(Eigen::Vector3d(b[k][0], b[k][1], b[k][2]));
                 }
                 opengv::relative_pose::CentralRelativeAdapter adapter(f1, f2);
                 // The Stewenius solver returns complex matrices, so only the real part goes on.
                 // Both orientations are expanded, which gives up to eight candidates per matrix;
                 // the wrong orientation does no harm to the score, because only the candidate
                 // nearest the truth counts.
                 for (const auto& E : opengv::relative_pose::fivept_stewenius(adapter)) {
                   PosesOfEssential(E.real(), out);
                   PosesOfEssential(E.real().transpose(), out);
                 }
               }});
  m.push_back({"OpenGV fivept_nister",
               [](const double(*a)[3], const double(*b)[3], std::vector<Pose>* out) {
                 opengv::bearingVectors_t f1, f2;
                 for (int k = 0; k < 5; ++k) {
                   f1.push_back(Eigen::Vector3d(a[k][0], a[k][1], a[k][2]));
                   f2.push_back(Eigen::Vector3d(b[k][0], b[k][1], b[k][2]));
                 }
                 opengv::relative_pose::CentralRelativeAdapter adapter(f1, f2);
                 // These matrices are already real, so they are expanded directly, again in both
                 // orientations.
                 for (const auto& E : opengv::relative_pose::fivept_nister(adapter)) {
                   PosesOfEssential(E, out);
                   PosesOfEssential(E.transpose(), out);
                 }
               }});
#endif
#ifdef ZELKON_HAVE_OPENCV_CALIB3D
  m.push_back({"OpenCV findEssentialMat (5 points)",
               [](const double(*a)[3], const double(*b)[3], std::vector<Pose>* out) {
                 std::vector<cv::Point2d> x, y;
                 for (int k = 0; k < 5; ++k) {
                   // Dividing by the third component puts the bearing on the plane z = 1, which is
                   // what the identity camera matrix below expects. The RANSAC threshold of 1e-3
                   // is therefore in normalised units, not pixels. The third component must not be
                   // zero.
                   x.emplace_back(a[k][0] / a[k][2], a[k][1] / a[k][2]);
                   y.emplace_back(b[k][0] / b[k][2], b[k][1] / b[k][2]);
                 }
                 const cv::Mat E =
                     cv::findEssentialMat(x, y, cv::Mat::eye(3, 3, CV_64F), cv::RANSAC, 0.99, 1e-3);
                 // With exactly five points OpenCV may return several solutions stacked as 3x3
                 // blocks in one matrix with three columns. Twelve rows, for example, are read at
                 // s = 0, 3, 6 and 9, and an empty result has no rows and adds no pose.
                 for (int s = 0; s + 3 <= E.rows; s += 3) {
                   Eigen::Matrix3d e;
                   for (int i = 0; i < 3; ++i)
                     for (int j = 0; j < 3; ++j) e(i, j) = E.at<double>(s + i, j);
                   PosesOfEssential(e, out);
                 }
               }});
#endif
  return m;
}

// Generates every problem first, then gives each method one timed and one scoring pass over the
// same data. The problem count must be positive, since it divides the shares and the time.
void ReportFivePoint(int problems, report_csv::Table* csv) {
  std::mt19937 rng(2027);
  struct Problem {
    double a[5][3], b[5][3];
    Pose truth;
  };
  std::vector<Problem> data;
  while (static_cast<int>(data.size()) < problems) {
    const Scene s = MakeScene(rng, 5, 0.0, 0.0, false);
    Problem p;
    for (int k = 0; k < 5; ++k) {
      // Clean pixels are turned back into bearings through the scene's own camera, so the solvers
      // see no pixel noise, only rounding.
      s.camera.unproject(&s.clean1[2 * k], p.a[k]);
      s.camera.unproject(&s.clean2[2 * k], p.b[k]);
    }
    p.truth.R = s.R;
    p.truth.t = s.t;
    data.push_back(p);
  }
  std::printf(
      "\nMinimal five-point, noise-free, %d problems: the true pose among those returned "
      "(rotation and translation direction within the bound)\n",
      problems);
  std::printf("%-36s %14s %14s %12s\n", "method", "found (1e-6)", "found (1e-4)", "us/problem");
  // The timed pass writes into one reused vector, so that no method's time holds the
  // harness's allocations; the accuracy pass runs again, untimed.
  std::vector<Pose> poses;
  // clear() keeps the capacity, so room gained by a problem with more candidates is reused. Ten
  // matrices in two orientations with four motions each would make 80 poses, which grows the
  // vector once rather than on each problem.
  poses.reserve(64);
  for (const FivePointMethod& m : FivePointMethods()) {
    // One pair of clock reads brackets the whole pass, so the cost of reading the clock is spread
    // over all problems.
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < data.size(); ++i) {
      poses.clear();
      m.run(data[i].a, data[i].b, &poses);
    }
    const auto stop = std::chrono::steady_clock::now();
    int fine = 0, coarse = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
      poses.clear();
      m.run(data[i].a, data[i].b, &poses);
      // A candidate is as good as the worse of its two angles, and the problem is as good as its
      // best candidate. Angles of 2e-7 and 5e-5 degrees give 5e-5, which counts as coarse but not
      // fine. With no candidates the start value stays and neither bound is met.
      double best = 1e300;
      for (const Pose& p : poses)
        best = std::min(
            best, std::max(RotationErrorDeg(p.R, data[i].truth.R), AngleDeg(p.t, data[i].truth.t)));
      fine += best < 1e-6;
      coarse += best < 1e-4;
    }
    const double us = 1e6 * std::chrono::duration<double>(stop - start).count() / problems;
    std::printf("%-36s %13.3f%% %13.3f%% %12.2f\n", m.name.c_str(), 100.0 * fine / problems,
                100.0 * coarse / problems, us);
    csv->row({m.name, 100.0 * fine / problems, 100.0 * coarse / problems, us});
  }
}

// Accumulates one method's results in one table cell: an entry per trial in the vectors, and the
// total time in seconds. ReportMatrices reuses it with its pixel error in rotation and leaves
// direction empty.
struct Cell {
  int successes = 0;
  std::vector<double> rotation, direction;
  double seconds = 0.0;
};

// Takes a copy because nth_element reorders its input. The vector must not be empty and must hold
// no NaN, which would break the ordering. For an even count it returns the upper middle value, so
// {1, 2, 3, 4} gives 3.
double Median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// Runs every method on the same scene before drawing the next, so the columns of a row compare
// like with like. The distorted flag selects both the scene's lens and the matching set of peers.
void ReportRelativePose(int trials, bool distorted, report_csv::Table* csv) {
  const Zelkon::CameraModel lens =
      Zelkon::CameraModel::opencv(kFocal, kFocal, kCx, kCy, -0.28, 0.09, 0.0008, -0.0005, 0.0);
  std::vector<Method> methods = {ZelkonMethod()};
  for (Method& m : PeerMethods(distorted)) methods.push_back(m);
  methods.push_back(CeilingMethod());
  struct Setting {
    int n;
    double outliers;
    bool planar;
  };
  const Setting settings[] = {{100, 0.0, false},  {100, 0.3, false},  {100, 0.7, false},
                              {1000, 0.0, false}, {1000, 0.3, false}, {1000, 0.7, false},
                              {300, 0.3, true}};
  std::printf(
      "\nRelative pose%s, 1 px noise, %d trials per cell; success / median rotation "
      "error (deg) / median translation-direction error (deg) / ms per run\n",
      distorted ? " through a distorting lens (OPENCV, k1 = -0.28)" : "", trials);
  std::printf("%-14s", "n, outliers");
  for (const Method& m : methods) std::printf(" | %-34s", m.name.c_str());
  std::printf("\n");
  for (const Setting& st : settings) {
    // Each cell has its own seed, so its scenes do not depend on which other cells run, and more
    // trials extend the same sequence. For 100 matches with 30 % outliers and no lens the seed is
    // 777 + 100 + 30 = 907; the planar cell gets 777 + 300 + 30 + 5000 = 6107.
    std::mt19937 rng(777u + static_cast<unsigned>(st.n) + static_cast<unsigned>(100 * st.outliers) +
                     (st.planar ? 5000u : 0u) + (distorted ? 9000u : 0u));
    std::vector<Cell> cells(methods.size());
    for (int trial = 0; trial < trials; ++trial) {
      const Scene s =
          MakeScene(rng, st.n, st.outliers, 1.0, st.planar, distorted ? &lens : nullptr);
      for (std::size_t m = 0; m < methods.size(); ++m) {
        Pose p;
        // The clock covers the method call alone; making the scene and measuring the errors stay
        // outside.
        const auto start = std::chrono::steady_clock::now();
        const bool ok = methods[m].run(s, &p);
        const auto stop = std::chrono::steady_clock::now();
        cells[m].seconds += std::chrono::duration<double>(stop - start).count();
        // A failure is stored as 180 degrees, the largest possible angle, instead of being
        // dropped. Otherwise a method that gives up on hard scenes would improve its median.
        const double re = ok ? RotationErrorDeg(p.R, s.R) : 180.0;
        const double te = ok ? AngleDeg(p.t, s.t) : 180.0;
        // A NaN would upset the ordering in Median, so non-finite errors become 180 as well. The
        // success test below can use the raw values, because a comparison with NaN is false.
        cells[m].rotation.push_back(std::isfinite(re) ? re : 180.0);
        cells[m].direction.push_back(std::isfinite(te) ? te : 180.0);
        cells[m].successes += ok && re < 1.0 && te < 2.0;
      }
    }
    char label[32];
    // Rounding with lround keeps a ratio whose product falls just short of a whole number from
    // losing a percent. The label is also the cell column of the CSV.
    std::snprintf(label, sizeof label, "%s%d, %d %%", st.planar ? "planar " : "", st.n,
                  static_cast<int>(std::lround(100 * st.outliers)));
    std::printf("%-14s", label);
    for (std::size_t m = 0; m < methods.size(); ++m) {
      const double success = 100.0 * cells[m].successes / trials;
      const double mr = Median(cells[m].rotation), mt = Median(cells[m].direction);
      const double ms = 1e3 * cells[m].seconds / trials;
      char text[64];
      std::snprintf(text, sizeof text, "%3.0f %% / %.3g / %.3g / %.3g", success, mr, mt, ms);
      std::printf(" | %-34s", text);
      csv->row({distorted ? "OPENCV" : "PINHOLE", label, methods[m].name, success, mr, mt, ms});
    }
    std::printf("\n");
  }
}

// Homographies (a plane seen twice, 2 px transfer threshold) and fundamental matrices (1 px
// Sampson threshold), 1 px noise: success (the median error below the threshold) / median
// error of the true inliers on their noise-free positions (transfer error in image 2 px, or
// Sampson error px) / ms per run.
struct MatrixMethod {
  std::string name;
  // A false return marks the trial as failed, and the matrix is then ignored.
  std::function<bool(const Scene&, double*)> run;  // the 3x3, row-major
};

// Maps a through H, divides by the third homogeneous coordinate and returns the distance to b in
// pixels. If H is the identity except for H[2] = 3 and H[5] = 4, and a equals b, then w = 1 and
// the result is hypot(3, 4) = 5. A point with w = 0 gives a non-finite value.
double TransferError(const double* H, const double* a, const double* b) {
  const double w = H[6] * a[0] + H[7] * a[1] + H[8];
  return std::hypot((H[0] * a[0] + H[1] * a[1] + H[2]) / w - b[0],
                    (H[3] * a[0] + H[4] * a[1] + H[5]) / w - b[1]);
}

// Divides the epipolar residual by the length of its gradient in all four pixel coordinates, so
// the scale of F cancels out. Here l is F a and m holds the first two components of F^T b. For F
// with rows (0,0,0), (0,0,-1), (0,1,0), a height of 10 in a and 12 in b gives 2 / sqrt(2), about
// 1.41 px. An all-zero F gives NaN.
double SampsonError(const double* F, const double* a, const double* b) {
  const double l0 = F[0] * a[0] + F[1] * a[1] + F[2], l1 = F[3] * a[0] + F[4] * a[1] + F[5],
               l2 = F[6] * a[0] + F[7] * a[1] + F[8];
  const double m0 = F[0] * b[0] + F[3] * b[1] + F[6], m1 = F[1] * b[0] + F[4] * b[1] + F[7];
  const double c = b[0] * l0 + b[1] * l1 + l2;
  return std::fabs(c) / std::sqrt(l0 * l0 + l1 * l1 + m0 * m0 + m1 * m1);
}

std::vector<MatrixMethod> MatrixMethods(bool homography) {
  std::vector<MatrixMethod> m;
  // ReportMatrices uses the same two values as its success bounds, so a change here must be made
  // there too.
  const double threshold = homography ? 2.0 : 1.0;
  Zelkon::TwoViewOptions o = Options();
  // The lambdas below capture the options by value, because they are called after this function
  // has returned.
  o.max_error = threshold;
  if (homography)
    m.push_back({"Zelkon estimate_homography", [o](const Scene& s, double* H) {
                   const Zelkon::HomographyResult r =
                       Zelkon::estimate_homography(s.n(), s.p1.data(), s.p2.data(), o);
                   // Flattens the matrix row by row: i = 5 reads row 1, column 2.
                   for (int i = 0; i < 9; ++i) H[i] = r.H[i / 3][i % 3];
                   return r.success;
                 }});
  else
    m.push_back({"Zelkon estimate_fundamental", [o](const Scene& s, double* F) {
                   const Zelkon::FundamentalResult r =
                       Zelkon::estimate_fundamental(s.n(), s.p1.data(), s.p2.data(), o);
                   for (int i = 0; i < 9; ++i) F[i] = r.F[i / 3][i % 3];
                   return r.success;
                 }});
#ifdef ZELKON_HAVE_OPENCV_CALIB3D
  for (const int method : {static_cast<int>(cv::RANSAC), static_cast<int>(cv::USAC_MAGSAC)}) {
    const std::string label = method == cv::RANSAC ? "RANSAC" : "USAC_MAGSAC";
    m.push_back(
        {std::string(homography ? "OpenCV findHomography " : "OpenCV findFundamentalMat ") + label,
         [homography, method, threshold](const Scene& s, double* M) {
           std::vector<cv::Point2d> a, b;
           OpenCVPoints(s, &a, &b);
           // The two OpenCV calls differ in more than their name: findHomography takes the
           // iteration limit before the confidence, findFundamentalMat the other way round. The
           // latter also has its own constant for RANSAC, while the USAC value is passed through
           // unchanged.
           cv::Mat X;
           if (homography)
             X = cv::findHomography(a, b, method, threshold, cv::noArray(), kMaxIterations,
                                    kConfidence);
           else
             X = cv::findFundamentalMat(a, b, method == cv::RANSAC ? cv::FM_RANSAC : method,
                                        threshold, kConfidence, kMaxIterations);
           // An empty matrix or any shape other than 3x3 counts as a failure, so the nine reads
           // below stay in range.
           if (X.rows != 3 || X.cols != 3) return false;
           for (int i = 0; i < 9; ++i) M[i] = X.at<double>(i / 3, i % 3);
           return true;
         }});
  }
#endif
  return m;
}

// The homography flag also makes the scenes planar, since one homography relates two views of a
// plane, while the fundamental matrix is measured on non-planar scenes.
void ReportMatrices(int trials, bool homography, report_csv::Table* csv) {
  const std::vector<MatrixMethod> methods = MatrixMethods(homography);
  const double threshold = homography ? 2.0 : 1.0;
  std::printf(
      "\n%s, 1 px noise, %d trials per cell; success / median %s of the true inliers on "
      "noise-free positions (px) / ms per run\n",
      homography ? "Homography of a plane seen twice (2 px transfer threshold)"
                 : "Fundamental matrix (1 px Sampson threshold)",
      trials, homography ? "transfer error" : "Sampson error");
  std::printf("%-14s", "n, outliers");
  for (const MatrixMethod& m : methods) std::printf(" | %-34s", m.name.c_str());
  std::printf("\n");
  const struct {
    int n;
    double outliers;
  } cells[] = {{1000, 0.3}, {100, 0.7}};
  for (const auto& c : cells) {
    // The outlier ratio is not part of the seed. The present cells differ in n, with 1555 and 655
    // for homographies and 77 more for fundamental matrices; a further cell with an n already
    // listed would start from the same seed.
    std::mt19937 rng(555u + static_cast<unsigned>(c.n) + (homography ? 0u : 77u));
    std::vector<Cell> out(methods.size());
    for (int trial = 0; trial < trials; ++trial) {
      const Scene s = MakeScene(rng, c.n, c.outliers, 1.0, homography);
      for (std::size_t m = 0; m < methods.size(); ++m) {
        double M[9] = {};
        const auto start = std::chrono::steady_clock::now();
        const bool ok = methods[m].run(s, M);
        const auto stop = std::chrono::steady_clock::now();
        out[m].seconds += std::chrono::duration<double>(stop - start).count();
        // Errors are taken on the true inliers at their noise-free positions, so they measure the
        // matrix itself and not its fit to the noisy input.
        std::vector<double> errors;
        for (int k = 0; k < s.n(); ++k)
          if (s.inlier[k])
            errors.push_back(homography ? TransferError(M, &s.clean1[2 * k], &s.clean2[2 * k])
                                        : SampsonError(M, &s.clean1[2 * k], &s.clean2[2 * k]));
        // A failed run, or a scene without true inliers, becomes infinite and then 1000 px. That
        // keeps the stored value finite and far above either threshold.
        double median = ok && !errors.empty() ? Median(errors) : INFINITY;
        if (!std::isfinite(median)) median = 1e3;
        out[m].rotation.push_back(median);
        out[m].successes += ok && median < threshold;
      }
    }
    char label[32];
    std::snprintf(label, sizeof label, "%d, %d %%", c.n,
                  static_cast<int>(std::lround(100 * c.outliers)));
    std::printf("%-14s", label);
    for (std::size_t m = 0; m < methods.size(); ++m) {
      const double success = 100.0 * out[m].successes / trials;
      // This is a median of medians: each trial contributes the median over its inliers.
      const double median = Median(out[m].rotation);
      const double ms = 1e3 * out[m].seconds / trials;
      char text[64];
      std::snprintf(text, sizeof text, "%3.0f %% / %.3g / %.3g", success, median, ms);
      std::printf(" | %-34s", text);
      csv->row(
          {homography ? "homography" : "fundamental", label, methods[m].name, success, median, ms});
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  int trials = 100, problems = 100000;
  std::string only;
  for (int i = 1; i < argc; i++) {
    // Options apply from left to right, so --quick followed by --trials 50 runs 50 trials, while
    // the reverse order ends with 20.
    if (std::strcmp(argv[i], "--quick") == 0) {
      trials = 20;
      problems = 10000;
    } else if (std::strcmp(argv[i], "--trials") == 0 && i + 1 < argc) {
      // atoi gives 0 for text that is not a number. The lower bound of 1 prevents a division by
      // zero and an empty vector in Median.
      trials = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else if (!report_csv::parse_option(argc, argv, i)) {
      // An option that lacks its value, such as a final --trials, also falls through to this
      // branch unless parse_option accepts it.
      std::fprintf(
          stderr,
          "usage: %s [--quick] [--trials T] [--only five|pinhole|lens|matrices] [--csv DIR]\n",
          argv[0]);
      return 2;
    }
  }
  std::printf(
      "Two-view geometry: f = %.0f px, 640 x 480, threshold %.1f px, confidence %.4f, at "
      "most %d iterations for every method\n",
      kFocal, kThreshold, kConfidence, kMaxIterations);
  report_csv::Table five("two_view_five_point",
                         {"method", "found_1e-6_pct", "found_1e-4_pct", "us_per_problem"});
  // An empty selection means all sections; otherwise the name must match exactly.
  auto wanted = [&](const char* section) { return only.empty() || only == section; };
  if (wanted("five")) ReportFivePoint(problems, &five);
  // The pinhole and lens runs share this table and are told apart by its first column. The column
  // names must stay in the order in which ReportRelativePose writes its values.
  report_csv::Table rel("two_view_relative_pose",
                        {"lens", "cell", "method", "success_pct", "median_rotation_deg",
                         "median_direction_deg", "ms_per_run"});
  if (wanted("pinhole")) ReportRelativePose(trials, false, &rel);
  if (wanted("lens")) ReportRelativePose(trials, true, &rel);
  report_csv::Table mat("two_view_matrices", {"model", "cell", "method", "success_pct",
                                              "median_error_px", "ms_per_run"});
  if (wanted("matrices")) {
    ReportMatrices(trials, true, &mat);
    ReportMatrices(trials, false, &mat);
  }
  return 0;
}
