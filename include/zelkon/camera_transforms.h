#pragma once
// Conversions between camera representations. In every pose a world point X has camera
// coordinates R X + t. Matrices are row-major; the 4x4 rendering matrices act on column
// vectors (x, y, z, 1) from the left, the camera looks along -z (OpenGL's convention), and
// near and far planes are 1 and 1000. The functions keep no state, return no status and may
// run on any number of threads at once.

#include "zelkon/export.h"

namespace Zelkon {

// Model-view matrix mv = [R, t; 0, 1] and perspective projection p of a camera with focal
// length f (pixels) whose principal point is the image centre (width / 2, height / 2).
ZELKON_API void CamTran(const double R[3][3], const double t[3], double f, double width,
                        double height, double mv[4][4], double p[4][4]);
// The same centred on ((width - 1) / 2, (height - 1) / 2) and shifted by the principal
// offset: the optical axis is cx pixels right of that centre and cy pixels above it.
ZELKON_API void CamTran(const double R[3][3], const double t[3], double f, double width,
                        double height, double mv[4][4], double p[4][4], double cx, double cy);

// The pose after the world is moved by X' = s R2 X + t2: Rout = R R2^T, tout = s t - Rout t2,
// so Rout X' + tout = s (R X + t). The outputs may be the input arrays.
ZELKON_API void addTrans2CamT(const double R[3][3], const double t[3], double s,
                              const double R2[3][3], const double t2[3], double Rout[3][3],
                              double tout[3]);

// P = [K R, K t].
ZELKON_API void compositeP(double P[3][4], const double K[3][3], const double R[3][3],
                           const double t[3]);
// K (upper triangular), R (orthogonal) and t with P = K [R, t], from the RQ factorisation of
// the left 3x3 block. Signs are not normalised: K may have negative diagonal entries and R
// may be a reflection. A singular left block prints the inversion's messages on standard
// output and gives t = NaN.
ZELKON_API void decompositeP(const double P[3][4], double K[3][3], double R[3][3],
                             double t[3]);

}  // namespace Zelkon
