#include <zelkon/dlt.h>
#include <zelkon/projection_refinement.h>

#include <cstring>
#include <vector>

#include "arrays.h"
#include "families.h"

namespace zelkon_python {

namespace {

// A 1-D float64 array that the caller lets DLT centre in place.
py::array_t<double> writable_coordinates(const py::object& obj, const char* name, py::ssize_t* n) {
  if (!py::isinstance<py::array_t<double>>(obj))
    throw py::type_error(std::string(name) + " must be a float64 numpy array (it is centred in place)");
  auto a = py::reinterpret_borrow<py::array_t<double>>(obj);
  if (a.ndim() != 1 || !(a.flags() & py::array::c_style) || !a.writeable())
    throw py::value_error(std::string(name) + " must be a writable contiguous 1-D array");
  *n = a.shape(0);
  return a;
}

py::array_t<double> run_dlt(int n, double* u, double* v, double* X, double* Y, double* Z) {
  double P[12];
  {
    py::gil_scoped_release release;
    Zelkon::DLT(n, u, v, X, Y, Z, P);
  }
  return new_matrix(P, 3, 4);
}

using Refinement = int (*)(int, const double*, const double*, const double*, double*);

py::array_t<double> refine(const py::object& P_obj, const py::object& world_obj,
                           const py::object& obs_obj, py::ssize_t obs_cols, const char* obs_name,
                           int (*call)(int, const double*, const double*, const double*, double*,
                                       double),
                           double f) {
  Array P0 = as_shape(P_obj, "P", {3, 4});
  py::ssize_t n = 0, m = 0;
  Array world = as_rows(world_obj, "world_points", 3, 6, &n);
  Array obs = as_rows(obs_obj, obs_name, obs_cols, 6, &m);
  require_same_count(n, "world_points", m, obs_name);
  if (n > 100000000) throw py::value_error("too many points");
  double P[12];
  {
    py::gil_scoped_release release;
    call(static_cast<int>(n), world.data(), obs.data(), P0.data(), P, f);
  }
  return new_matrix(P, 3, 4);
}

// The panoramic forms take no focal length; adapt them to one signature.
template <Refinement F>
int without_focal_length(int n, const double* w, const double* b, const double* P0, double* P,
                         double) {
  return F(n, w, b, P0, P);
}

}  // namespace

void bind_projection(py::module_& m) {
  m.def("dlt",
        [](const py::object& world_obj, const py::object& image_obj) {
          py::ssize_t n = 0, k = 0;
          Array world = as_rows(world_obj, "world_points", 3, 6, &n);
          Array image = as_rows(image_obj, "image_points", 2, 6, &k);
          require_same_count(n, "world_points", k, "image_points");
          if (n > 100000000) throw py::value_error("too many points");
          std::vector<double> u(n), v(n), X(n), Y(n), Z(n);
          for (py::ssize_t i = 0; i < n; i++) {
            u[i] = image.data()[2 * i];
            v[i] = image.data()[2 * i + 1];
            X[i] = world.data()[3 * i];
            Y[i] = world.data()[3 * i + 1];
            Z[i] = world.data()[3 * i + 2];
          }
          return run_dlt(static_cast<int>(n), u.data(), v.data(), X.data(), Y.data(), Z.data());
        },
        py::arg("world_points"), py::arg("image_points"),
        "(3, 4) projection P with (u, v) ~ P (X, Y, Z, 1), from n >= 6 correspondences "
        "(DLT). Works on copies: the arguments are not changed. P has no particular scale.");

  m.def("dlt_inplace",
        [](const py::object& u, const py::object& v, const py::object& X, const py::object& Y,
           const py::object& Z) {
          py::ssize_t n[5];
          auto au = writable_coordinates(u, "u", &n[0]);
          auto av = writable_coordinates(v, "v", &n[1]);
          auto aX = writable_coordinates(X, "X", &n[2]);
          auto aY = writable_coordinates(Y, "Y", &n[3]);
          auto aZ = writable_coordinates(Z, "Z", &n[4]);
          for (int i = 1; i < 5; i++) require_same_count(n[0], "u", n[i], "every coordinate array");
          if (n[0] < 6) throw py::value_error("dlt needs at least 6 points, got " + std::to_string(n[0]));
          if (n[0] > 100000000) throw py::value_error("too many points");
          return run_dlt(static_cast<int>(n[0]), au.mutable_data(), av.mutable_data(),
                         aX.mutable_data(), aY.mutable_data(), aZ.mutable_data());
        },
        py::arg("u"), py::arg("v"), py::arg("X"), py::arg("Y"), py::arg("Z"),
        "DLT on five 1-D float64 arrays, as the C++ function does it: on return each array "
        "holds its coordinates minus their mean.");

  m.def("refine_projection",
        [](const py::object& P, const py::object& world, const py::object& image, double f) {
          return refine(P, world, image, 2, "image_points", Zelkon::find_projection_3x4_nonlinear, f);
        },
        py::arg("P"), py::arg("world_points"), py::arg("image_points"), py::arg("f"),
        "Refine 11 entries of P (P[2, 3] fixed at 1) against pinhole points (u, v) = "
        "(f p0 / -p2, f p1 / -p2), camera looking along -z (find_projection_3x4_nonlinear). "
        "Scale P to P[2, 3] = 1 first.");
  m.def("pano_refine_projection",
        [](const py::object& P, const py::object& world, const py::object& bearings) {
          return refine(P, world, bearings, 3, "bearings",
                        without_focal_length<Zelkon::pano_find_projection_3x4_nonlinear>, 0);
        },
        py::arg("P"), py::arg("world_points"), py::arg("bearings"),
        "Refine 11 entries of P against bearings by azimuth and elevation "
        "(pano_find_projection_3x4_nonlinear).");
  m.def("refine_pose",
        [](const py::object& P, const py::object& world, const py::object& image, double f) {
          return refine(P, world, image, 2, "image_points",
                        Zelkon::find_projection_3x4_nonlinear_quat, f);
        },
        py::arg("P"), py::arg("world_points"), py::arg("image_points"), py::arg("f"),
        "Refine a pose [R | t] (R a rotation) against pinhole points; the result's left block "
        "is always a rotation (find_projection_3x4_nonlinear_quat).");
  m.def("pano_refine_pose",
        [](const py::object& P, const py::object& world, const py::object& bearings) {
          return refine(P, world, bearings, 3, "bearings",
                        without_focal_length<Zelkon::pano_find_projection_3x4_nonlinear_quat>, 0);
        },
        py::arg("P"), py::arg("world_points"), py::arg("bearings"),
        "Refine a pose [R | t] against bearings (pano_find_projection_3x4_nonlinear_quat).");
}

}  // namespace zelkon_python
