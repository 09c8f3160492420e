#pragma once
// Three-point resection (P3P), in two layers.
//
// p3p (double precision): up to four camera poses from three rays and the three world points
// they observe, x = R X + t with the camera looking along +z (zelkon/camera_pose.h).
//
//   Zelkon::CameraPose poses[4];
//   const int n = Zelkon::p3p(rays, points, poses);   // rays[i] observes points[i]
//   for (int i = 0; i < n; i++) { /* candidate pose poses[i]; pick with a fourth point */ }
//
// The single-precision classes (ZGrunertSolver, ZFischlerSolver). Given three bearing rays
// r0, r1, r2 in the camera frame (any non-zero length) and the object points P0, P1, P2 they
// observe, a solver finds every admissible triple of distances (s0, s1, s2) from the camera
// centre to the points; the pose operations turn a triple into a rotation R (object to
// camera, row-major) and a camera centre C in object coordinates, so that a point X is seen
// along R (X - C).
//
//   Zelkon::ZFischlerSolver solver(rays, points, 1e-5);
//   for (int i = 0; i < solver.Solve(); i++) {
//     double R[3][3], C[3];
//     if (solver.GetPHRCHorn(i, R, C)) { /* candidate pose i */ }
//   }
//
// Inputs: only the first three rays and points are used (longer vectors are cut to three
// by the constructor). With fewer than three of either, Solve finds zero solutions and the
// pose operations return false. Degenerate configurations (collinear points, coincident or
// zero-length rays) never read out of bounds; they give zero solutions or solutions of the
// degenerate problem, never finite values made from undefined ones.
// A solver object is used by one thread at a time; distinct objects are independent.

#include <array>
#include <utility>
#include <vector>

#include "zelkon/camera_pose.h"
#include "zelkon/export.h"
#include "zelkon/point.h"

namespace Zelkon {

// Every pose of a calibrated camera that sees world point points[i] along rays[i] (camera
// frame, i = 0, 1, 2). Rays may have any finite non-zero length, and need not point forward:
// all-around bearings work. A pose counts only when every point lies along its ray, at a
// positive distance. Writes the poses to poses[0 .. count-1] (at most four, each once,
// x = R X + t; nothing beyond them) and returns their count; 0 for degenerate input
// (collinear or coincident world points, a zero-length ray, non-finite values) or when no
// real pose exists. Every reported pose is a rotation (to rounding) that sees each point
// within 1e-6 rad of its ray: distances that double precision cannot resolve are refused
// rather than reported as a pose that misses the rays. World coordinates may have any size
// and offset. No heap, no global state, never prints; safe to call from any number of
// threads. Method: Lambda Twist (Persson and Nordberg, ECCV 2018), distances polished by
// Newton's method, the pose in closed form.
ZELKON_API int p3p(const double rays[3][3], const double points[3][3], CameraPose poses[4]);

class ZELKON_API ZP3PSolver {
 public:
  ZP3PSolver(std::vector<Point3<float>> rays, std::vector<Point3<float>> objectPoints,
             double tolerance);
  ZP3PSolver(const ZP3PSolver&) = default;
  ZP3PSolver& operator=(const ZP3PSolver&) = default;
  virtual ~ZP3PSolver();

  // Fills `solutions` and `rNum`; returns the number of solutions.
  virtual int Solve() = 0;

  // Number of solutions; 0 before the first Solve.
  int GetRNum() const;

  // cos01, cos02, cos12 from the first three rays (NaN when there are fewer).
  void P3PCalAngles(std::vector<Point3<float>> rays);
  // sqDist01, sqDist02, sqDist12 from the first three points (NaN when there are fewer).
  void P3PCalLengths(std::vector<Point3<float>> objectPoints);

