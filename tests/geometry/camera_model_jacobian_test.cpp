// Camera models: the Jacobian of the pixel with respect to the parameters, d(u, v)/d(params),
// against central differences of project over rebuilt models, for every model; and asking
// for the Jacobians leaves the pixel as it is.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/camera_model_cases.h"
#include "zelkon/camera_model.h"

namespace {

using Zelkon::CameraModel;
using namespace camera_model_cases;

TEST(CameraModelParameterJacobian, AgreesWithCentralDifferences) {
  for (const ModelCase& c : model_cases()) {
    SCOPED_TRACE(c.name);
    const CameraModel& m = c.model;
    const int n = m.parameter_count();
    for (const auto& X : cap_points(0.95 * c.max_angle, 60, 13)) {
      double uv[2], P[2 * CameraModel::kMaxParameters];
      ASSERT_TRUE(m.project(X.data(), uv, nullptr, P));
      for (int k = 0; k < n; k++) {
        double p_plus[CameraModel::kMaxParameters], p_minus[CameraModel::kMaxParameters];
        for (int i = 0; i < n; i++) p_plus[i] = p_minus[i] = m.params()[i];
        const double h = 1e-6 * std::fmax(1.0, std::fabs(m.params()[k]));
        p_plus[k] += h;
        p_minus[k] -= h;
        double up[2], um[2];
        ASSERT_TRUE(CameraModel(m.type(), p_plus, n).project(X.data(), up)) << "parameter " << k;
        ASSERT_TRUE(CameraModel(m.type(), p_minus, n).project(X.data(), um)) << "parameter " << k;
        for (int r = 0; r < 2; r++) {
          const double fd = (up[r] - um[r]) / (2 * h);
          EXPECT_NEAR(P[r * n + k], fd, 1e-6 * (1 + std::fabs(fd)))
              << "row " << r << " parameter " << k << " at " << X[0] << " " << X[1] << " " << X[2];
        }
      }
    }
  }
}

// The pixel and the point Jacobian do not depend on which Jacobians are asked for; a refused
// point leaves NaN in every one of them.
TEST(CameraModelParameterJacobian, LeavesThePixelAsItIsAndFailsWithNaN) {
  for (const ModelCase& c : model_cases()) {
    SCOPED_TRACE(c.name);
    const CameraModel& m = c.model;
    const int n = m.parameter_count();
    for (const auto& X : cap_points(c.max_angle, 30, 17)) {
      double plain[2], with_j[2], both[2], J[6], J2[6], P[2 * CameraModel::kMaxParameters];
      ASSERT_TRUE(m.project(X.data(), plain));
      ASSERT_TRUE(m.project(X.data(), with_j, J));
      ASSERT_TRUE(m.project(X.data(), both, J2, P));
      for (int r = 0; r < 2; r++) {
        EXPECT_EQ(with_j[r], plain[r]);
        EXPECT_EQ(both[r], plain[r]);
      }
      for (int i = 0; i < 6; i++) EXPECT_EQ(J2[i], J[i]);
    }
    const double centre[3] = {0, 0, 0};
    double uv[2], J[6], P[2 * CameraModel::kMaxParameters];
    EXPECT_FALSE(m.project(centre, uv, J, P));
    for (int i = 0; i < 2 * n; i++) EXPECT_TRUE(std::isnan(P[i])) << i;
  }
}

}  // namespace
