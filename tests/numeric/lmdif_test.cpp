// Internal: the MINPACK driver itself.
#include "numeric/lmdif.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "support/capture.h"

namespace Zelkon {
namespace {

using testing_support::stdout_of;

// Residuals: x - target, one per parameter, then sums of pairs (m = n + 1 for n = 3).
struct Target {
  double t[3];
  // Counts evaluations, so that the refusal test can show the driver gave up before its first
  // call.
  int calls = 0;
};

void offset_residuals(int m, int n, const double* x, double* f, void* ctx) {
  Target* target = static_cast<Target*>(ctx);
  target->calls++;
  for (int i = 0; i < n; i++) f[i] = x[i] - target->t[i];
  // The extra row repeats information the first n rows already hold, so all residuals still vanish
  // together at the target. With m = n the loop does not run.
  for (int i = n; i < m; i++) f[i] = (x[0] + x[1]) - (target->t[0] + target->t[1]);
}

TEST(Lmdif, ZeroResidualStartIsKeptAndSilent) {
  Target target{{1, 2, 3}};
  double x[3] = {1, 2, 3};
  // The start is the exact solution, so every residual is 0 and the exact comparisons below would
  // catch even a tiny step.
  EXPECT_EQ(stdout_of([&] { detail::lmdif_driver(offset_residuals, 4, 3, x, 1e-10, &target); }),
            "");
  EXPECT_EQ(x[0], 1);
  EXPECT_EQ(x[1], 2);
  EXPECT_EQ(x[2], 3);
}

TEST(Lmdif, MoreParametersThanResidualsIsRefused) {
  Target target{{1, 2, 3}};
  double x[3] = {0, 0, 0};
  EXPECT_EQ(stdout_of([&] { detail::lmdif_driver(offset_residuals, 2, 3, x, 1e-10, &target); }),
            "Error: lmdif called with n > m\n");
  EXPECT_EQ(target.calls, 0);
  EXPECT_EQ(x[0], 0);
}

TEST(Lmdif, SquareSystemIsSolved) {
  Target target{{-1, 0.5, 4}};
  double x[3] = {0, 0, 0};
  // m = n = 3 is the boundary that the n > m refusal must still let through.
  detail::lmdif_driver(offset_residuals, 3, 3, x, 1e-10, &target);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(x[i], target.t[i], 1e-9);
}

// Rosenbrock as two residuals: a nonlinear problem with a known minimum at (1, 1).
void rosenbrock(int*, int*, double* x, double* f, int*) {
  // At the start (-1.2, 1) the residuals are 10 (1 - 1.44) = -4.4 and 2.2.
  f[0] = 10 * (x[1] - x[0] * x[0]);
  f[1] = 1 - x[0];
}

TEST(Lmdif, PlainCallbackSolvesRosenbrock) {
  double x[2] = {-1.2, 1};
  detail::lmdif_driver(rosenbrock, 2, 2, x, 1e-12);
  EXPECT_NEAR(x[0], 1, 1e-8);
  EXPECT_NEAR(x[1], 1, 1e-8);
}

void constant_residuals(int m, int, const double*, double* f, void*) {
  for (int i = 0; i < m; i++) f[i] = 1.0;
}

TEST(Lmdif, ConstantResidualsLeaveXUnchanged) {
  double x[3] = {0.25, -4, 7};
  // Differences of a constant are zero, so no direction lowers the sum of squares. The null
  // context is fine because this callback ignores it.
  EXPECT_EQ(stdout_of([&] { detail::lmdif_driver(constant_residuals, 4, 3, x, 1e-10, nullptr); }),
            "");
  EXPECT_EQ(x[0], 0.25);
  EXPECT_EQ(x[1], -4);
  EXPECT_EQ(x[2], 7);
}

// A residual routine that starts a refinement of its own sees its own context afterwards.
struct Nested {
  Target inner{{5, 6, 7}};
  Target outer{{1, 1, 1}};
  bool inner_done = false;
};

void nesting_residuals(int m, int n, const double* x, double* f, void* ctx) {
  Nested* nested = static_cast<Nested*>(ctx);
  if (!nested->inner_done) {
    nested->inner_done = true;
    double y[3] = {0, 0, 0};
    // Runs inside an evaluation of the outer problem, with another callback and another context
    // type. The flag set above limits it to the first evaluation.
    detail::lmdif_driver(offset_residuals, 3, 3, y, 1e-10, &nested->inner);
    EXPECT_NEAR(y[2], 7, 1e-9);
  }
  // Later outer evaluations must again receive the Nested pointer. If the inner run left its
  // Target behind, the cast above would read the wrong object.
  offset_residuals(m, n, x, f, &nested->outer);
}

TEST(Lmdif, NestedRefinementRestoresTheOuterContext) {
  Nested nested;
  double x[3] = {0, 0, 0};
  detail::lmdif_driver(nesting_residuals, 4, 3, x, 1e-10, &nested);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(x[i], 1, 1e-9);
}

// Each thread refines its own problems; every result must equal the single-threaded one.
TEST(Lmdif, ThreadsNeverShareContexts) {
  const int kThreads = 8, kProblems = 100;
  auto solve = [](int t, int p, double* x) {
    // Every (t, p) pair has its own target, e.g. t = 3, p = 10 gives {3, 5, -3}, so a context
    // mixed up between threads shows as a wrong root.
    Target target{{double(t), 0.5 * p, -double(t)}};
    x[0] = x[1] = x[2] = 0;
    detail::lmdif_driver(offset_residuals, 4, 3, x, 1e-10, &target);
  };
  std::vector<double> reference(kThreads * kProblems * 3), threaded(reference.size());
  for (int t = 0; t < kThreads; t++)
    for (int p = 0; p < kProblems; p++) solve(t, p, &reference[(t * kProblems + p) * 3]);

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([t, &solve, &threaded] {
      // Each problem owns three slots, e.g. t = 2, p = 5 writes 615 to 617, so the threads need no
      // lock.
      for (int p = 0; p < kProblems; p++) solve(t, p, &threaded[(t * kProblems + p) * 3]);
    });
  for (auto& th : threads) th.join();
  // Exact equality is intended: the same inputs must take the same steps on any thread.
  for (std::size_t i = 0; i < reference.size(); i++) ASSERT_EQ(threaded[i], reference[i]) << i;
}

}  // namespace
}  // namespace Zelkon
