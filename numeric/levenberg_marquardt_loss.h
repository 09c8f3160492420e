#pragma once
// Robust losses of the Levenberg-Marquardt engine (numeric/levenberg_marquardt.h): rho(s) of
// a residual block's squared norm s, and its derivative rho'(s), the block's weight in the
// normal equations. rho(s) = s (None), s or 2 k sqrt(s) - k^2 beyond s = k^2 (Huber),
// k^2 log(1 + s / k^2) (Cauchy), k the scale.
//
// Every finite positive scale works. Where k^2 would underflow (k below 2^-300) the loss is
// evaluated in units of k (Huber) or k^2 (Cauchy): rho / unit and rho' / unit, which scale
// the cost and the normal equations alike and leave every step unchanged; `unit` converts a
// cost back. Where k^2 overflows, Cauchy is the square (the two differ by s^2 / k^2).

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
  // Below this scale the loss is evaluated in its own units (k^2 < 2^-600 stays normal).
  static constexpr double kSmallScale = 0x1p-300;
  // A weight never exceeds this (a residual of exactly 0 under a tiny scale).
  static constexpr double kLargestWeight = 1e300;

  LossFunction() = default;
  LossFunction(Kind kind_, double scale) : kind(kind_), k(scale), k2(scale * scale) {
    small = kind != kNone && k < kSmallScale;
    if (small) unit = kind == kHuber ? k : k * k;  // k * k may underflow to 0: costs vanish
  }

  Kind kind = kNone;
  double k = 1.0;
  double k2 = 1.0;
  bool small = false;
  double unit = 1.0;

  void evaluate(double s, double* rho, double* weight) const {
    if (small) return evaluate_small(s, rho, weight);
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
        if (!(k2 < HUGE_VAL)) {  // s / k^2 below 2^-1024 s: the square
          *rho = s;
          *weight = 1.0;
          return;
        }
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

 private:
  // rho / unit and rho' / unit for k < kSmallScale, with q = sqrt(s) / k.
  void evaluate_small(double s, double* rho, double* weight) const {
    const double root = std::sqrt(s), q = root / k;
    if (kind == kHuber) {
      if (q <= 1.0) {
        *rho = q * root;  // s / k
        *weight = 1.0 / k;
      } else {
        *rho = 2.0 * root - k;
        *weight = 1.0 / root;
      }
    } else {
      // log(1 + q^2), and 1 / (k^2 + s) as (1 / k) / (k (1 + q^2)), whose factors stay in
      // range where k^2 does not.
      if (q < 0x1p500) {
        *rho = std::log1p(q * q);
        *weight = (1.0 / k) / (k * (1.0 + q * q));
      } else {  // q may overflow for a subnormal k: the logarithms apart
        *rho = 2.0 * (std::log(root) - std::log(k));
        *weight = 1.0 / s;
      }
    }
    if (*weight > kLargestWeight) *weight = kLargestWeight;
  }
};

}  // namespace detail
}  // namespace Zelkon
