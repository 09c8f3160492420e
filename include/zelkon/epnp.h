#pragma once
// Pose of a calibrated pinhole camera from n >= 4 correspondences between world points and
// their image points, by the EPnP method (efficient perspective-n-point), in time linear in n.
//
// Camera model: a world point P has camera coordinates Pc = R P + t (R row-major, acting on
// column vectors); the camera looks along +z; the image point is
// u = uc + fu Xc / Zc, v = vc + fv Yc / Zc, in pixels.
//
// Typical use:
//   Zelkon::Epnp pnp;
//   pnp.set_internal_parameters(320, 240, 800, 800);
//   pnp.set_maximum_number_of_correspondences(n);   // optional: storage grows on demand
//   for (...) pnp.add_correspondence(X, Y, Z, u, v);
//   double R[3][3], t[3];
//   double err = pnp.compute_pose(R, t);              // mean reprojection error, pixels
//
// Coplanar world points (a chessboard, a wall) are detected and solved with three control
// points in their plane, so the camera may be on either side of the plane.
//
// Exactly four non-planar points give an approximate pose: they leave a four-dimensional
// kernel, more than the method's three approximations span (in noise-free tests about 80 % of
// such poses are off by more than 1e-6 rad, typically by a tenth of a degree, sometimes by
// far more; OpenCV's EPNP behaves the same). Five points are solved exactly when noise-free,
// but with so few points noise weighs heavily. For so few points use Zelkon::p3p
// (zelkon/p3p.h) on three of them, keep the solution that fits the others best, and refine it
// over all of them with Zelkon::refine_absolute_pose (zelkon/pose_refinement.h).
//
// World coordinates of any magnitude that double holds are solved exactly (beyond 2^+-100 on a
// copy scaled by a power of two); a translation too large for double gives NaN.
//
// Threads: distinct objects may be used from different threads at once; one object is used
// by one thread at a time. Nothing throws but std::bad_alloc and errors raised inside OpenCV.

#include "zelkon/export.h"

struct CvMat;

namespace Zelkon {

namespace detail {
template <class Estimator>
struct EpnpSteps;  // the steps shared with ZPanoEPnP (internal)
}  // namespace detail

class ZELKON_API Epnp {
 public:
  // No correspondences, no storage; the intrinsics are 0 until set_internal_parameters.
  Epnp();
  ~Epnp();
  // Copies are deep: capacity, count, stored correspondences and intrinsics.
  Epnp(const Epnp& other);
  Epnp& operator=(const Epnp& other);
  // A moved-from object is empty (no storage, no correspondences) and still usable.
  Epnp(Epnp&& other) noexcept;
  Epnp& operator=(Epnp&& other) noexcept;

  // Principal point (uc, vc) and focal lengths (fu, fv), in pixels.
  void set_internal_parameters(double uc, double vc, double fu, double fv);
  // Makes room for n correspondences; the stored ones are kept. A value not above the
  // current capacity does nothing, and so does one above 59652323 (INT_MAX / 36, the most
  // correspondences whose sizes fit an int): nothing is allocated.
  void set_maximum_number_of_correspondences(int n);
  // Forgets the stored correspondences; the storage stays.
  void reset_correspondences();
  // Stores world point (X, Y, Z) and its image point (u, v); storage grows when full,
  // up to 59652323 correspondences; beyond that nothing more is stored.
  void add_correspondence(double X, double Y, double Z, double u, double v);

  // Writes the pose (Pc = R P + t) and returns its mean reprojection error in pixels.
  // Where no pose is determined, nothing is written and the result is a quiet NaN: fewer
  // than four correspondences; world points that are collinear or all equal (second
  // principal variance at most 1e-10 of the first), whose turn about their line is free;
  // every candidate's Gauss-Newton steps meeting a singular system; a translation beyond the
  // range of double. A candidate whose steps met one (standard error then shows
  // "God damnit, A is singular, this shouldn't happen.") takes no part in the choice.
  double compute_pose(double R[3][3], double t[3]);
  // The same pose as phi-omega-kappa angles (radians) of the rotation from a camera that looks
  // along -z (y and z reversed) to the world, and the projection centre in world coordinates.
  // Same result and the same NaN rule as compute_pose(R, t).
  double compute_pose(double* angles, double* centre);

  // Mean reprojection error (pixels) of the stored correspondences under R, t.
  double reprojection_error(const double R[3][3], const double t[3]) const;
  // Rotation error: the smaller of |q_ref - q_est| / |q_ref| and |q_ref + q_est| / |q_ref|
  // for the two rotations' unit quaternions; translation error |t_ref - t_est| / |t_ref|.
  void relative_error(double& rot_err, double& transl_err, const double R_ref[3][3],
                      const double t_ref[3], const double R_est[3][3],
                      const double t_est[3]) const;
  // Three lines "R[i][0] R[i][1] R[i][2] t[i]" on standard output, in its current format.
  void print_pose(const double R[3][3], const double t[3]) const;

 private:
  friend struct detail::EpnpSteps<Epnp>;

  // The steps of compute_pose, in the order it uses them. Sizes in brackets are those of
  // the planar form (three control points).
  void choose_control_points();
  void compute_barycentric_coordinates();
  // Rows row and row + 1 of the 2n x 12 measurement matrix M: one correspondence.
  void fill_M(CvMat* M, int row, const double* alphas, double u, double v);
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
  // Puts the first correspondence in front of the camera (z >= 0): negates the control points
  // and the first camera-frame point.
  void solve_for_sign();
  void estimate_R_and_t(double R[3][3], double t[3]);
  void copy_R_and_t(const double R_src[3][3], const double t_src[3], double R_dst[3][3],
                    double t_dst[3]) const;
  double dist2(const double* p1, const double* p2) const;
  double dot(const double* v1, const double* v2) const;
  void mat_to_quat(const double R[3][3], double q[4]) const;

  static constexpr int observation_size = 2;  // doubles per image point

  double uc, vc, fu, fv;
  double* pws;     // world points, 3 per correspondence
  double* us;      // image points, 2 per correspondence
  double* alphas;  // barycentric coordinates, 4 per correspondence (with AVX2, compute_pose
                   // stores the first correspondence's only; the others go straight into M^T M)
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
