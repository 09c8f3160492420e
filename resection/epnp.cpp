/*
 * Implements the Epnp class mostly as thin forwards to EpnpSteps and the free functions in detail,
 * which work on the object's own arrays of world points, image points and control points. The
 * arithmetic done here is the mean reprojection error, computed by a wide routine, by SSE2 pairs
 * or by a scalar loop. A caller sets the intrinsics and adds correspondences before asking for a
 * pose. The private steps pass their results on through members such as ccs and pcs, so their
 * order matters.
 */
#include "zelkon/epnp.h"

#include <opencv2/core/core_c.h>

#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <iostream>

#include "resection/epnp_common.h"
#include "resection/epnp_measurements.h"
#include "resection/epnp_steps.h"
#include "resection/epnp_wide.h"

namespace Zelkon {

using Steps = detail::EpnpSteps<Epnp>;

// All intrinsics start at zero, which projects every point of nonzero finite depth to (0, 0), so
// set_internal_parameters must come before a useful pose.
Epnp::Epnp() : uc(0), vc(0), fu(0), fv(0) { Steps::make_empty(*this); }

Epnp::~Epnp() { Steps::release(*this); }

// The initialiser list covers the four intrinsics and Steps::copy handles the rest. make_empty
// comes first because copy, which assignment uses too, works on a target that is already set up.
Epnp::Epnp(const Epnp& other) : uc(other.uc), vc(other.vc), fu(other.fu), fv(other.fv) {
  Steps::make_empty(*this);
  Steps::copy(*this, other);
}

// The target already exists, so there is no make_empty here. The intrinsics are assigned
// separately, as the constructors do in their initialiser lists.
Epnp& Epnp::operator=(const Epnp& other) {
  Steps::copy(*this, other);
  set_internal_parameters(other.uc, other.vc, other.fu, other.fv);
  return *this;
}

Epnp::Epnp(Epnp&& other) noexcept : uc(other.uc), vc(other.vc), fu(other.fu), fv(other.fv) {
  Steps::make_empty(*this);
  Steps::move(*this, other);
}

// The intrinsics are plain doubles, so they are read from other after the move of the remaining
// state.
Epnp& Epnp::operator=(Epnp&& other) noexcept {
  Steps::move(*this, other);
  set_internal_parameters(other.uc, other.vc, other.fu, other.fv);
  return *this;
}

// uc and vc are the image offset and fu and fv the scale per axis, in the units of the image
// points. Correspondences already added are not changed.
void Epnp::set_internal_parameters(double uc_, double vc_, double fu_, double fv_) {
  uc = uc_;
  vc = vc_;
  fu = fu_;
  fv = fv_;
}

void Epnp::set_maximum_number_of_correspondences(int n) { Steps::reserve(*this, n); }

// Resets the count alone; storage stays with the object for the next set of points.
void Epnp::reset_correspondences() { number_of_correspondences = 0; }

// World points are laid out as triples and image points as pairs, the strides of 3 and 2 with
// which the error sums read pws and us.
void Epnp::add_correspondence(double X, double Y, double Z, double u, double v) {
  const double pw[3] = {X, Y, Z}, uv[2] = {u, v};
  Steps::add(*this, pw, uv);
}

double Epnp::compute_pose(double R[3][3], double t[3]) {
  return Steps::compute_pose(*this, R, t);
}

// Solves for R and t, then converts them. If the solver wrote no pose, R and t hold no values, so
// angles and centre are left untouched and only the error is returned.
double Epnp::compute_pose(double* angles, double* centre) {
  double R[3][3], t[3];
  bool written;
  const double err = Steps::compute_pose(*this, R, t, &written);
  if (!written) return err;

  detail::pose_angles_and_centre(R, t, angles, centre);
  return err;
}

namespace {

// Reprojection error of point i under R, t.
inline double point_error(const double R[3][3], const double t[3], const double* pw,
                          const double* uv, double uc, double vc, double fu, double fv) {
  const double Xc = detail::dot(R[0], pw) + t[0];
  const double Yc = detail::dot(R[1], pw) + t[1];
  // For example, Xc = 0.5 and Zc = 2 with uc = 320 and fu = 800 give ue = 320 + 800 * 0.5 * 0.5 =
  // 520.
  const double inv_Zc = 1.0 / (detail::dot(R[2], pw) + t[2]);
  const double ue = uc + fu * Xc * inv_Zc;
  const double ve = vc + fv * Yc * inv_Zc;
  return std::sqrt((uv[0] - ue) * (uv[0] - ue) + (uv[1] - ve) * (uv[1] - ve));
}

}  // namespace

namespace detail {

// Returns the sum of the errors, not their mean; the caller divides by n. An empty set gives 0.
double pinhole_error_sum(const double R[3][3], const double t[3], const double* pws,
                         const double* us, int n, double uc, double vc, double fu, double fv) {
  double sum = 0;
  int i = 0;
#if defined(__SSE2__)
  // Two points at a time: the division and the square root dominate, and the compiler
  // does not pair them on its own. Each point's error is the same as point_error's.
  __m128d acc = _mm_setzero_pd();
  const __m128d u0 = _mm_set1_pd(uc), v0 = _mm_set1_pd(vc), fx = _mm_set1_pd(fu),
                fy = _mm_set1_pd(fv), one = _mm_set1_pd(1.0);
  // The bound i + 1 < n keeps the second point of a pair in range: n = 5 handles points 0 to 3
  // here and leaves point 4 to the scalar loop.
  for (; i + 1 < n; i += 2) {
    const double* p = pws + 3 * i;
    // _mm_set_pd takes the high lane first, so the low lane holds point i and the high lane point
    // i + 1.
    const __m128d X = _mm_set_pd(p[3], p[0]), Y = _mm_set_pd(p[4], p[1]),
                  Z = _mm_set_pd(p[5], p[2]);
    __m128d c[3];
    for (int r = 0; r < 3; ++r)
      c[r] = _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(R[r][0]), X),
                                              _mm_mul_pd(_mm_set1_pd(R[r][1]), Y)),
                                   _mm_mul_pd(_mm_set1_pd(R[r][2]), Z)),
                        _mm_set1_pd(t[r]));
    const __m128d inv_Zc = _mm_div_pd(one, c[2]);
    // The focal length is multiplied in before the inverse depth, the order point_error uses;
    // another order could round differently.
    const __m128d ue = _mm_add_pd(u0, _mm_mul_pd(_mm_mul_pd(fx, c[0]), inv_Zc));
    const __m128d ve = _mm_add_pd(v0, _mm_mul_pd(_mm_mul_pd(fy, c[1]), inv_Zc));
    const double* q = us + 2 * i;
    const __m128d du = _mm_sub_pd(_mm_set_pd(q[2], q[0]), ue);
    const __m128d dv = _mm_sub_pd(_mm_set_pd(q[3], q[1]), ve);
    acc = _mm_add_pd(acc, _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(du, du), _mm_mul_pd(dv, dv))));
  }
  double lanes[2];
  _mm_storeu_pd(lanes, acc);
  // The even and odd points were summed apart, so the last bits of the total can differ from a
  // one-by-one sum.
  sum = lanes[0] + lanes[1];
