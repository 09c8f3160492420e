/*
 * A test loops over the solver table, has each entry observe a known point in a scene and hands
 * those observations back to the same entry to triangulate, so one test body covers both kinds of
 * view.
 */
#pragma once
// The four exported triangulations behind one signature, for tables of test cases.

#include <string>
#include <vector>

#include "triangulation/scene.h"
#include "zelkon/triangulation.h"

namespace triangulation_test {

enum class Observation { pixels, directions };

struct Solver {
  std::string name;
  Observation kind;
  bool many_view;  // triangulate_n (any k) rather than triangulate (the first two views)

  std::vector<double> observe(const Scene& s, const double* X) const {
    return kind == Observation::pixels ? s.pixels(X) : s.directions(X);
  }
  // obs must be of this solver's kind, as view 1 starts at element 2 for pixels but 3 for
  // directions. The two-view forms need s.k >= 2; negative_z is ignored for directions.
  void run(const Scene& s, const std::vector<double>& obs, double* result, double* error,
           bool negative_z = false) const {
    const double *K = s.K.data(), *R = s.R.data(), *t = s.t.data();
    if (many_view && kind == Observation::pixels)
      Zelkon::triangulate_n(s.k, obs.data(), result, K, R, t, error, negative_z);
    else if (many_view)
      Zelkon::triangulate_n(s.k, obs.data(), result, R, t, error);
    else if (kind == Observation::pixels)
      Zelkon::triangulate(&obs[0], &obs[2], result, K, R, t, K + 9, R + 9, t + 3, error,
                          negative_z);
    else
      Zelkon::triangulate(&obs[0], &obs[3], result, R, t, R + 9, t + 3, error);
  }
};

// The error test finds its expected values by these names, so renaming one here alone makes that
// test fail.
inline std::vector<Solver> all_solvers() {
  return {{"two-view pinhole", Observation::pixels, false},
          {"two-view direction", Observation::directions, false},
          {"many-view pinhole", Observation::pixels, true},
          {"many-view direction", Observation::directions, true}};
}

}  // namespace triangulation_test
