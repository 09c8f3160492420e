#pragma once
// The part of Epnp and ZPanoEPnP that does not depend on the kind of observation: storage
// of the correspondences and the order of the steps of compute_pose. E is one of the two
// classes; it supplies compute_MtM, solve_for_sign and reprojection_error, and
// E::observation_size doubles per observation.

#include <opencv2/core/core_c.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>

#include "resection/epnp_common.h"
#include "resection/epnp_linalg.h"
#include "resection/epnp_measurements.h"
#include "resection/epnp_wide.h"

namespace Zelkon {
namespace detail {

template <class E>
struct EpnpSteps {
  static constexpr int obs = E::observation_size;
  // The most correspondences whose measurement matrix, up to 3n rows of 12 doubles, has an
  // int-sized number of entries; every array index then fits an int as well.
  static constexpr int max_correspondences = INT_MAX / 36;

  // ---- storage -------------------------------------------------------------------------

  static void make_empty(E& e) {
    e.pws = e.us = e.alphas = e.pcs = nullptr;
    e.maximum_number_of_correspondences = e.number_of_correspondences = 0;
    e.number_of_control_points = 4;
    for (int j = 0; j < 4; ++j) {
      for (int c = 0; c < 3; ++c) e.cws[j][c] = e.ccs[j][c] = e.alpha_moments[j][c] = 0;
      e.mean_alphas[j] = 0;
    }
  }

  static void release(E& e) {
    delete[] e.pws;
    delete[] e.us;
    delete[] e.alphas;
    delete[] e.pcs;
  }

  // Arrays for `capacity` correspondences holding the first `count` of `from`; the old
  // arrays of e are freed only once the new ones exist.
  static void reallocate(E& e, int capacity, const E& from, int count) {
    const std::size_t n = static_cast<std::size_t>(capacity);
    std::unique_ptr<double[]> pws(new double[3 * n]), us(new double[obs * n]),
        alphas(new double[4 * n]), pcs(new double[3 * n]);
    std::copy(from.pws, from.pws + 3 * count, pws.get());
    std::copy(from.us, from.us + obs * count, us.get());
    std::copy(from.alphas, from.alphas + 4 * count, alphas.get());
    std::copy(from.pcs, from.pcs + 3 * count, pcs.get());
    release(e);
    e.pws = pws.release();
    e.us = us.release();
    e.alphas = alphas.release();
    e.pcs = pcs.release();
    e.maximum_number_of_correspondences = capacity;
  }

  static void copy(E& e, const E& other) {
    if (&e == &other) return;
    if (other.maximum_number_of_correspondences > 0) {
      reallocate(e, other.maximum_number_of_correspondences, other,
                 other.number_of_correspondences);
    } else {
      release(e);
      e.pws = e.us = e.alphas = e.pcs = nullptr;
      e.maximum_number_of_correspondences = 0;
    }
    e.number_of_correspondences = other.number_of_correspondences;
    e.number_of_control_points = other.number_of_control_points;
    copy_solution_state(e, other);
  }

  // Takes other's storage and leaves other empty.
  static void move(E& e, E& other) {
    if (&e == &other) return;
    release(e);
    e.pws = other.pws;
    e.us = other.us;
    e.alphas = other.alphas;
    e.pcs = other.pcs;
    e.maximum_number_of_correspondences = other.maximum_number_of_correspondences;
    e.number_of_correspondences = other.number_of_correspondences;
    e.number_of_control_points = other.number_of_control_points;
    copy_solution_state(e, other);
    make_empty(other);
  }

  // Control points and the per-solve sums: not needed for the next solve, but a copy is
  // then the same object in every part.
  static void copy_solution_state(E& e, const E& other) {
    std::copy(&other.cws[0][0], &other.cws[0][0] + 12, &e.cws[0][0]);
    std::copy(&other.ccs[0][0], &other.ccs[0][0] + 12, &e.ccs[0][0]);
    std::copy(&other.alpha_moments[0][0], &other.alpha_moments[0][0] + 12, &e.alpha_moments[0][0]);
    std::copy(other.mean_alphas, other.mean_alphas + 4, e.mean_alphas);
  }

  // Grows to n, keeping the stored correspondences; n beyond the limit is refused before
  // anything is allocated.
  static void reserve(E& e, int n) {
    if (n <= e.maximum_number_of_correspondences || n > max_correspondences) return;
    reallocate(e, n, e, e.number_of_correspondences);
  }

