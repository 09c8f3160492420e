/*
 * Exposes pose and projection routines to Python. Each binding copies its array arguments into
 * fixed-size local C arrays, calls the library on those, and copies the results into new numpy
 * arrays, wrapped in a small result class when there are several. Because the library call works
 * on local doubles, cam_tran and decomposite_p can release the GIL around it; reading arguments
 * and building results must happen while it is held.
 */
#include <zelkon/camera_transforms.h>

#include <cstring>
#include <optional>

#include <pybind11/stl.h>

#include "arrays.h"
#include "families.h"

namespace zelkon_python {

namespace {

// Python sees the members as read-only attributes, which stops rebinding them but not writing to
// the elements of the arrays.
struct RenderingMatrices {
  py::array_t<double> mv;  // (4, 4) model-view
  py::array_t<double> p;   // (4, 4) perspective projection
};

struct ProjectionFactors {
  py::array_t<double> K;  // (3, 3) upper triangular
  py::array_t<double> R;  // (3, 3)
  py::array_t<double> t;  // (3,)
};

struct Pose {
  py::array_t<double> R;  // (3, 3)
  py::array_t<double> t;  // (3,)
};

// as_shape guarantees nine contiguous doubles in row order, so out[r][c] receives element 3 * r +
// c even when the input was stored column by column. out is a pointer here, so the byte count is
// spelled out instead of taken with sizeof.
void read_3x3(const py::object& obj, const char* name, double out[3][3]) {
  Array a = as_shape(obj, name, {3, 3});
  std::memcpy(out, a.data(), sizeof(double) * 9);
}

void read_3(const py::object& obj, const char* name, double out[3]) {
  Array a = as_shape(obj, name, {3});
  std::memcpy(out, a.data(), sizeof(double) * 3);
}

}  // namespace

// Registers the result classes ahead of the functions that return them, so pybind11 can name them
// in the function signatures. They get no constructor: Python code obtains them from the
// functions.
void bind_camera(py::module_& m) {
  py::class_<RenderingMatrices>(m, "RenderingMatrices",
                                "OpenGL-style model-view and projection (camera looking along -z).")
      .def_readonly("mv", &RenderingMatrices::mv, "(4, 4) model-view matrix [R, t; 0, 1].")
      .def_readonly("p", &RenderingMatrices::p, "(4, 4) perspective projection (near 1, far 1000).");
  py::class_<ProjectionFactors>(m, "ProjectionFactors",
                                "P = K [R, t]: camera coordinates R X + t, then K.")
      .def_readonly("K", &ProjectionFactors::K)
      .def_readonly("R", &ProjectionFactors::R)
      .def_readonly("t", &ProjectionFactors::t);
  py::class_<Pose>(m, "Pose", "A pose: world point X has camera coordinates R X + t.")
      .def_readonly("R", &Pose::R)
      .def_readonly("t", &Pose::t);

  m.def("cam_tran",
        [](const py::object& R_obj, const py::object& t_obj, double f, double width, double height,
           std::optional<double> cx, std::optional<double> cy) {
          double R[3][3], t[3], mv[4][4], p[4][4];
          read_3x3(R_obj, "R", R);
          read_3(t_obj, "t", t);
          // cx alone selects the call made below, and that call also reads *cy, so a lone cx must
          // be stopped here.
          if (cx.has_value() != cy.has_value())
            throw py::value_error("give both cx and cy, or neither");
          {
            py::gil_scoped_release release;
            // Passing zeros for missing offsets would shift the image: by the help text below, a
            // width of 640 centres on 320 without cx, but on 319.5 with cx = 0.
            if (cx)
              Zelkon::CamTran(R, t, f, width, height, mv, p, *cx, *cy);
            else
              Zelkon::CamTran(R, t, f, width, height, mv, p);
          }
          return RenderingMatrices{new_matrix(&mv[0][0], 4, 4), new_matrix(&p[0][0], 4, 4)};
        },
        py::arg("R"), py::arg("t"), py::kw_only(), py::arg("f"), py::arg("width"),
        py::arg("height"), py::arg("cx") = py::none(), py::arg("cy") = py::none(),
        "OpenGL-style rendering matrices of a pose (CamTran).\n\n"
        "Convention: camera coordinates R X + t of a camera looking along -z with y up "
        "(OpenGL's); from an OpenCV-style +z pose, negate rows 1 and 2 of R and t first. "
        "mv = [R, t; 0, 1] and the perspective p act on column vectors and are stored row by "
        "row; near and far planes 1 and 1000. f, width, height, cx, cy are keyword-only, in "
        "pixels. Without cx, cy the principal point is the image centre (width / 2, "
        "height / 2); with them the optical axis is cx pixels right of and cy pixels above "
        "((width - 1) / 2, (height - 1) / 2): offsets, not OpenCV's principal point.");

  m.def("composite_p",
        [](const py::object& K_obj, const py::object& R_obj, const py::object& t_obj) {
          double K[3][3], R[3][3], t[3], P[3][4];
          read_3x3(K_obj, "K", K);
          read_3x3(R_obj, "R", R);
          read_3(t_obj, "t", t);
          Zelkon::compositeP(P, K, R, t);
          return new_matrix(&P[0][0], 3, 4);
        },
        py::arg("K"), py::arg("R"), py::arg("t"),
        "P = [K R, K t] as a (3, 4) array (compositeP): camera coordinates R X + t, then K; "
        "with K = [[fx, 0, cx], [0, fy, cy], [0, 0, 1]] this is OpenCV's projection of a +z "
        "camera, in pixels.");

  m.def("decomposite_p",
        [](const py::object& P_obj) {
          Array Pa = as_shape(P_obj, "P", {3, 4});
          double P[3][4], K[3][3], R[3][3], t[3];
          // P is a true local array here, so sizeof P covers all 12 doubles, 96 bytes, matching
          // the (3, 4) shape just checked.
          std::memcpy(P, Pa.data(), sizeof P);
          {
            py::gil_scoped_release release;
            Zelkon::decompositeP(P, K, R, t);
          }
          return ProjectionFactors{new_matrix(&K[0][0], 3, 3), new_matrix(&R[0][0], 3, 3),
                                   new_vector(t, 3)};
        },
        py::arg("P"),
        "K, R, t with P = K [R, t] (decompositeP): K upper triangular, R orthogonal, camera "
        "coordinates R X + t, in the units of P. Signs are not normalised (K may have "
        "negative diagonal entries and R may be a reflection); a singular left block gives "
        "t = NaN.");

  m.def("add_trans_to_cam",
        [](const py::object& R_obj, const py::object& t_obj, double s, const py::object& R2_obj,
           const py::object& t2_obj) {
          double R[3][3], t[3], R2[3][3], t2[3], Rout[3][3], tout[3];
          read_3x3(R_obj, "R", R);
          read_3(t_obj, "t", t);
          read_3x3(R2_obj, "R2", R2);
          read_3(t2_obj, "t2", t2);
          // For a rotation R2, the identity in the help text gives Rout = R R2^T and tout = s t -
          // Rout t2. With R and R2 the identity, t = (0, 0, 5), s = 2 and t2 = (1, 0, 0), tout is
          // (-1, 0, 10): the world origin moves to (1, 0, 0) and lands at (0, 0, 10), twice its
          // old camera coordinates.
          Zelkon::addTrans2CamT(R, t, s, R2, t2, Rout, tout);
          return Pose{new_matrix(&Rout[0][0], 3, 3), new_vector(tout, 3)};
        },
        py::arg("R"), py::arg("t"), py::arg("s"), py::arg("R2"), py::arg("t2"),
        "The pose after the world moves by X' = s R2 X + t2 (addTrans2CamT): "
        "Rout X' + tout = s (R X + t), camera coordinates R X + t of any camera axis. t and "
        "t2 in the units of the world points; camera coordinates are scaled by s, the image "
        "is unchanged. ZAbsOrien's scale, rotation and translation are such an (s, R2, t2).");
}

}  // namespace zelkon_python
