/*
 * Exposes to Python a linear estimate of a 3x4 projection and iterative refinements of a given
 * one. Arguments are checked and their sizes bounded while the GIL is held, the Zelkon library
 * then works on raw double pointers with the GIL released, and the numpy result is built once the
 * GIL is back. Both linear entry points end in run_dlt, which needs buffers that may be
 * overwritten. The refinements all go through refine and differ only in observation width, library
 * function, focal length and size limit. Counts are narrowed to int for the library, so the limits
 * must be tested before the casts.
 */
#include <zelkon/dlt.h>
#include <zelkon/projection_refinement.h>

#include <climits>
#include <cstring>
#include <vector>

#include "arrays.h"
#include "families.h"

namespace zelkon_python {

namespace {

// The refinements count their work array in int (2n p + 5p + 2n doubles for p parameters)
// and refuse, returning -1, an n for which it does not fit.
constexpr py::ssize_t refinement_limit(py::ssize_t parameters) {
  // Solves 2n(p + 1) + 5p <= INT_MAX for n. The division rounds down, so the result is the largest
  // n that still fits.
  return (INT_MAX - 5 * parameters) / (2 * (parameters + 1));
}
// With p = 11 the count is 24n + 55, and n = 89478483 gives exactly 2147483647, which is INT_MAX.
// One more point would overflow.
constexpr RowLimit kEntriesLimit{refinement_limit(11),
                                 "the 11-entry refinements size their work in C ints"};
// With p = 6 the count is 14n + 30: n = 153391686 gives 2147483634, while the next n gives
// 2147483648, one past INT_MAX.
constexpr RowLimit kPoseLimit{refinement_limit(6),
                              "the pose refinements size their work in C ints"};
// The docstrings below repeat these two numbers as text, so a change that trips this assertion has
// to be carried into them as well.
static_assert(kEntriesLimit.max == 89478483 && kPoseLimit.max == 153391686,
              "the limits documented in zelkon/projection_refinement.h");

// The arrays that DLT reads: five copies of n doubles each.
constexpr RowLimit kDltLimit{100000000, "dlt copies every coordinate into an array of its own"};

// A 1-D float64 array that the caller lets DLT centre in place. Its length is checked
// against the limit before its layout, so that a refusal never needs the array's memory.
py::array_t<double> writable_coordinates(const py::object& obj, const char* name, py::ssize_t* n) {
  // Tests the type instead of converting: a converted list or float32 array would be a new array,
  // and the centred values would never reach the caller's own.
  if (!py::isinstance<py::array_t<double>>(obj))
    throw py::type_error(std::string(name) + " must be a float64 numpy array (it is centred in place)");
  // Another reference to the caller's object, not a copy, so that writes through it are seen by
  // the caller.
  auto a = py::reinterpret_borrow<py::array_t<double>>(obj);
  if (a.ndim() != 1) throw py::value_error(std::string(name) + " must be a 1-D array");
  require_at_most(a.shape(0), name, kDltLimit);
  // The coordinates are later read and written as one run of n doubles from data(), so a strided
  // view such as a[::2] has to be refused.
  if (!(a.flags() & py::array::c_style) || !a.writeable())
    throw py::value_error(std::string(name) + " must be a writable contiguous 1-D array");
  *n = a.shape(0);
  return a;
}

// Overwrites the five buffers with centred coordinates, so they must belong to the caller alone.
// The caller must also have bounded n before narrowing it to int.
py::array_t<double> run_dlt(int n, double* u, double* v, double* X, double* Y, double* Z) {
  double P[12];
  {
    // Only C++ memory is touched in this block. It closes before new_matrix, because creating a
    // numpy array needs the GIL.
    py::gil_scoped_release release;
    Zelkon::DLT(n, u, v, X, Y, Z, P);  // writes all twelve entries on every path
  }
  return new_matrix(P, 3, 4);
}

using Refinement = int (*)(int, const double*, const double*, const double*, double*);

// Shared body of the four refinements. The observations have obs_cols columns, 2 for image points
// and 3 for bearings, and limit must be the one that matches the parameter count of call.
py::array_t<double> refine(const py::object& P_obj, const py::object& world_obj,
                           const py::object& obs_obj, py::ssize_t obs_cols, const char* obs_name,
                           int (*call)(int, const double*, const double*, const double*, double*,
                                       double),
                           double f, RowLimit limit) {
  Array P0 = as_shape(P_obj, "P", {3, 4});
  py::ssize_t n = 0, m = 0;
  Array world = as_rows(world_obj, "world_points", 3, 6, &n, limit);
  Array obs = as_rows(obs_obj, obs_name, obs_cols, 6, &m, limit);
  require_same_count(n, "world_points", m, obs_name);
  // The start P0 and the result P are separate arrays, so the caller's matrix is only read.
  double P[12];
  int status;
  {
    // The Array handles outlive this block, which keeps their memory alive during the call and
    // leaves their release until the GIL is held again.
    py::gil_scoped_release release;
    status = call(static_cast<int>(n), world.data(), obs.data(), P0.data(), P, f);
  }
  // -1: the library refused n and wrote nothing (the checks above make it unreachable).
  if (status != 0)
    throw py::value_error("the refinement refused " + std::to_string(n) + " points (at most " +
                          std::to_string(limit.max) + ", at least 6)");
  return new_matrix(P, 3, 4);
}

// The panoramic forms take no focal length; adapt them to one signature.
template <Refinement F>
int without_focal_length(int n, const double* w, const double* b, const double* P0, double* P,
                         double) {
  // F is a template argument, so each instantiation is a plain function that converts to the
  // pointer type refine expects. The last double is dropped, which is why the callers can pass 0
  // for it.
  return F(n, w, b, P0, P);
}

}  // namespace

void bind_projection(py::module_& m) {
  m.def("dlt",
        [](const py::object& world_obj, const py::object& image_obj) {
          py::ssize_t n = 0, k = 0;
          Array world = as_rows(world_obj, "world_points", 3, 6, &n, kDltLimit);
          Array image = as_rows(image_obj, "image_points", 2, 6, &k, kDltLimit);
          require_same_count(n, "world_points", k, "image_points");
          // DLT wants one array per coordinate and centres them in place, so the rows are split
          // into private vectors. At the limit of 100,000,000 points each takes 800 MB, 4 GB
          // together.
          std::vector<double> u(n), v(n), X(n), Y(n), Z(n);
          for (py::ssize_t i = 0; i < n; i++) {
            // Rows lie one after another: point i = 2 reads image elements 4 and 5 and world
            // elements 6, 7 and 8.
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
        "(DLT).\n\n"
        "Convention: a general projection, u = P0 Xh / P2 Xh, v = P1 Xh / P2 Xh with "
        "Xh = (X, Y, Z, 1); no camera axis is assumed, and P has no particular scale or "
        "sign. Image points in any units (pixels, or normalised coordinates), world points in "
        "any units. Works on copies: the arguments are not changed. At most 100,000,000 "
        "points.");

  m.def("dlt_inplace",
        [](const py::object& u, const py::object& v, const py::object& X, const py::object& Y,
           const py::object& Z) {
          py::ssize_t n[5];
          auto au = writable_coordinates(u, "u", &n[0]);
          auto av = writable_coordinates(v, "v", &n[1]);
          auto aX = writable_coordinates(X, "X", &n[2]);
          auto aY = writable_coordinates(Y, "Y", &n[3]);
          auto aZ = writable_coordinates(Z, "Z", &n[4]);
          // Comparing each length with that of u is enough to make all five equal.
          for (int i = 1; i < 5; i++) require_same_count(n[0], "u", n[i], "every coordinate array");
          // P has 12 entries but no fixed scale, which leaves 11 unknowns. A point gives two
          // equations, so five points give 10 and six are needed.
          if (n[0] < 6) throw py::value_error("dlt needs at least 6 points, got " + std::to_string(n[0]));
          // DLT runs without the GIL on copies, which go back into the arrays afterwards:
          // another thread may resize or rewrite the arrays meanwhile.
          py::array_t<double>* arrays[5] = {&au, &av, &aX, &aY, &aZ};
          std::vector<double> c[5];
          // Each argument gets its own copy, so even one array passed under two names is centred
          // separately.
          for (int i = 0; i < 5; i++) c[i].assign(arrays[i]->data(), arrays[i]->data() + n[0]);
          py::array_t<double> P = run_dlt(static_cast<int>(n[0]), c[0].data(), c[1].data(),
                                          c[2].data(), c[3].data(), c[4].data());
          for (int i = 0; i < 5; i++) {
            // The earlier checks no longer hold once the GIL has been released: copying n[0]
            // doubles into an array that has shrunk would run past its end.
            if (arrays[i]->ndim() != 1 || arrays[i]->shape(0) != n[0] || !arrays[i]->writeable())
              throw py::value_error("dlt_inplace: an array was resized or made read-only "
                                    "during the call; its coordinates were not written back");
            // Check and copy go array by array, so the arrays before a failing one already hold
            // centred values when the exception is raised.
            std::memcpy(arrays[i]->mutable_data(), c[i].data(), sizeof(double) * n[0]);
          }
          return P;
        },
        py::arg("u"), py::arg("v"), py::arg("X"), py::arg("Y"), py::arg("Z"),
        "DLT on five 1-D float64 arrays, as the C++ function does it: on return each array "
        "holds its coordinates minus their mean. The same convention as dlt: "
        "u = P0 Xh / P2 Xh, v = P1 Xh / P2 Xh, any units, P of no particular scale.");

  // By the convention in the docstring, p = (1, 2, -4) with f = 100 projects to (25, 50).
  m.def("refine_projection",
        [](const py::object& P, const py::object& world, const py::object& image, double f) {
          return refine(P, world, image, 2, "image_points", Zelkon::find_projection_3x4_nonlinear,
                        f, kEntriesLimit);
        },
        py::arg("P"), py::arg("world_points"), py::arg("image_points"), py::kw_only(),
        py::arg("f"),
        "Refine 11 entries of P (P[2, 3] fixed at 1) against n >= 6 image points "
        "(find_projection_3x4_nonlinear).\n\n"
        "Convention: p = P (X, 1); the camera looks along -z and has no principal point: "
        "(u, v) = (f p0 / -p2, f p1 / -p2), with u right and v up from the principal point, "
        "in the units of f (keyword-only; pixels when f is in pixels). From an OpenCV-style "
        "+z pose and pixels: P = F [R | t] with F = diag(1, -1, -1), observations "
        "(u - cx, cy - v). Scale P to P[2, 3] = 1 first. At most 89,478,483 points.");
  m.def("pano_refine_projection",
        [](const py::object& P, const py::object& world, const py::object& bearings) {
          return refine(P, world, bearings, 3, "bearings",
                        without_focal_length<Zelkon::pano_find_projection_3x4_nonlinear>, 0,
                        kEntriesLimit);
        },
        py::arg("P"), py::arg("world_points"), py::arg("bearings"),
        "Refine 11 entries of P (P[2, 3] fixed at 1) against n >= 6 bearings "
        "(pano_find_projection_3x4_nonlinear).\n\n"
        "Convention: the direction p = P (X, 1) is compared with the camera-frame bearing "
        "(any length, any direction) through azimuth atan2(y, x) and elevation "
        "atan2(z, sqrt(x^2 + y^2)), in radians; ill-conditioned for bearings near +-z. Scale "
        "P to P[2, 3] = 1 by a positive factor. At most 89,478,483 points.");
  // F = diag(1, -1, -1) has determinant +1, so F R is still a rotation, and F F = I, so the same F
  // undoes it. An OpenCV-style x = (1, 2, 4) becomes (1, -2, -4), which f = 100 projects to (25,
  // -50), equal to (u - cx, cy - v).
  m.def("refine_pose",
        [](const py::object& P, const py::object& world, const py::object& image, double f) {
          return refine(P, world, image, 2, "image_points",
                        Zelkon::find_projection_3x4_nonlinear_quat, f, kPoseLimit);
        },
        py::arg("P"), py::arg("world_points"), py::arg("image_points"), py::kw_only(),
        py::arg("f"),
        "Refine a pose P = [R | t] (camera coordinates R X + t, R a rotation) against n >= 6 "
        "image points; the result's left block is always a rotation "
        "(find_projection_3x4_nonlinear_quat).\n\n"
        "Convention: the camera looks along -z and has no principal point: with "
        "x = R X + t, (u, v) = (f x0 / -x2, f x1 / -x2), u right and v up, in the units of f "
        "(keyword-only; pixels when f is in pixels). From an OpenCV-style +z pose (R, t) and "
        "pixels: pass [F R | F t] with F = diag(1, -1, -1) and the observations "
        "(u - cx, cy - v); the result goes back by the same F. At most 153,391,686 points.");
  m.def("pano_refine_pose",
        [](const py::object& P, const py::object& world, const py::object& bearings) {
          return refine(P, world, bearings, 3, "bearings",
                        without_focal_length<Zelkon::pano_find_projection_3x4_nonlinear_quat>, 0,
                        kPoseLimit);
        },
        py::arg("P"), py::arg("world_points"), py::arg("bearings"),
        "Refine a pose P = [R | t] (camera coordinates R X + t, R a rotation) against n >= 6 "
        "bearings (pano_find_projection_3x4_nonlinear_quat).\n\n"
        "Convention: bearings are camera-frame directions of any length, compared through "
        "azimuth and elevation in radians (ill-conditioned near +-z). At most 153,391,686 "
        "points.");
}

}  // namespace zelkon_python
