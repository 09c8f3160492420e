#include "numeric/lmdif.h"

#include <climits>
#include <cstdio>
#include "numeric/fortran.h"
#include "numeric/scratch.h"

namespace Zelkon {
namespace detail {

namespace {

// MINPACK calls a plain routine with no user pointer, so the routine and context of the
// refinement that runs on this thread are kept here. Each call saves and restores the
// previous pair, so nested refinements work too.
struct ActiveResidual {
  lmdif_residual fcn;
  void* context;
};
thread_local ActiveResidual* active_residual = nullptr;

void trampoline(int* m, int* n, double* x, double* fvec, int* /*iflag*/) {
  active_residual->fcn(*m, *n, x, fvec, active_residual->context);
}

// Runs lmdif1_ on the given callback; returns without calling it when the work array's size
// would not fit MINPACK's integer.
void run_lmdif1(minpack_residual fcn, int m, int n, double* x, double tol) {
  if (n > m) {
    printf("Error: lmdif called with n > m\n");
    return;
  }
  if (n <= 0) return;
  const long long lwa_wide = 1LL * m * n + 5LL * n + m;
  if (lwa_wide > INT_MAX) return;
  const int lwa = static_cast<int>(lwa_wide);

  Scratch<int, 16> iwa(n);
  Scratch<double, 64> fvec(m);
  Scratch<double, 512> wa(lwa);
  int info = 0;
  lmdif1_(fcn, &m, &n, x, fvec.data(), &tol, &info, iwa.data(), wa.data(), &lwa);
}

struct RestoreActive {
  ActiveResidual* previous;
  ~RestoreActive() { active_residual = previous; }
};

}  // namespace

void lmdif_driver(lmdif_residual fcn, int m, int n, double* x, double tol, void* context) {
  ActiveResidual mine{fcn, context};
  RestoreActive restore{active_residual};
  active_residual = &mine;
  run_lmdif1(trampoline, m, n, x, tol);
}

void lmdif_driver(lmdif_plain_residual fcn, int m, int n, double* x, double tol) {
  run_lmdif1(fcn, m, n, x, tol);
}

}  // namespace detail
}  // namespace Zelkon
