#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <thread>
#include <vector>

#include "triangulation/solvers.h"

namespace triangulation_test {
namespace {

// Many points through every form, each observation disturbed a little so that the
// refinements do real work.
std::vector<std::array<double, 4>> triangulate_all(const Scene& scene) {
  std::vector<std::array<double, 4>> out;
  for (int p = 0; p < 40; p++) {
    const double X[3] = {0.5 * std::sin(p), 0.4 * std::cos(1.7 * p), 0.3 * std::sin(2.3 * p)};
    for (const Solver& solver : all_solvers()) {
      std::vector<double> obs = solver.observe(scene, X);
      for (std::size_t i = 0; i < obs.size(); i++) obs[i] *= 1 + 1e-3 * std::sin(p + 3.0 * i);
      std::array<double, 4> r;
      solver.run(scene, obs, r.data(), &r[3]);
      out.push_back(r);
    }
  }
  return out;
}

// Each refinement carries its own data: triangulations on several threads at once give the
// single-threaded results exactly.
TEST(Triangulate, ConcurrentCallsGiveTheSingleThreadedResults) {
  const Scene scene = make_scene(5);
  const auto expected = triangulate_all(scene);
  const int kThreads = 6;
  std::vector<std::vector<std::array<double, 4>>> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++)
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; round++) got[i] = triangulate_all(scene);
    });
  for (std::thread& th : threads) th.join();
  for (int i = 0; i < kThreads; i++) {
    ASSERT_EQ(got[i].size(), expected.size());
    for (std::size_t j = 0; j < expected.size(); j++)
      for (int c = 0; c < 4; c++) ASSERT_EQ(got[i][j][c], expected[j][c]) << i << " " << j;
  }
}

}  // namespace
}  // namespace triangulation_test