  static void add(E& e, const double pw[3], const double observation[obs]) {
    if (e.number_of_correspondences >= e.maximum_number_of_correspondences) {
      if (e.maximum_number_of_correspondences >= max_correspondences) return;
      reserve(e, std::min(max_correspondences,
                          std::max(8, 2 * e.maximum_number_of_correspondences)));
    }
    const int i = e.number_of_correspondences;
    std::copy(pw, pw + 3, e.pws + 3 * i);
    std::copy(observation, observation + obs, e.us + obs * i);
    e.number_of_correspondences = i + 1;
  }

  // ---- the steps of compute_pose -------------------------------------------------------

  static void choose_control_points(E& e) {
    e.number_of_control_points =
        detail::choose_control_points(e.pws, e.number_of_correspondences, e.cws);
  }

  static void compute_barycentric_coordinates(E& e) {
    detail::compute_barycentric_coordinates(e.pws, e.number_of_correspondences, e.cws,
                                            e.number_of_control_points, e.alphas, e.alpha_moments,
                                            e.mean_alphas);
  }

  static void compute_ccs(E& e, const double* betas, const double* ut) {
    detail::compute_ccs(betas, ut, e.number_of_control_points, e.ccs);
  }

  static void compute_pcs(E& e) {
    detail::compute_pcs(e.alphas, e.ccs, e.number_of_correspondences, e.pcs);
  }

  static void estimate_R_and_t(E& e, double R[3][3], double t[3]) {
    detail::estimate_R_and_t(e.alpha_moments, e.mean_alphas, e.ccs, e.cws[0],
                             e.number_of_control_points == 3, R, t);
  }

  // World coordinates beyond [2^-100, 2^100] in magnitude: the pose of the world scaled by 2^-k
  // (exact, so that its camera-frame points and image points are those of the original
  // world divided by 2^k, and the same rotation fits) with its translation times 2^k. A
  // translation that leaves the range of double has no pose to write: NaN.
  static double compute_pose_rescaled(E& e, double R[3][3], double t[3], bool* written) {
    const int n = e.number_of_correspondences, k = detail::world_exponent(e.pws, n);
    std::unique_ptr<double[]> scaled(new double[3 * static_cast<std::size_t>(n)]);
    for (int i = 0; i < 3 * n; ++i) scaled[i] = std::ldexp(e.pws[i], -k);
    struct Restore {
      E& e;
      double* pws;
      ~Restore() { e.pws = pws; }
    } restore{e, e.pws};
    e.pws = scaled.get();
    double Rs[3][3], ts[3];
    bool solved = false;
    const double err = compute_pose(e, Rs, ts, &solved);
    if (!solved) return err;
    for (double& v : ts) {
      v = std::ldexp(v, k);
      if (!std::isfinite(v)) return std::numeric_limits<double>::quiet_NaN();
    }
    e.copy_R_and_t(Rs, ts, R, t);
    if (written != nullptr) *written = true;
    return err;
  }

  // What compute_barycentric_coordinates and compute_MtM give for image points, to rounding:
  // the moments and mean weights from the scatter, the first correspondence's weights (the
  // sign rule reads them; the others are not stored) and M^T M from the weighted sums.
  template <class Pinhole = E>
  static void fused_weights(Pinhole& e, const detail::WorldScatter& scatter, double* mtm) {
    const int n = e.number_of_correspondences, ncp = e.number_of_control_points;
    double cci[9];
    detail::control_frame_inverse(e.cws, ncp, cci);
    detail::moments_from_scatter(scatter, cci, n, e.alpha_moments, e.mean_alphas);
    const double d0[3] = {e.pws[0] - e.cws[0][0], e.pws[1] - e.cws[0][1], e.pws[2] - e.cws[0][2]};
    for (int j = 0; j < 3; ++j) e.alphas[1 + j] = detail::dot(cci + 3 * j, d0);
    e.alphas[0] = 1.0 - e.alphas[1] - e.alphas[2] - e.alphas[3];
    double sums[4][10];
    detail::pinhole_weight_sums_wide(e.pws, n, e.cws[0], cci, ncp, e.us, e.uc, e.vc, sums);
    detail::pinhole_MtM_from_sums(sums, ncp, e.fu, e.fv, mtm);
  }

  // The camera-frame point of the first correspondence: all that the sign rule reads (the
  // rotation and translation come from the control points and the weights' moments).
  static void compute_first_pc(E& e) { detail::compute_pcs(e.alphas, e.ccs, 1, e.pcs); }

  static double compute_R_and_t(E& e, const double* ut, const double* betas, double R[3][3],
                                double t[3]) {
    candidate_pose(e, ut, betas, R, t);
    return e.reprojection_error(R, t);
  }