  // Pose of solution i by absolute orientation (with scale) of the solved camera-frame points
  // onto the object points: quaternion q (w, x, y, z) of R, centre, and R (nine doubles,
  // row-major) when R is not null. The solved points lie at the distances along the rays,
  // normalised in double precision (a ray's length carries no information); three pairs
  // take the closed form of the absolute orientation, collinear or coincident points the
  // general eigenvector method. Returns false and writes nothing when i is not in [0, rNum)
  // or the orientation fails (non-finite solved points, which print the eigen-solver's
  // "[dgeev_driver] Error: nan encountered").
  bool GetPHQCHorn(int i, double q[4], double centre[3], double* R) const;
  // The same pose as rotation and centre.
  bool GetPHRCHorn(int i, double R[3][3], double centre[3]) const;
  // Pose of solution i by intersecting spheres: C lies on the line where the planes
  // (C - P0).e1 = (s0^2 + |P1 - P0|^2 - s1^2) / (2 |P1 - P0|) and
  // (C - P0).e2 = (s0^2 + |P2 - P0|^2 - s2^2) / (2 |P2 - P0|) meet (ek the unit edge
  // directions from P0), at distance s0 from P0; of the two candidates, one on each side of
  // the object plane, it takes the one whose handedness agrees with the rays, i.e.
  // sign det[P0 - C, P1 - C, P2 - C] = sign det[r0, r1, r2]. R is the rotation that carries
  // the directions (Pk - C)/|Pk - C| onto rk/|rk| (least squares over the three). On exact
  // data this is the pose of GetPHRCHorn. Returns false and writes nothing for an invalid i,
  // collinear object points, or non-finite results.
  bool GetRCFischler(int i, double R[3][3], double centre[3]) const;

  std::vector<Point3<float>> rays;          // r0, r1, r2 in the camera frame
  std::vector<Point3<float>> objectPoints;  // P0, P1, P2 in object coordinates
  // |P0 - P1|^2, computed in single precision where that is a normal single-precision
  // number, else (where the terms underflow or the sum overflows) in double precision.
  double sqDist01;
  double sqDist02;
  double sqDist12;
  double cos12;     // cosine of the angle between r1 and r2
  double cos02;
  double cos01;
  std::vector<std::array<double, 3>> solutions;  // (s0, s1, s2) per solution
  int rNum;          // number of solutions
  double tolerance;  // degeneracy threshold of the Fischler solver

 protected:
  bool HasThreePairs() const;
  bool IsValidIndex(int i) const;  // 0 <= i < rNum, within solutions, three pairs present
  // True when the distances satisfy all three law-of-cosines equations to a small fraction
  // of each squared side. Near-singular divisions can turn the roots of a degenerate
  // quartic into finite distances that solve nothing; this keeps them out of `solutions`.
  bool SatisfiesSides(double s0, double s1, double s2) const;
  // True when the distances satisfy the side equations (SatisfiesSides), as given or after a
  // few Newton steps on those equations, whose result then replaces them. The steps rescue
  // distances that a crowded quartic root gives only approximately (distant cameras); they
  // never move distances by more than a tenth.
  bool SettleOnSides(double& s0, double& s1, double& s2) const;
  // Camera-frame solved points and object points to rotation, quaternion and centre.
  bool PoseByHorn(int i, double q[4], double* R, double centre[3]) const;
};

// Grunert's method: the ratios u = s1/s0 and v = s2/s0 from a quartic in v. Solve runs
// CalPolyParas, SolveUV and SolveLength in this order and returns rNum (at most 4).
// The tolerance is not used.
class ZELKON_API ZGrunertSolver : public ZP3PSolver {
 public:
  ZGrunertSolver(std::vector<Point3<float>> rays, std::vector<Point3<float>> objectPoints,
                 double tolerance);
  int Solve() override;

  std::vector<std::pair<double, double>> uvSolutions;  // admissible (u, v), root order
  std::vector<double> coefficients;  // quartic in v; element k multiplies v^k

 protected:
  void CalPolyParas();
  int SolveUV();
  void SolveLength();
  // (s0, u s0, v s0) settled onto the side equations (SettleOnSides); false when they fail.
  bool DistancesOfRatios(double u, double v, double s[3]) const;
};

// Fischler and Bolles' method: a quartic in x = s1/s0, s0 from the side P0P1, s2 from the
// two remaining law-of-cosines equations (solved directly when eliminating it is
// ill-conditioned, i.e. below `tolerance`). Solve runs CalPolyParas, SolveXAB and SolveABC in
// this order and returns rNum (at most 8).
class ZELKON_API ZFischlerSolver : public ZP3PSolver {
 public:
  ZFischlerSolver(std::vector<Point3<float>> rays, std::vector<Point3<float>> objectPoints,
                  double tolerance);
  int Solve() override;

  void CalPolyParas();  // sets coefficients
  int SolveXAB();       // fills xabSolutions; rNum = its size
  int SolveABC();       // fills solutions from the first rNum xabSolutions; rNum = its size

  double coefficients[5];  // quartic in x; element k multiplies x^k
  std::vector<std::array<double, 3>> xabSolutions;  // (x, A = s0, B = s1)
};

}  // namespace Zelkon
