// triangulate_batch through the single-focal camera models (SIMPLE_RADIAL, RADIAL,
// SIMPLE_PINHOLE): the same points and errors as the two-focal models they are special cases
// of, to the bit for the distorting ones (the same path), to rounding for SIMPLE_PINHOLE (the
// model path rather than PINHOLE's K path). The model camera reads fy where such a model
// keeps it (params()[0]).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "triangulation/scene.h"
#include "zelkon/camera_model.h"
#include "zelkon/triangulation_batch.h"

namespace triangulation_test {
namespace {

using Zelkon::CameraModel;

TEST(CameraModelBatch, SingleFocalModelsGiveTheirTwoFocalModelsResults) {
  struct Pair {
    const char* name;
    CameraModel single, general;
    double tolerance;  // relative; 0: the same bits
  };
  const Pair pairs[] = {
      {"SIMPLE_RADIAL", CameraModel::simple_radial(400, 640, 480, -0.2),
       CameraModel::opencv(400, 400, 640, 480, -0.2, 0, 0, 0, 0), 0},
      {"RADIAL", CameraModel::radial(400, 640, 480, -0.25, 0.05),
       CameraModel::opencv(400, 400, 640, 480, -0.25, 0.05, 0, 0, 0), 0},
      {"SIMPLE_PINHOLE", CameraModel::simple_pinhole(400, 640, 480),
       CameraModel::pinhole(400, 400, 640, 480), 1e-9},
  };
  const Scene scene = make_scene(3, 3);
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.name);
    const std::vector<CameraModel> single(3, p.single), general(3, p.general);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> box(-1, 1);
    std::normal_distribution<double> noise(0, 0.5);
    std::vector<double> pixels;
    std::size_t n = 0;
    while (n < 50) {
      const double X[3] = {box(rng), box(rng), box(rng)};
      double uv[6];
      bool seen = true;
      for (int j = 0; j < 3 && seen; j++) {
        double c[3];
        scene.camera_point(j, X, c);
        seen = p.single.project(c, uv + 2 * j);
      }
      if (!seen) continue;
      for (double u : uv) pixels.push_back(u + noise(rng));
      n++;
    }
    std::vector<double> points_s(3 * n), errors_s(n), points_g(3 * n), errors_g(n);
    ASSERT_TRUE(Zelkon::triangulate_batch(n, 3, pixels.data(), single.data(), scene.R.data(),
                                          scene.t.data(), points_s.data(), errors_s.data())
                    .success);
    ASSERT_TRUE(Zelkon::triangulate_batch(n, 3, pixels.data(), general.data(), scene.R.data(),
                                          scene.t.data(), points_g.data(), errors_g.data())
                    .success);
    auto same = [&](double a, double b) {
      return p.tolerance == 0 ? a == b : std::fabs(a - b) <= p.tolerance * (1 + std::fabs(b));
    };
    for (std::size_t i = 0; i < 3 * n; i++)
      EXPECT_TRUE(same(points_s[i], points_g[i])) << i << ": " << points_s[i] << " " << points_g[i];
    for (std::size_t i = 0; i < n; i++)
      EXPECT_TRUE(same(errors_s[i], errors_g[i])) << i << ": " << errors_s[i] << " " << errors_g[i];
  }
}

}  // namespace
}  // namespace triangulation_test
