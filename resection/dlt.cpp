#include "zelkon/dlt.h"

#include <Eigen/Eigenvalues>
#include <cmath>
#include <limits>

#include "numeric/matrix.h"
#include "resection/dlt_steps.h"

namespace Zelkon {

namespace {

const int kBlock = 8;

// A scatter whose smallest variance is below this share of the largest is planar (or
// collinear): the world points then leave P undetermined.
constexpr double kPlanarShare = 1e-10;
// Far from the origin, points that agree but for their last bits leave centred coordinates
// that are rounding noise in every direction; a spread below this share of the centroid's
// magnitude counts as none.
constexpr double kRoundingShare = 1e-12;

// The centroid of a point set of `dim` coordinate arrays. Sums run over blocks of 8 points,
// each block sum divided by n before it is added, which keeps the partial sums of large sets
// near the size of the result.
void centroid_of(int n, int dim, const double* const* coords, double* centroid) {
  for (int k = 0; k < dim; k++) {
    centroid[k] = 0.0;
    for (int start = 0; start < n; start += kBlock) {
      const int end = start + kBlock < n ? start + kBlock : n;
      double sum = 0.0;
      for (int i = start; i < end; i++) sum += coords[k][i];
      centroid[k] += sum / n;
    }
  }
}

// Centres a point set on its centroid, in place, and returns the mean distance of the points
// to it (summed in blocks of 8 as the centroid is).
double centre_point_set(int n, int dim, double* const* coords, const double* centroid) {
  for (int k = 0; k < dim; k++)
    for (int i = 0; i < n; i++) coords[k][i] -= centroid[k];

  double mean_distance = 0.0;
  for (int start = 0; start < n; start += kBlock) {
    const int end = start + kBlock < n ? start + kBlock : n;
    double sum = 0.0;
    for (int i = start; i < end; i++) {
      double sq = 0.0;
      for (int k = 0; k < dim; k++) sq += coords[k][i] * coords[k][i];
      sum += std::sqrt(sq);
    }
    mean_distance += sum / n;
  }
  return mean_distance;
}

// The 12x12 normal matrix of the equations r0 = (0, -w, v w) and r1 = (w, 0, -u w) per
// point, w = (X, Y, Z, 1). Summed over the points, r0 r0^T + r1 r1^T has the blocks
//   [ S    0    -Su ]
//   [ 0    S    -Sv ]
//   [ -Su  -Sv  Sr  ]
// with S = sum w w^T, Su = sum u w w^T, Sv = sum v w w^T and Sr = sum (u^2 + v^2) w w^T, so
// only four symmetric 4x4 sums are accumulated per point.
void normal_matrix(int n, const double* u, const double* v, const double* X, const double* Y,
                   const double* Z, double s_img, double s_world, double* N) {
  double S[16] = {0}, Su[16] = {0}, Sv[16] = {0}, Sr[16] = {0};
  for (int i = 0; i < n; i++) {
    const double w[4] = {s_world * X[i], s_world * Y[i], s_world * Z[i], 1.0};
    const double ui = s_img * u[i], vi = s_img * v[i];
    const double r2 = ui * ui + vi * vi;
    for (int a = 0; a < 4; a++) {
      for (int b = a; b < 4; b++) {
        const double ww = w[a] * w[b];
        S[a * 4 + b] += ww;
        Su[a * 4 + b] += ui * ww;
        Sv[a * 4 + b] += vi * ww;
        Sr[a * 4 + b] += r2 * ww;
      }
    }
  }
  for (int i = 0; i < 144; i++) N[i] = 0.0;
  for (int a = 0; a < 4; a++) {
    for (int b = 0; b < 4; b++) {
      const int k = a <= b ? a * 4 + b : b * 4 + a;
      N[a * 12 + b] = S[k];
      N[(4 + a) * 12 + 4 + b] = S[k];
      N[(8 + a) * 12 + 8 + b] = Sr[k];
      N[a * 12 + 8 + b] = N[(8 + b) * 12 + a] = -Su[k];
      N[(4 + a) * 12 + 8 + b] = N[(8 + b) * 12 + 4 + a] = -Sv[k];
    }
  }
}

void fill_nan(double* P) {
  for (int i = 0; i < 12; i++) P[i] = std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

namespace detail {

bool dlt_world_scatter_degenerate(int n, const double* X, const double* Y, const double* Z,
                                  const double* centroid) {
  // The scatter of the centred points divided by their largest coordinate, which keeps tiny
  // and huge point sets from underflowing or overflowing.
  double largest_coordinate = 0.0;
  for (int i = 0; i < n; i++)
    largest_coordinate = std::fmax(
        largest_coordinate,
        std::fmax(std::fabs(X[i] - centroid[0]),
                  std::fmax(std::fabs(Y[i] - centroid[1]), std::fabs(Z[i] - centroid[2]))));
  // A NaN or an overflow goes on, to the messages and NaN of the linear algebra.
  if (!std::isfinite(largest_coordinate)) return false;
  if (largest_coordinate == 0.0) return true;  // all points equal
  const double scale = 1.0 / largest_coordinate;
  double S[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  for (int i = 0; i < n; i++) {
    const double d[3] = {(X[i] - centroid[0]) * scale, (Y[i] - centroid[1]) * scale,
                         (Z[i] - centroid[2]) * scale};
    for (int a = 0; a < 3; a++)
      for (int b = a; b < 3; b++) S[a][b] += d[a] * d[b];
  }
  Eigen::Matrix3d M;
  for (int a = 0; a < 3; a++)
    for (int b = a; b < 3; b++) M(a, b) = M(b, a) = S[a][b] / n;
  if (!M.allFinite()) return false;
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig(M, Eigen::EigenvaluesOnly);
  const double smallest = eig.eigenvalues()(0), largest = eig.eigenvalues()(2);
  const double magnitude = std::fmax(std::fabs(centroid[0]),
                                     std::fmax(std::fabs(centroid[1]), std::fabs(centroid[2])));
  const double noise = kRoundingShare * magnitude * scale;
  return !(smallest > kPlanarShare * largest) || !(smallest > noise * noise);
}

bool dlt_smallest_eigenvector(const double* N, double* vector) {
  // A NaN or infinity goes to the general routine, which reports it with its message.
  bool finite = true;
  for (int i = 0; i < 144; i++) finite &= std::isfinite(N[i]);
  if (finite) {
    // N is symmetric: its symmetric eigen-decomposition gives the same eigenvector to
    // rounding, several times faster, with the eigenvalues in increasing order.
    const Eigen::Map<const Eigen::Matrix<double, 12, 12, Eigen::RowMajor>> A(N);
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 12, 12>> eig(A);
    if (eig.info() == Eigen::Success) {
      // The smallest eigenvalue, the first of equal values winning.
      int smallest = 0;
      for (int j = 1; j < 12; j++)
        if (eig.eigenvalues()(j) < eig.eigenvalues()(smallest)) smallest = j;
      for (int i = 0; i < 12; i++) vector[i] = eig.eigenvectors()(i, smallest);
      return true;
    }
  }
  double evec[144], eval[12];
  const int k = detail::dgeev_driver(12, N, evec, eval);
  int smallest = -1;
  double bound = std::numeric_limits<double>::max();
  for (int j = 0; j < k; j++) {
    if (eval[j] < bound) {
      bound = eval[j];
      smallest = j;
    }
  }
  if (smallest < 0) return false;
  for (int i = 0; i < 12; i++) vector[i] = evec[smallest * 12 + i];
  return true;
}

}  // namespace detail

void DLT(int n, double* u, double* v, double* X, double* Y, double* Z, double* P) {
  // Fewer than six correspondences leave P undetermined: say so with NaN rather than
  // return an arbitrary matrix.
  if (n < 6) {
    fill_nan(P);
    return;
  }

  double* image[2] = {u, v};
  double* world[3] = {X, Y, Z};
  double c_img[2], c_world[3];
  centroid_of(n, 3, world, c_world);
  // World points on one plane or one line leave P undetermined: NaN, before any input is
  // changed.
  if (detail::dlt_world_scatter_degenerate(n, X, Y, Z, c_world)) {
    fill_nan(P);
    return;
  }
  centroid_of(n, 2, image, c_img);
  const double s_img = std::sqrt(2.0) / centre_point_set(n, 2, image, c_img);
  const double s_world = std::sqrt(2.0) / centre_point_set(n, 3, world, c_world);

  // The normalising matrices take the caller's coordinates to the centred and scaled ones
  // that the linear system is built from.
  double T_img[9] = {s_img, 0, -s_img * c_img[0], 0, s_img, -s_img * c_img[1], 0, 0, 1};
  const double T_world[16] = {s_world, 0, 0, -s_world * c_world[0],
                              0, s_world, 0, -s_world * c_world[1],
                              0, 0, s_world, -s_world * c_world[2],
                              0, 0, 0, 1};

  double N[144];
  normal_matrix(n, u, v, X, Y, Z, s_img, s_world, N);

  // The eigenvector of the smallest eigenvalue.
  double eigenvector[12];
  if (!detail::dlt_smallest_eigenvector(N, eigenvector)) {
    fill_nan(P);
    return;
  }

  double P_norm[12];
  const double last = eigenvector[11];
  for (int i = 0; i < 12; i++) P_norm[i] = eigenvector[i] / last;

  detail::matrix_invert_inplace(3, T_img);
  double Q[12];
  detail::matrix_product(3, 3, 3, 4, T_img, P_norm, Q);
  detail::matrix_product(3, 4, 4, 4, Q, T_world, P);
}

}  // namespace Zelkon
