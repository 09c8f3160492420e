// Input that LAPACK cannot take: zero (and negative) dimensions, on which its error handler
// ends the process (a leading dimension of 0 is invalid), and non-finite entries that make
// its singular value iteration run for ever. The drivers settle these themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

// Internal: the kernel's LAPACK drivers themselves.
#include "numeric/matrix.h"
#include "support/capture.h"

namespace Zelkon {
namespace {

using testing_support::stdout_of;

struct EmptyCase {
  const char* name;
  std::function<void()> call;
  const char* message;  // what the call prints
};

TEST(KernelEmptySizes, ReturnWithoutCallingLapack) {
  const double A[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
  const double sentinel = -7.5;
  double out[9] = {sentinel, sentinel, sentinel, sentinel, sentinel,
                   sentinel, sentinel, sentinel, sentinel};
  double U[9], S[3], VT[9];
  int result = -1;
  const EmptyCase cases[] = {
      {"matrix_invert n = 0", [&] { detail::matrix_invert(0, A, out); }, ""},
      {"matrix_invert_inplace n = 0", [&] { detail::matrix_invert_inplace(0, out); }, ""},
      {"dgeev_driver n = 0", [&] { result = detail::dgeev_driver(0, A, out, S); }, ""},
      {"dgeqrf_driver n = 0", [&] { detail::dgeqrf_driver(0, 0, A, out, out); }, ""},
      {"dgelsy_driver 3 x 0", [&] { detail::dgelsy_driver(A, A, out, 3, 0, 1); }, ""},
      {"dgelsy_driver nrhs = 0", [&] { detail::dgelsy_driver(A, A, out, 3, 3, 0); }, ""},
      {"dgelsy_driver 0 x 0", [&] { detail::dgelsy_driver(A, A, out, 0, 0, 1); }, ""},
      {"dgesvd_driver m = -1", [&] { result = detail::dgesvd_driver(-1, 3, A, U, S, VT); },
       "[dgesvd_driver] An error occurred\n"},
  };
  for (const EmptyCase& c : cases) {
    result = -1;
    EXPECT_EQ(stdout_of(c.call), c.message) << c.name;
    for (double v : out) EXPECT_EQ(v, sentinel) << c.name;
  }
  EXPECT_EQ(result, 0);  // dgesvd_driver refuses the negative size
  EXPECT_EQ(detail::dgeev_driver(0, A, out, S), 0);
}

TEST(KernelEmptySizes, SvdOfAnEmptyMatrixHasIdentityFactors) {
  double U[4] = {5, 5, 5, 5}, S[1] = {5}, VT[9] = {5, 5, 5, 5, 5, 5, 5, 5, 5};
  const double A[1] = {0};
  EXPECT_EQ(detail::dgesvd_driver(0, 3, A, U, S, VT), 1);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) EXPECT_EQ(VT[3 * i + j], i == j ? 1.0 : 0.0);
  EXPECT_EQ(S[0], 5);  // S has no entries
  EXPECT_EQ(detail::dgesvd_driver(2, 0, A, U, S, VT), 1);
  EXPECT_EQ(U[0], 1); EXPECT_EQ(U[1], 0); EXPECT_EQ(U[2], 0); EXPECT_EQ(U[3], 1);
}

// LAPACK's dgeev_ ends the process on an infinity (its balancing step calls it an invalid
// argument) and returns garbage on NaN; the driver refuses both, writing nothing.
TEST(KernelNonFiniteInput, EigenRefusesNanAndInfinity) {
  struct Case {
    double bad;
    const char* message;
  };
  const Case cases[] = {{std::nan(""), "[dgeev_driver] Error: nan encountered\n"},
                        {INFINITY, "[dgeev_driver] Error: infinity encountered\n"},
                        {-INFINITY, "[dgeev_driver] Error: infinity encountered\n"}};
  for (const Case& c : cases) {
    double A[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
    A[4] = c.bad;
    double evec[9] = {5, 5, 5, 5, 5, 5, 5, 5, 5}, eval[3] = {5, 5, 5};
    int k = -1;
    EXPECT_EQ(stdout_of([&] { k = detail::dgeev_driver(3, A, evec, eval); }), c.message) << c.bad;
    EXPECT_EQ(k, 0);
    for (double v : evec) EXPECT_EQ(v, 5);
    for (double v : eval) EXPECT_EQ(v, 5);
  }
}

// LAPACK's dgesvd_ loops for ever on these; the driver refuses them.
TEST(KernelNonFiniteInput, SvdRefusesNanAndInfinity) {
  const double kValues[] = {std::nan(""), INFINITY, -INFINITY};
  for (double bad : kValues) {
    double A[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    A[5] = bad;
    double U[9], S[3], VT[16];
    int ok = -1;
    EXPECT_EQ(stdout_of([&] { ok = detail::dgesvd_driver(3, 4, A, U, S, VT); }),
              "[dgesvd_driver] An error occurred\n")
        << bad;
    EXPECT_EQ(ok, 0) << bad;
    for (double v : U) EXPECT_TRUE(std::isnan(v)) << bad;
    for (double v : S) EXPECT_TRUE(std::isnan(v)) << bad;
    for (double v : VT) EXPECT_TRUE(std::isnan(v)) << bad;
  }
}

}  // namespace
}  // namespace Zelkon