#endif
  // Finishes an odd last point after the SSE2 loop, or handles all points where SSE2 is not
  // compiled in.
  for (; i < n; ++i) sum += point_error(R, t, pws + 3 * i, us + 2 * i, uc, vc, fu, fv);
  return sum;
}

}  // namespace detail

// Returns the mean pixel distance over the stored correspondences. With none stored, the result is
// 0.0 / 0, a NaN.
double Epnp::reprojection_error(const double R_in[3][3], const double t_in[3]) const {
  const int n = number_of_correspondences;
  // Worlds far beyond unit size: the camera-frame points scaled down (or up) by a power of
  // two, which changes no ratio, so that fu Xc and 1 / Zc stay in range.
  double Rs[3][3], ts[3];
  // Rs and ts are used only when a scale was applied. Scaling R and t together scales Xc, Yc and
  // Zc alike: a factor of 1/4 turns Xc = 8, Zc = 16 into 2 and 4, and the ratio stays 0.5.
  const bool scaled = detail::scale_pose_for_errors(pws, n, R_in, t_in, Rs, ts) != 0;
  const double(*R)[3] = scaled ? Rs : R_in;
  const double* t = scaled ? ts : t_in;
  // The wide routine is picked at run time and is not called for an empty set.
  if (n > 0 && detail::wide_available())
    return detail::pinhole_error_sum_wide(R, t, pws, us, n, uc, vc, fu, fv) / n;
  return detail::pinhole_error_sum(R, t, pws, us, n, uc, vc, fu, fv) / n;
}

void Epnp::relative_error(double& rot_err, double& transl_err, const double R_ref[3][3],
                          const double t_ref[3], const double R_est[3][3],
                          const double t_est[3]) const {
  detail::relative_error(rot_err, transl_err, R_ref, t_ref, R_est, t_est);
}

