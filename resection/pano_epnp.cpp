/*
 * Finds the pose of a panoramic camera from world points and bearing vectors by the EPnP method,
 * and measures how well a pose fits as a mean angular error. The class holds the correspondences
 * and work arrays, while the algorithm sits in detail functions and in the EpnpSteps template,
 * which works on the object passed to it. Correspondences are added first, then compute_pose runs
 * the private steps, which hand results to each other through alphas, ccs and pcs. The error
 * compares azimuth and elevation rather than pixels, so points behind the camera count like
 * others.
 */
#include "zelkon/pano_epnp.h"

#include <opencv2/core/core_c.h>

#include <cmath>
#include <iostream>

#include "resection/epnp_angles.h"
#include "resection/epnp_common.h"
#include "resection/epnp_measurements.h"
#include "resection/epnp_steps.h"
#include "resection/epnp_wide.h"

namespace Zelkon {

using PanoSteps = detail::EpnpSteps<ZPanoEPnP>;

ZPanoEPnP::ZPanoEPnP() { PanoSteps::make_empty(*this); }

ZPanoEPnP::~ZPanoEPnP() { PanoSteps::release(*this); }

ZPanoEPnP::ZPanoEPnP(const ZPanoEPnP& other) {
  // The members need a defined state first, because copy also serves assignment, where the target
  // already holds one.
  PanoSteps::make_empty(*this);
  PanoSteps::copy(*this, other);
}

ZPanoEPnP& ZPanoEPnP::operator=(const ZPanoEPnP& other) {
  PanoSteps::copy(*this, other);
  return *this;
}

ZPanoEPnP::ZPanoEPnP(ZPanoEPnP&& other) noexcept {
  PanoSteps::make_empty(*this);
  PanoSteps::move(*this, other);
}

ZPanoEPnP& ZPanoEPnP::operator=(ZPanoEPnP&& other) noexcept {
  PanoSteps::move(*this, other);
  return *this;
}

void ZPanoEPnP::set_maximum_number_of_correspondences(int n) { PanoSteps::reserve(*this, n); }

// Only the count is cleared; the loops here stop at it, so older entries are no longer read.
void ZPanoEPnP::reset_correspondences() { number_of_correspondences = 0; }

void ZPanoEPnP::add_correspondence(double X, double Y, double Z, double bx, double by,
                                   double bz) {
  const double pw[3] = {X, Y, Z};
  // Each record holds the bearing, then its azimuth and elevation, computed once here for the
  // error loop. The bearing's length does not affect the angles: (0, 1, 1) and (0, 2, 2) both give
  // pi/2 and pi/4.
  const double b[observation_size] = {bx, by, bz, std::atan2(by, bx),
                                      std::atan2(bz, std::sqrt(bx * bx + by * by))};
  PanoSteps::add(*this, pw, b);
}

double ZPanoEPnP::compute_pose(double R[3][3], double t[3]) {
  return PanoSteps::compute_pose(*this, R, t);
}

namespace {

using detail::Double2;
using Mask2 = detail::MaskOf<Double2>;

// Azimuth difference folded onto the circle, in [0, pi], and elevation difference, for two
// points; b0 and b1 are their bearings with azimuth and elevation.
inline void angle_differences(Double2 azimuth, Double2 elevation, const double* b0,
                              const double* b1, Double2& g, Double2& h) {
  const Double2 pi = Double2{} + 3.141592653589793, two_pi = Double2{} + 6.283185307179586;
  g = detail::abs_v(azimuth - Double2{b0[3], b1[3]});
  // Both azimuths lie in [-pi, pi], so one turn off brings g below 2 pi.
  g = detail::select_v(g >= two_pi, g - two_pi, g);
  // The shorter way round: azimuths 3.0 and -3.0 differ by 6.0, which becomes 2 pi - 6.0, about
  // 0.283.
  g = detail::select_v(g > pi, two_pi - g, g);
  // Elevations lie in [-pi/2, pi/2], so their difference cannot exceed pi and needs no folding.
  h = detail::abs_v(elevation - Double2{b0[4], b1[4]});
}

// The diagnostics of one point: a difference above 3.0 radians prints "error" (azimuth
// first, then elevation).
void report_large(double g, double h) {
  if (g > 3.0) std::cout << "error" << std::endl;
  if (h > 3.0) std::cout << "error" << std::endl;
}

}  // namespace

namespace detail {

// Returns the sum over the points of sqrt(g^2 + h^2) in radians; the caller divides by n.
// observation_size is the stride of us in doubles.
double bearing_error_sum(const double R[3][3], const double t[3], const double* pws,
                         const double* us, int observation_size, int n,
                         void (*report)(double g, double h)) {
  // Two points at a time (the last one alone fills both lanes): the azimuth and the elevation
  // of the predicted point by detail::atan2_v, which agrees with atan2 to a few ulps.
  Double2 acc = {0.0, 0.0};
  const Double2 limit = {3.0, 3.0};
  for (int i = 0; i < n; i += 2) {
    // For n = 5 the pairs are (0, 1), (2, 3) and (4, 4).
    const int j = i + 1 < n ? i + 1 : i;
    const double* p = pws + 3 * i;
    const double* q = pws + 3 * j;
    const Double2 X = {p[0], q[0]}, Y = {p[1], q[1]}, Z = {p[2], q[2]};
    Double2 c[3];
    for (int r = 0; r < 3; ++r)
      c[r] = R[r][0] * X + R[r][1] * Y + R[r][2] * Z + t[r];
    const Double2 azimuth = detail::atan2_v(c[1], c[0]);
    const Double2 elevation = detail::atan2_v(c[2], detail::sqrt_v(c[0] * c[0] + c[1] * c[1]));
    Double2 g, h;
    angle_differences(azimuth, elevation, us + observation_size * i, us + observation_size * j,
                      g, h);
    // One test for both lanes keeps the reporting loop off the usual path. The limit must match
    // the thresholds in report_large, or some messages would be lost.
    const Mask2 large = (g > limit) | (h > limit);
    if (large[0] | large[1])
      for (int k = 0; k < (j > i ? 2 : 1); ++k)
        if (g[k] > 3.0 || h[k] > 3.0) report(g[k], h[k]);
    Double2 e = detail::sqrt_v(g * g + h * h);
    // The second lane repeats the last point of an odd count and must not be added twice.
    if (j == i) e[1] = 0.0;
    acc += e;
  }
  return acc[0] + acc[1];
}

}  // namespace detail

// Mean angular error in radians over the stored correspondences; with none, 0.0 / 0 gives NaN.
double ZPanoEPnP::reprojection_error(const double R_in[3][3], const double t_in[3]) const {
  const int n = number_of_correspondences;
  // Worlds far beyond unit size: the camera-frame points scaled by a power of two, which
  // changes no angle, so that Xc^2 + Yc^2 neither overflows nor underflows.
  double Rs[3][3], ts[3];
  const bool scaled = detail::scale_pose_for_errors(pws, n, R_in, t_in, Rs, ts) != 0;
  const double(*R)[3] = scaled ? Rs : R_in;
  const double* t = scaled ? ts : t_in;
  if (n > 0 && detail::wide_available())
    return detail::bearing_error_sum_wide(R, t, pws, us, observation_size, n, report_large) / n;
  return detail::bearing_error_sum(R, t, pws, us, observation_size, n, report_large) / n;
}

void ZPanoEPnP::relative_error(double& rot_err, double& transl_err, const double R_ref[3][3],
                               const double t_ref[3], const double R_est[3][3],
                               const double t_est[3]) const {
  detail::relative_error(rot_err, transl_err, R_ref, t_ref, R_est, t_est);
}

void ZPanoEPnP::print_pose(const double R[3][3], const double t[3]) const {
  detail::print_pose(std::cout, R, t);
}

// ---- private steps ------------------------------------------------------------------

void ZPanoEPnP::choose_control_points() { PanoSteps::choose_control_points(*this); }

void ZPanoEPnP::compute_barycentric_coordinates() {
  PanoSteps::compute_barycentric_coordinates(*this);
}

void ZPanoEPnP::fill_M(CvMat* M, int row, const double* as, double bx, double by, double bz) {
  // The row's address assumes rows of doubles packed without padding: with 12 columns, row 3
  // starts at element 36.
  detail::fill_bearing_rows(M->data.db + row * M->cols, as, bx, by, bz);
}

void ZPanoEPnP::compute_MtM(double* MtM) {
  // Works from alphas and us without a stored M, so the barycentric coordinates must be computed
  // first.
  detail::bearing_MtM(alphas, us, observation_size, number_of_correspondences,
                      number_of_control_points, MtM);
}

// A panoramic camera sees points behind it, so the first point is turned to lie along its
// own bearing rather than in front of the camera.
void ZPanoEPnP::solve_for_sign() {
  // Both pointers start with the first point's three coordinates. A camera-frame point (0, 0, -2)
  // with bearing (0, 0, 1) gives -2, so the solution is negated.
  if (detail::dot(pcs, us) < 0.0) detail::negate_solution(ccs, pcs, 1);
}

void ZPanoEPnP::compute_L_6x10(const double* ut, double* l_6x10) {
  // Four control points form 6 pairs, the rows, and four betas form 10 products, the columns.
  detail::compute_L(ut, 4, l_6x10);
}

// With three control points there are 3 pairs and 6 products of betas.
void ZPanoEPnP::compute_L_3x6(const double* ut, double* l_3x6) { detail::compute_L(ut, 3, l_3x6); }

void ZPanoEPnP::compute_rho(double* rho) {
  // One squared distance per pair of control points, in the order of the rows of L.
  detail::compute_rho(cws, number_of_control_points, rho);
}

void ZPanoEPnP::find_betas_approx_1(const CvMat* L, const CvMat* Rho, double* betas) {
  detail::find_betas_approx_1(L, Rho, betas);
}

void ZPanoEPnP::find_betas_approx_2(const CvMat* L, const CvMat* Rho, double* betas) {
  detail::find_betas_approx_2(L, Rho, betas);
}

void ZPanoEPnP::find_betas_approx_3(const CvMat* L, const CvMat* Rho, double* betas) {
  detail::find_betas_approx_3(L, Rho, betas);
}

bool ZPanoEPnP::gauss_newton(const CvMat* L, const CvMat* Rho, double current_betas[4]) {
  // current_betas is both the starting estimate and the result.
  return detail::gauss_newton(L, Rho, current_betas);
}

void ZPanoEPnP::compute_A_and_b_gauss_newton(const double* l, const double* rho, double cb[4],
                                             CvMat* A, CvMat* b) {
  detail::compute_A_and_b_gauss_newton(l, rho, cb, A, b);
}

bool ZPanoEPnP::qr_solve(CvMat* A, CvMat* b, CvMat* X) { return detail::qr_solve(A, b, X); }

double ZPanoEPnP::compute_R_and_t(const double* ut, const double* betas, double R[3][3],
                                  double t[3]) {
  return PanoSteps::compute_R_and_t(*this, ut, betas, R, t);
}

void ZPanoEPnP::compute_ccs(const double* betas, const double* ut) {
  PanoSteps::compute_ccs(*this, betas, ut);
}

// Builds the camera-frame points from ccs and alphas, so compute_ccs must have run for the same
// betas.
void ZPanoEPnP::compute_pcs() { PanoSteps::compute_pcs(*this); }

void ZPanoEPnP::estimate_R_and_t(double R[3][3], double t[3]) {
  PanoSteps::estimate_R_and_t(*this, R, t);
}

void ZPanoEPnP::copy_R_and_t(const double R_src[3][3], const double t_src[3],
                             double R_dst[3][3], double t_dst[3]) const {
  detail::copy_R_and_t(R_src, t_src, R_dst, t_dst);
}

double ZPanoEPnP::dist2(const double* p1, const double* p2) const { return detail::dist2(p1, p2); }

double ZPanoEPnP::dot(const double* v1, const double* v2) const { return detail::dot(v1, v2); }

void ZPanoEPnP::mat_to_quat(const double R[3][3], double q[4]) const { detail::mat_to_quat(R, q); }

}  // namespace Zelkon