  // compute_R_and_t without the error.
  static void candidate_pose(E& e, const double* ut, const double* betas, double R[3][3],
                             double t[3]) {
    e.compute_ccs(betas, ut);
    compute_first_pc(e);
    e.solve_for_sign();
    e.estimate_R_and_t(R, t);
  }

  // The three candidates' poses and errors; with image points and AVX2 the errors in one pass
  // over the points (the same sums as three passes).
  static void candidates(E& e, const double* ut, const double betas[3][4], double Rs[3][3][3],
                         double ts[3][3], double err[3]) {
    if constexpr (E::observation_size == 2) {
      const int n = e.number_of_correspondences;
      if (detail::wide_available()) {
        for (int k = 0; k < 3; ++k) candidate_pose(e, ut, betas[k], Rs[k], ts[k]);
        double sums[3];
        detail::pinhole_error_sums_wide3(Rs, ts, e.pws, e.us, n, e.uc, e.vc, e.fu, e.fv, sums);
        for (int k = 0; k < 3; ++k) err[k] = sums[k] / n;
        return;
      }
    }
    for (int k = 0; k < 3; ++k) err[k] = e.compute_R_and_t(ut, betas[k], Rs[k], ts[k]);
  }

  // Writes R and t and returns the chosen candidate's error, or returns NaN and writes
  // nothing when no pose follows from the correspondences; *written tells which.
  static double compute_pose(E& e, double R[3][3], double t[3], bool* written = nullptr) {
    if (written != nullptr) *written = false;
    if (e.number_of_correspondences < 4) return std::numeric_limits<double>::quiet_NaN();
    // Image points, and a processor with AVX2: the weights' moments from the scatter, and
    // the weights with their sums for M^T M in one pass (fused_weights); otherwise the steps
    // one by one.
    const bool fused = E::observation_size == 2 && detail::wide_available();
    detail::WorldScatter scatter;
    e.number_of_control_points = detail::choose_control_points(e.pws, e.number_of_correspondences,
                                                               e.cws, fused ? &scatter : nullptr);
    if (e.number_of_control_points < 0) return compute_pose_rescaled(e, R, t, written);
    // Collinear or coincident world points leave the pose undetermined.
    if (e.number_of_control_points == 0) return std::numeric_limits<double>::quiet_NaN();

    const int ncp = e.number_of_control_points, dim = 3 * ncp;
    double mtm[144], d[12], ut[144];
    bool done = false;
    if constexpr (E::observation_size == 2) {
      if (fused) {
        fused_weights(e, scatter, mtm);
        done = true;
      }
    }
    if (!done) {
      e.compute_barycentric_coordinates();
      e.compute_MtM(mtm);
    }
    detail::symmetric_svd(mtm, dim, ncp, d, ut);

    double l[6 * 10], rho[6];
    if (ncp == 4)
      e.compute_L_6x10(ut, l);
    else
      e.compute_L_3x6(ut, l);
    e.compute_rho(rho);
    CvMat L = cvMat(detail::pair_count(ncp), detail::product_count(ncp), CV_64FC1, l);
    CvMat Rho = cvMat(detail::pair_count(ncp), 1, CV_64FC1, rho);

    // The three candidates. In the planar form three distances meet three betas, and a
    // Gauss-Newton on all of them fits the distances exactly, noise included, by bending the
    // solution into kernel directions that the measurements reject: from a few points at
    // 1 px that could turn the pose by tens of degrees, and no candidate was left near it.
    // There each candidate refines only the betas its own approximation estimated (three,
    // two and one), so that the choice also sees the solutions of the smaller kernels.
    const bool planar = ncp == 3;
    const int free_betas[3] = {planar ? 3 : 4, planar ? 2 : 4, planar ? 1 : 4};
    double betas[3][4], Rs[3][3][3], ts[3][3], err[3];
    bool solved[3];
    e.find_betas_approx_1(&L, &Rho, betas[0]);
    e.find_betas_approx_2(&L, &Rho, betas[1]);
    e.find_betas_approx_3(&L, &Rho, betas[2]);
    // Five Gauss-Newton steps per candidate (gauss_newton's), the three candidates in turn.
    detail::gauss_newton_three(&L, &Rho, betas, free_betas, solved);
    candidates(e, ut, betas, Rs, ts, err);

    // A candidate whose Gauss-Newton met a zero column has a beta its distance constraints
    // leave free: it takes no part in the choice. When none is left, no pose follows.
    const int N = detail::choose_solved_candidate(err, solved);
    if (N < 0) return std::numeric_limits<double>::quiet_NaN();

    e.copy_R_and_t(Rs[N], ts[N], R, t);
    if (written != nullptr) *written = true;
    return err[N];
  }
};

}  // namespace detail
}  // namespace Zelkon
