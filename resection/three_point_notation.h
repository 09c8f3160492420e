#pragma once
// The three-point problem of a solver (ZP3PSolver's members) in the notation of the methods
// after Grunert and after Fischler: a^2 = sqDist12, b^2 = sqDist02, c^2 = sqDist01,
// cos alpha = cos12, cos beta = cos02, cos gamma = cos01; the cosines and squared sides also
// in the order of the side equations, (0, 1), (0, 2), (1, 2).

#include "zelkon/p3p.h"

namespace Zelkon {
namespace detail {

struct ThreePointNotation {
  double a2, b2, c2, ca, cb, cg;
  double cosines[3], sides[3];
};

inline ThreePointNotation notation_of(const ZP3PSolver& s) {
  return ThreePointNotation{s.sqDist12,
                            s.sqDist02,
                            s.sqDist01,
                            s.cos12,
                            s.cos02,
                            s.cos01,
                            {s.cos01, s.cos02, s.cos12},
                            {s.sqDist01, s.sqDist02, s.sqDist12}};
}

}  // namespace detail
}  // namespace Zelkon
