/*
 * Wraps a RANSAC search for the camera pose that best explains object points and their viewing
 * rays, and hands the outcome to Python as a read-only record. The bound function validates its
 * input, runs the engine on private copies without the GIL, then reads the pose from the model and
 * the inlier mask and count from the engine object, so both must stay alive until the result is
 * built.
 */
#include <zelkon/ransac_p3p.h>

#include <string>
#include <vector>

#include "arrays.h"
#include "families.h"

namespace zelkon_python {

namespace {

struct RansacPose {
  bool success;
  py::array_t<double> R;           // (3, 3): a point X is seen along R (X - C)
  py::array_t<double> C;           // (3,) camera centre
  py::array_t<double> quaternion;  // (4,) (w, x, y, z) of R
  py::array_t<bool> inliers;       // (n,)
  int num_inliers;
};

}  // namespace

void bind_ransac(py::module_& m) {
  py::class_<RansacPose>(m, "RansacPose", "The best pose of a RANSAC P3P run and its inliers.")
      .def_readonly("success", &RansacPose::success,
                    "True when a pose with more than three inliers was found.")
      .def_readonly("R", &RansacPose::R, "(3, 3): a point X is seen along R (X - C).")
      .def_readonly("C", &RansacPose::C, "(3,) camera centre in object coordinates.")
      .def_readonly("quaternion", &RansacPose::quaternion, "(4,) (w, x, y, z) of R.")
      .def_readonly("inliers", &RansacPose::inliers, "(n,) bool: angle below the threshold.")
      .def_readonly("num_inliers", &RansacPose::num_inliers);

  m.def("ransac_p3p",
        [](const py::object& points_obj, const py::object& rays_obj, double threshold,
           double confidence, int max_iterations) {
          py::ssize_t n = 0, k = 0;
          Array points = as_rows(points_obj, "points", 3, 3, &n);
          Array rays = as_rows(rays_obj, "rays", 3, 3, &k);
          require_same_count(n, "points", k, "rays");
          if (n > 100000000) throw py::value_error("too many points");
          // Written as a negated comparison so that NaN, which fails every ordering test, is
          // refused along with zero and negative values; the tests on the upper bound and on
          // confidence work the same way.
          if (!(threshold > 0)) throw py::value_error("threshold must be a positive angle (radians)");
          // Catches a threshold given in pixels: 2 is refused, whereas 2 pixels at f = 1000 become
          // 2 / 1000 = 0.002, the default.
          if (!(threshold < 1.5707963267948966))
            throw py::value_error(
                "threshold must be an angle in radians below pi/2 (got " +
                std::to_string(threshold) +
                "); for a threshold of p pixels pass about p / f, f the focal length in pixels");
          if (!(confidence > 0 && confidence < 1)) throw py::value_error("confidence must lie in (0, 1)");
          if (max_iterations <= 0) throw py::value_error("max_iterations must be positive");
          // The engine takes writable pointers but only reads the data: work on copies anyway.
          std::vector<double> p(points.data(), points.data() + 3 * n);
          std::vector<double> r(rays.data(), rays.data() + 3 * n);
          Zelkon::ZRansacP3P ransac;
          Zelkon::ZP3PModel model;
          bool ran;
          {
            py::gil_scoped_release release;
            ran = ransac.RunRansac(p.data(), r.data(), static_cast<int>(n), &model, threshold,
                                   confidence, max_iterations, nullptr);
          }
          double R[9], C[3];
          model.camera.GetR(R);
          model.camera.GetC(C);
          // The new array is uninitialised, so the loop writes all n entries; an index past the
          // end of the engine's mask counts as an outlier.
          py::array_t<bool> mask(n);
          bool* out = mask.mutable_data();
          for (py::ssize_t i = 0; i < n; i++)
            out[i] = ran && i < static_cast<py::ssize_t>(ransac.inlierMask.size()) && ransac.inlierMask[i];
          const int count = ran ? ransac.bestInlierCount : 0;
          // P3P solves for a pose from three points, so three inliers may be no more than the
          // sample itself: a count of 3 gives success false, 4 gives true. R, C and the quaternion
          // are copied from the model in both cases, so success has to be read first.
          return RansacPose{ran && count > 3, new_matrix(R, 3, 3), new_vector(C, 3),
                            new_vector(model.quaternion, 4), mask, count};
        },
        py::arg("points"), py::arg("rays"), py::arg("threshold") = 0.002,
        py::arg("confidence") = 0.99, py::arg("max_iterations") = 1000,
        "Robust pose from object points (n, 3) and camera-frame rays (n, 3) (ZRansacP3P). "
        "threshold is the inlier angle in radians. A run is reproducible: the random "
        "generator is seeded the same way every time.");
}

}  // namespace zelkon_python
