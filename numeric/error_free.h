#pragma once
// Error-free transformations of doubles, the building blocks of the compensated evaluations
// that decide the signs of polynomials beside clustered roots: a + b = s + e (Knuth) and
// a b = p + e (Dekker, with Veltkamp's split into halves of the significand), exact in the
// absence of underflow and overflow.

namespace Zelkon::detail {

inline void two_sum(double a, double b, double* s, double* e) {
  *s = a + b;
  const double z = *s - a;
  *e = (a - (*s - z)) + (b - z);
}

inline void two_product(double a, double b, double* p, double* e) {
  constexpr double kSplitter = 134217729.0;  // 2^27 + 1
  *p = a * b;
  const double ca = kSplitter * a, cb = kSplitter * b;
  const double aHigh = ca - (ca - a), aLow = a - aHigh;
  const double bHigh = cb - (cb - b), bLow = b - bHigh;
  *e = ((aHigh * bHigh - *p) + aHigh * bLow + aLow * bHigh) + aLow * bLow;
}

}  // namespace Zelkon::detail
