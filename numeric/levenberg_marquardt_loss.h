#pragma once
// Robust losses of the Levenberg-Marquardt engine (numeric/levenberg_marquardt.h): rho(s) of
// a residual block's squared norm s, and its derivative rho'(s), the block's weight in the
// normal equations. rho(s) = s (None), s or 2 k sqrt(s) - k^2 beyond s = k^2 (Huber),
// k^2 log(1 + s / k^2) (Cauchy), k the scale.

#include <cmath>

namespace Zelkon {
namespace detail {

// The plain square, known at compile time: the engine then skips the weights.
struct SquaredLoss {
  static constexpr bool kPlain = true;
  void evaluate(double s, double* rho, double* weight) const {
    *rho = s;
    *weight = 1.0;
  }
};

struct LossFunction {
  enum Kind { kNone, kHuber, kCauchy };
  static constexpr bool kPlain = false;

  LossFunction() = default;
  LossFunction(Kind kind_, double scale) : kind(kind_), k(scale), k2(scale * scale) {}

  Kind kind = kNone;
  double k = 1.0;
  double k2 = 1.0;

  void evaluate(double s, double* rho, double* weight) const {
    switch (kind) {
      case kHuber:
        if (s <= k2) {
          *rho = s;
          *weight = 1.0;
        } else {
          const double root = std::sqrt(s);
          *rho = 2.0 * k * root - k2;
          *weight = k / root;
        }
        return;
      case kCauchy: {
        const double a = s / k2;
        *rho = k2 * std::log1p(a);
        *weight = 1.0 / (1.0 + a);
        return;
      }
      case kNone:
      default:
        *rho = s;
        *weight = 1.0;
        return;
    }
  }
};

}  // namespace detail
}  // namespace Zelkon
