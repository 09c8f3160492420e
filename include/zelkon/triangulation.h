#pragma once
// Triangulation of one 3-D point from two or more calibrated views.
//
// Each function solves a linear least-squares system for a first estimate and refines it by
// Levenberg-Marquardt: the pinhole forms minimise reprojection residuals in normalised image
// coordinates, the direction forms minimise azimuth and elevation differences (azimuth
// atan2(y, x), elevation atan2(z, sqrt(x^2 + y^2)), in radians).
//
// All arrays are row-major doubles owned by the caller. A view has a rotation R (9 doubles)
// and a translation t (3 doubles): a world point X has camera coordinates R*X + t. Pinhole
// views add an intrinsic matrix K (9 doubles) and take image points (u, v) in the pixel
// coordinates to which K applies. Directions are 3 doubles in camera coordinates, of any
// finite non-zero length (tiny and huge lengths alike). result receives 3 doubles; error,
// when not null, one double.
//
// The azimuth of a direction near the z axis changes fast with small errors, and the direction
// forms weigh azimuth and elevation alike: give directions in a frame whose z axis points away
// from the observations (up, for a panoramic camera), not along a pinhole's optical axis.
//
// `negative_z` lifts an image point to (u, v, -1) before K^-1 is applied, for cameras that look
// along their negative z axis; otherwise it is lifted to (u, v, 1). With K = I and
// `negative_z` true, (u, v) is the normalised observation (-u, -v).
//
// No point is defined, and result and error receive NaN (nothing is printed), when:
// - any value a call reads is NaN or infinite, or an image point normalises to infinity;
// - a direction is zero (it points nowhere);
// - every view has the same centre C = -R^T t (to rounding, 1e-12 of the coordinates'
//   magnitude): the views then see the point along one line, at any depth. Views of
//   distinct centres, however close, are triangulated.
// A singular K prints the inverse's messages and the computation goes on with what the failed
// inversion left, so that result is meaningless.
//
// The refinement uses the residuals' exact derivatives and stops when a step moves the point
// by at most 1e-10 of its distance from the origin, in every form; for the same views the
// two-view and many-view forms give the same point. Up to 32 views need no heap memory. The
// functions keep no state and may run on any number of threads at once.

#include "zelkon/export.h"

namespace Zelkon {

// Two pinhole views. error = sqrt(ex0^2 + ey0^2 + ex1^2 + ey1^2), the length of the final
// reprojection residual vector in normalised image coordinates (not pixels).
ZELKON_API void triangulate(const double* point0, const double* point1, double* result,
                            const double* K0, const double* R0, const double* t0, const double* K1,
                            const double* R1, const double* t1, double* error, bool negative_z);

// Two direction views. error = the sum of the four squared angle differences (radians^2,
// no square root), each difference brought within pi of zero by a whole turn.
ZELKON_API void triangulate(const double* direction0, const double* direction1, double* result,
                            const double* R0, const double* t0, const double* R1, const double* t1,
                            double* error);

// k pinhole views, laid out view after view: points 2 doubles per view, K and R 9, t 3.
// error = sqrt(sum of squared reprojection residuals / k), the root mean square per view.
// With k < 2 no point is defined: result and error receive NaN, no array is read (all may
// be null) and nothing is printed. The same holds for k above 268435454, more views than
// these functions accept.
ZELKON_API void triangulate_n(int k, const double* points, double* result, const double* K,
                              const double* R, const double* t, double* error, bool negative_z);

// k direction views: directions 3 doubles per view, R 9, t 3. error =
// sqrt(2 * sum of squared angle differences / k). k < 2 as for the pinhole form.
ZELKON_API void triangulate_n(int k, const double* directions, double* result, const double* R,
                              const double* t, double* error);

}  // namespace Zelkon
