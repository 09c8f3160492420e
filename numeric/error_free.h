#pragma once
// Error-free transformations of doubles, a + b = s + e (Knuth) and a b = p + e (Dekker, with
// Veltkamp's split into halves of the significand), exact in the absence of underflow and
// overflow, and the compensated evaluation of polynomials built on them, which decides the
// signs of polynomials beside clustered roots.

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

// Compensated Horner's rule (Graillat, Langlois and Louvet) for (lead + leadLow) t^count +
// sum (high[i] + low[i]) t^(count - 1 - i), each coefficient the unevaluated sum of two
// doubles: as accurate as Horner's rule in twice the precision of double, |error| <=
// u |value| + (2 count u)^2 sum |terms| for u = 2^-53.
inline double compensated_horner(double lead, double leadLow, const double* high,
                                 const double* low, int count, double t) {
  double g = lead, correction = leadLow;
  for (int i = 0; i < count; ++i) {
    double product, productError, sumError;
    two_product(g, t, &product, &productError);
    two_sum(product, high[i], &g, &sumError);
    correction = correction * t + (productError + sumError + low[i]);
  }
  return g + correction;
}

}  // namespace Zelkon::detail
