#pragma once
// Steps of the direct linear transform, reachable for their tests.

namespace Zelkon {
namespace detail {

// True when the world points (three coordinate arrays of n, with the given centroid) lie on
// one plane or one line, or all coincide, so that they leave P undetermined: the smallest
// variance of their scatter is below 1e-10 of the largest, or its spread is below 1e-12 of
// the centroid's magnitude (rounding noise far from the origin). False for a scatter that is
// not finite.
bool dlt_world_scatter_degenerate(int n, const double* X, const double* Y, const double* Z,
                                  const double* centroid);

// The unit eigenvector of the smallest eigenvalue of the symmetric 12x12 matrix N
// (row-major), by a symmetric eigen-decomposition. A NaN or an infinity in N goes to
// dgeev_driver instead, which prints its message and finds no eigenvalue: false, and vector
// is not written.
bool dlt_smallest_eigenvector(const double* N, double* vector);

}  // namespace detail
}  // namespace Zelkon