void Epnp::print_pose(const double R[3][3], const double t[3]) const {
  detail::print_pose(std::cout, R, t);
}

// ---- private steps ------------------------------------------------------------------

void Epnp::choose_control_points() { Steps::choose_control_points(*this); }

// The weights are relative to the control points, so choose_control_points has to run first.
void Epnp::compute_barycentric_coordinates() { Steps::compute_barycentric_coordinates(*this); }

// Addresses the row by cols rather than by the matrix's step, so M must hold doubles in contiguous
// rows: with 12 columns, row 2 starts at element 24.
void Epnp::fill_M(CvMat* M, int row, const double* as, double u, double v) {
  detail::fill_pinhole_rows(M->data.db + row * M->cols, as, u, v, uc, vc, fu, fv);
}

// Works from alphas and us directly, so no M filled by fill_M is passed in.
void Epnp::compute_MtM(double* MtM) {
  detail::pinhole_MtM(alphas, us, number_of_correspondences, number_of_control_points, uc, vc, fu,
                      fv, MtM);
}

// A null-space solution is known only up to sign. The depth of the first point, pcs[2], decides
// it: a negative value puts that point behind the camera, so ccs and pcs are both negated. pcs
// must therefore be up to date.
void Epnp::solve_for_sign() {
  if (pcs[2] < 0.0) detail::negate_solution(ccs, pcs, 1);
}

// Four control points have 6 pairwise distances and four betas have 10 products, hence 6x10. With
// three of each, the counts are 3 and 6.
void Epnp::compute_L_6x10(const double* ut, double* l_6x10) { detail::compute_L(ut, 4, l_6x10); }

void Epnp::compute_L_3x6(const double* ut, double* l_3x6) { detail::compute_L(ut, 3, l_3x6); }

void Epnp::compute_rho(double* rho) { detail::compute_rho(cws, number_of_control_points, rho); }

// The three approximations supply starting betas from the same linear system L and Rho;
// gauss_newton then refines such a start.
void Epnp::find_betas_approx_1(const CvMat* L, const CvMat* Rho, double* betas) {
  detail::find_betas_approx_1(L, Rho, betas);
}

void Epnp::find_betas_approx_2(const CvMat* L, const CvMat* Rho, double* betas) {
  detail::find_betas_approx_2(L, Rho, betas);
}

void Epnp::find_betas_approx_3(const CvMat* L, const CvMat* Rho, double* betas) {
  detail::find_betas_approx_3(L, Rho, betas);
}

// current_betas is both the starting point and the result.
bool Epnp::gauss_newton(const CvMat* L, const CvMat* Rho, double current_betas[4]) {
  return detail::gauss_newton(L, Rho, current_betas);
}

void Epnp::compute_A_and_b_gauss_newton(const double* l, const double* rho, double cb[4],
                                        CvMat* A, CvMat* b) {
  detail::compute_A_and_b_gauss_newton(l, rho, cb, A, b);
}

// A and b are passed as mutable, so a caller should not count on their contents afterwards.
bool Epnp::qr_solve(CvMat* A, CvMat* b, CvMat* X) { return detail::qr_solve(A, b, X); }

double Epnp::compute_R_and_t(const double* ut, const double* betas, double R[3][3],
                             double t[3]) {
  return Steps::compute_R_and_t(*this, ut, betas, R, t);
}

void Epnp::compute_ccs(const double* betas, const double* ut) {
  Steps::compute_ccs(*this, betas, ut);
}

// Takes its input from the object: the camera-frame control points that compute_ccs left there,
// combined with the barycentric weights.
void Epnp::compute_pcs() { Steps::compute_pcs(*this); }

// Aligns the world points with pcs, so compute_pcs and the sign choice must come before it.
void Epnp::estimate_R_and_t(double R[3][3], double t[3]) {
  Steps::estimate_R_and_t(*this, R, t);
}

void Epnp::copy_R_and_t(const double R_src[3][3], const double t_src[3], double R_dst[3][3],
                        double t_dst[3]) const {
  detail::copy_R_and_t(R_src, t_src, R_dst, t_dst);
}

double Epnp::dist2(const double* p1, const double* p2) const { return detail::dist2(p1, p2); }

double Epnp::dot(const double* v1, const double* v2) const { return detail::dot(v1, v2); }

void Epnp::mat_to_quat(const double R[3][3], double q[4]) const { detail::mat_to_quat(R, q); }

}  // namespace Zelkon
