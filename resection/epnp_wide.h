#pragma once
// Four-lane (AVX2) forms of the per-point sums of the EPnP estimators, taken at run time where
// the processor has AVX2 (wide_available). Each point's term is computed with the same
// operations, in the same order, as in the two-lane forms of epnp.cpp and pano_epnp.cpp, so
// only the order of the final additions differs.

namespace Zelkon {
namespace detail {

// True where the processor runs AVX2 (checked once).
bool wide_available();

// The two-lane forms (any processor), in epnp.cpp and pano_epnp.cpp.
double pinhole_error_sum(const double R[3][3], const double t[3], const double* pws,
                         const double* us, int n, double uc, double vc, double fu, double fv);
double bearing_error_sum(const double R[3][3], const double t[3], const double* pws,
                         const double* bearings, int stride, int n,
                         void (*report)(double g, double h));

// Sum over the n points of the reprojection error under R, t (us: 2 doubles per point).
double pinhole_error_sum_wide(const double R[3][3], const double t[3], const double* pws,
                              const double* us, int n, double uc, double vc, double fu,
                              double fv);

// The same sums for three poses in one pass over the points (each the bits of its own
// pinhole_error_sum_wide).
void pinhole_error_sums_wide3(const double R[3][3][3], const double t[3][3], const double* pws,
                              const double* us, int n, double uc, double vc, double fu,
                              double fv, double sums[3]);

// Sum over the n points of the angular error sqrt(g^2 + h^2) under R, t; bearing i starts at
// bearings[stride * i] with its azimuth and elevation at offsets 3 and 4. Calls report(g, h),
// in the order of the points, for each point with a difference above 3.0.
double bearing_error_sum_wide(const double R[3][3], const double t[3], const double* pws,
                              const double* bearings, int stride, int n,
                              void (*report)(double g, double h));

// Three 6 x 4 Householder least-squares solves at once, one per lane, each with exactly the
// arithmetic of qr_solve (the same bits): a[l] (row-major) and b[l] are destroyed and x[l]
// written. singular[l] tells where a column was zero; x[l] is then 0, as qr_solve leaves it,
// and the caller reports it.
void householder_solve3_wide(double a[3][24], double b[3][6], double x[3][4], bool singular[3]);

// The weights a_i of the n points (a_ij = cci_j . (pw_i - c) for j = 1..3, a_i0 = 1 - the
// others, as compute_barycentric_coordinates computes them) and the sums of pinhole_MtM_from_sums,
// in one pass, without storing the weights: sums[m][p] = sum_i a_ij a_ik w_im. ncp is 4 or 3.
void pinhole_weight_sums_wide(const double* pws, int n, const double c[3], const double cci[9],
                              int ncp, const double* us, double uc, double vc,
                              double sums[4][10]);

}  // namespace detail
}  // namespace Zelkon
