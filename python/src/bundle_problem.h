#pragma once
// A BundleProblem from the arrays the bundle functions take (bundle_bindings.cpp): cameras (a
// zelkon.Camera or a list), image_camera (n,), R (n, 3, 3), t (n, 3), points (m, 3) and
// observations ((k, 4) image, point, u, v, or a structured array). Shapes are checked here
// (ValueError, TypeError), contents by the library.
#include <zelkon/bundle_adjustment.h>

#include <pybind11/pybind11.h>

namespace zelkon_python {

Zelkon::BundleProblem bundle_problem_of(const pybind11::object& cameras,
                                        const pybind11::object& image_camera,
                                        const pybind11::object& R, const pybind11::object& t,
                                        const pybind11::object& points,
                                        const pybind11::object& observations);

}  // namespace zelkon_python
