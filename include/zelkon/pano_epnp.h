#pragma once
// Pose of a panoramic (central, all-direction) camera from n >= 4 correspondences between
// world points and the bearings along which the camera sees them, by the EPnP method.
//
// Camera model: a world point P has camera coordinates Pc = R P + t; its bearing
// (bx, by, bz) is any non-zero vector along Pc, in the camera frame, of any length. Points
// may lie all around the camera, behind it included. Errors are angles, in radians.
//
// Typical use:
//   Zelkon::ZPanoEPnP pnp;
//   for (...) pnp.add_correspondence(X, Y, Z, bx, by, bz);
//   double R[3][3], t[3];
//   double err = pnp.compute_pose(R, t);   // mean angular error, radians
//
// Coplanar world points are detected and solved with three control points in their plane.
// Exactly four non-planar points give an approximate pose (their kernel has more dimensions
// than the method's three approximations span), as with Epnp; for so few points use
// Zelkon::p3p (zelkon/p3p.h) and Zelkon::refine_absolute_pose (zelkon/pose_refinement.h).
// World coordinates of any magnitude that double holds are solved exactly; a translation too
// large for double gives NaN.
// Threads: distinct objects may be used from different threads at once; one object is used
// by one thread at a time. Nothing throws but std::bad_alloc and errors raised inside OpenCV.

#include "zelkon/export.h"

struct CvMat;

namespace Zelkon {

namespace detail {
template <class Estimator>
struct EpnpSteps;  // the steps shared with Epnp (internal)
}  // namespace detail

class ZELKON_API ZPanoEPnP {
 public:
  // No correspondences, no storage.
  ZPanoEPnP();
  ~ZPanoEPnP();
  // Copies are deep: capacity, count and stored correspondences.
  ZPanoEPnP(const ZPanoEPnP& other);
  ZPanoEPnP& operator=(const ZPanoEPnP& other);
  // A moved-from object is empty (no storage, no correspondences) and still usable.
  ZPanoEPnP(ZPanoEPnP&& other) noexcept;
  ZPanoEPnP& operator=(ZPanoEPnP&& other) noexcept;

  // Makes room for n correspondences; the stored ones are kept. A value not above the
  // current capacity does nothing, and so does one above 59652323 (INT_MAX / 36, the most
  // correspondences whose sizes fit an int): nothing is allocated.
  void set_maximum_number_of_correspondences(int n);
  // Forgets the stored correspondences; the storage stays.
  void reset_correspondences();
  // Stores world point (X, Y, Z) and its bearing (bx, by, bz); storage grows when full,
  // up to 59652323 correspondences; beyond that nothing more is stored.
  void add_correspondence(double X, double Y, double Z, double bx, double by, double bz);

  // Writes the pose (Pc = R P + t) and returns its mean angular error in radians.
  // Where no pose is determined, nothing is written and the result is a quiet NaN: fewer
  // than four correspondences; world points that are collinear or all equal (second
  // principal variance at most 1e-10 of the first), whose turn about their line is free;
  // every candidate's Gauss-Newton steps meeting a singular system; a translation beyond the
  // range of double. A candidate whose steps met one (standard error then shows
  // "God damnit, A is singular, this shouldn't happen.") takes no part in the choice.
  double compute_pose(double R[3][3], double t[3]);

  // Mean angular error (radians) of the stored correspondences under R, t: per point
  // sqrt(g^2 + h^2), g the azimuth difference folded into [0, pi], h the elevation
  // difference. A difference still above 3.0 prints the line "error" on standard output.
  double reprojection_error(const double R[3][3], const double t[3]) const;
  // Rotation error: the smaller of |q_ref - q_est| / |q_ref| and |q_ref + q_est| / |q_ref|
  // for the two rotations' unit quaternions; translation error |t_ref - t_est| / |t_ref|.
  void relative_error(double& rot_err, double& transl_err, const double R_ref[3][3],
                      const double t_ref[3], const double R_est[3][3],
                      const double t_est[3]) const;
  // Three lines "R[i][0] R[i][1] R[i][2] t[i]" on standard output, in its current format.
  void print_pose(const double R[3][3], const double t[3]) const;

 private:
  friend struct detail::EpnpSteps<ZPanoEPnP>;

  // The steps of compute_pose, in the order it uses them. Sizes in brackets are those of
  // the planar form (three control points).
  void choose_control_points();
  void compute_barycentric_coordinates();
  // Rows row to row + 2 of the 3n x 12 measurement matrix M: one correspondence, the cross
  // product of the bearing with its camera-frame point.
  void fill_M(CvMat* M, int row, const double* alphas, double bx, double by, double bz);
  // M^T M (12 x 12 [9 x 9]), summed straight from the correspondences; M is never formed.
  void compute_MtM(double* MtM);
  void compute_L_6x10(const double* ut, double* l_6x10);
  void compute_L_3x6(const double* ut, double* l_3x6);
  // Squared world distances of the control-point pairs: 6 [3] values.
  void compute_rho(double* rho);
  void find_betas_approx_1(const CvMat* L, const CvMat* Rho, double* betas);
  void find_betas_approx_2(const CvMat* L, const CvMat* Rho, double* betas);
  void find_betas_approx_3(const CvMat* L, const CvMat* Rho, double* betas);
  // Five Gauss-Newton steps on the betas; false when a step met a singular system.
  bool gauss_newton(const CvMat* L, const CvMat* Rho, double current_betas[4]);
  void compute_A_and_b_gauss_newton(const double* l, const double* rho, double cb[4],
                                    CvMat* A, CvMat* b);
  // Householder least squares; A and b are destroyed. A zero column prints a message to
  // standard error, sets X to zero and returns false.
  bool qr_solve(CvMat* A, CvMat* b, CvMat* X);
  double compute_R_and_t(const double* ut, const double* betas, double R[3][3], double t[3]);
  void compute_ccs(const double* betas, const double* ut);
  // Every camera-frame point (compute_pose itself needs only the first).
  void compute_pcs();
  // Turns the control points so that the first camera-frame point lies along its own bearing
  // (negates them and that point).
  void solve_for_sign();
  void estimate_R_and_t(double R[3][3], double t[3]);
  void copy_R_and_t(const double R_src[3][3], const double t_src[3], double R_dst[3][3],
                    double t_dst[3]) const;
  double dist2(const double* p1, const double* p2) const;
  double dot(const double* v1, const double* v2) const;
  void mat_to_quat(const double R[3][3], double q[4]) const;

  // Doubles per bearing: bx, by, bz, then its azimuth and elevation, which every candidate's
  // angular error needs and which only change with the bearing.
  static constexpr int observation_size = 5;

  double* pws;     // world points, 3 per correspondence
  double* us;      // bearings with azimuth and elevation, 5 per correspondence
  double* alphas;  // barycentric coordinates, 4 per correspondence
  double* pcs;     // camera-frame points, 3 per correspondence (compute_pose fills the first)
  int maximum_number_of_correspondences;
  int number_of_correspondences;
  double cws[4][3];  // control points, world frame; cws[0] is the centroid
  double ccs[4][3];  // control points, camera frame
  int number_of_control_points;  // 4, 3 for coplanar world points, 0 for collinear ones
  // Set with the barycentric coordinates: sum_i (a_ij - mean_j) (pw_i - cws[0]) for each
  // control point j, and the mean weights, so that every candidate's rotation and
  // translation cost O(1) rather than a pass over the correspondences.
  double alpha_moments[4][3];
  double mean_alphas[4];
};

}  // namespace Zelkon
