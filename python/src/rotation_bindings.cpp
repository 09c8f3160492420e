/*
 * Converts 3x3 rotation matrices to and from Euler angles, rotation vectors and quaternions for
 * Python. The Euler bindings share two helpers that take the library's conversion as a function
 * pointer, so a binding only picks the function and the order of its angles. The rotation-vector
 * binding finds its direction from the argument's shape, and it alone reports values the library
 * refuses. All work is on small fixed-size arrays, done with the GIL held and no state kept
 * between calls.
 */
#include <zelkon/rotation.h>
#include <zelkon/rotation_vector.h>

#include <cstring>

#include "arrays.h"
#include "families.h"

namespace zelkon_python {

namespace {

// The two consistent angle triples that a matrix-to-angles conversion finds.
struct EulerAngles {
  py::array_t<double> principal;    // the first, middle and last angle of the sequence
  py::array_t<double> alternative;  // the other triple giving the same matrix
};

using ToMatrix = void (*)(double[3][3], double, double, double);
using ToAngles = void (*)(const double[3][3], double*, double*, double*);

// The angles go to f by position, in the order of the sequence's name. All three are doubles, so
// the compiler would not notice a swapped pair.
py::array_t<double> angles_to_matrix(ToMatrix f, double a, double b, double c) {
  double R[3][3];
  f(R, a, b, c);
  return new_matrix(&R[0][0], 3, 3);
}

// Works for both sequences because f fixes the meaning of the three angles. R should be a
// rotation: unlike rodrigues, this helper makes no test of its own for that.
EulerAngles matrix_to_angles(ToAngles f, const py::object& R_obj) {
  Array R = as_shape(R_obj, "R", {3, 3});
  double R3[3][3];
  // Copies nine doubles in row order, because f takes a double[3][3] and not a flat pointer.
  std::memcpy(R3, R.data(), sizeof R3);
  // One array per angle, with slot 0 for the first solution and slot 1 for the second.
  double a[2], b[2], c[2];
  f(R3, a, b, c);
  // Regroups the slots from per angle to per triple. Two triples exist because, for Rx Ry Rz,
  // (0.1, 0.2, 0.3) and (0.1 + pi, pi - 0.2, 0.3 + pi) give the same matrix.
  const double principal[3] = {a[0], b[0], c[0]}, alternative[3] = {a[1], b[1], c[1]};
  return {new_vector(principal, 3), new_vector(alternative, 3)};
}

// cv2.Rodrigues's two directions, told apart by the shape.
py::array_t<double> rodrigues(const py::object& x) {
  const Array a = as_double_array(x, "rodrigues's argument");
  const bool matrix = a.ndim() == 2 && a.shape(0) == 3 && a.shape(1) == 3;
  // Accepts (3,), (3, 1) and (1, 3). An array of shape (1, 1, 3) also has three elements but fails
  // on its number of dimensions. A matrix has nine elements, so the two flags are never both true.
  const bool vector = a.size() == 3 && (a.ndim() == 1 || (a.ndim() == 2 && (a.shape(0) == 1 || a.shape(1) == 1)));
  if (matrix) {
    double R[3][3], rvec[3];
    std::memcpy(R, a.data(), sizeof R);
    if (!Zelkon::rvec_from_rotation(R, rvec))
      throw py::value_error("rodrigues: R is not a rotation (orthonormal with determinant +1, "
                            "to 1e-6, finite)");
    return new_vector(rvec, 3);
  }
  if (vector) {
    double R[3][3];
    // The three accepted shapes hold the same three doubles in a row, so the flat pointer serves
    // them all.
    if (!Zelkon::rotation_from_rvec(a.data(), R))
      throw py::value_error("rodrigues: rvec holds NaN or infinity");
    return new_matrix(&R[0][0], 3, 3);
  }
  std::string shape = "(";
  // Writes the shape as Python prints a tuple: (4,) with its trailing comma for one dimension, (2,
  // 4) for two and () for a scalar.
  for (py::ssize_t i = 0; i < a.ndim(); i++) shape += (i ? ", " : "") + std::to_string(a.shape(i));
  throw py::value_error("rodrigues takes a rotation vector, shape (3,), (3, 1) or (1, 3), or a "
                        "rotation matrix, shape (3, 3); got shape " + shape +
                        (a.ndim() == 1 ? ",)" : ")"));
}

}  // namespace

void bind_rotation(py::module_& m) {
  py::class_<EulerAngles>(m, "EulerAngles",
                          "Two angle triples (radians) in the order of the sequence's name.")
      .def_readonly("principal", &EulerAngles::principal,
                    "Middle angle in [-pi/2, pi/2], the others in [-pi, pi].")
      .def_readonly("alternative", &EulerAngles::alternative,
                    "The other triple that gives the same matrix (not range-reduced).")
      .def("__repr__", [](const EulerAngles& e) {
        // Uses numpy's own repr of the arrays, so the digits shown follow the caller's numpy print
        // options.
        return "EulerAngles(principal=" + py::repr(e.principal).cast<std::string>() +
               ", alternative=" + py::repr(e.alternative).cast<std::string>() + ")";
      });

  m.def("euler_opk_to_matrix",
        [](double omega, double phi, double kappa) {
          return angles_to_matrix(Zelkon::EulerAngleOPK2Matrix, omega, phi, kappa);
        },
        py::arg("omega"), py::arg("phi"), py::arg("kappa"),
        "R = Rx(omega) Ry(phi) Rz(kappa) as a (3, 3) array (EulerAngleOPK2Matrix); angles in "
        "radians, arguments in the order of the name, R acts on column vectors.");
  // Here phi comes first, while euler_opk_to_matrix starts with omega, so positional arguments
  // cannot be carried from one to the other.
  m.def("euler_pok_to_matrix",
        [](double phi, double omega, double kappa) {
          return angles_to_matrix(Zelkon::EulerAnglePOK2Matrix, phi, omega, kappa);
        },
        py::arg("phi"), py::arg("omega"), py::arg("kappa"),
        "R = Ry(-phi) Rx(omega) Rz(kappa) as a (3, 3) array (EulerAnglePOK2Matrix); angles in "
        "radians, phi first, and phi turns the other way (Ry(-phi)).");
  m.def("matrix_to_euler_opk",
        [](const py::object& R) { return matrix_to_angles(Zelkon::Matrix2EulerAngleOPK, R); },
        py::arg("R"),
        "(omega, phi, kappa) triples, in radians, of a rotation R = Rx Ry Rz "
        "(Matrix2EulerAngleOPK).");
  m.def("matrix_to_euler_pok",
        [](const py::object& R) { return matrix_to_angles(Zelkon::Matrix2EulerAnglePOK, R); },
        py::arg("R"),
        "(phi, omega, kappa) triples, in radians, of a rotation R = Ry(-phi) Rx Rz "
        "(Matrix2EulerAnglePOK).");
  m.def("rodrigues", &rodrigues, py::arg("x"),
        "cv2.Rodrigues in both directions: a rotation vector rvec ((3,), (3, 1) or (1, 3)) gives "
        "the (3, 3) rotation R by |rvec| radians about rvec / |rvec|; a (3, 3) rotation gives its "
        "rvec as a (3,) array (cv2 returns (3, 1); .reshape(3, 1) if that is needed), with the "
        "angle in [0, pi]. No Jacobian is returned. A pose (rvec, tvec) of OpenCV is "
        "R = rodrigues(rvec), t = tvec, and x_camera = R @ X + t. Full double precision at "
        "every angle, near 0 and pi included (rotation_from_rvec, rvec_from_rotation). "
        "ValueError for NaN or infinity, and for a matrix that is not a rotation to 1e-6.");
  m.def("matrix_to_quat",
        [](const py::object& R_obj) {
          Array R = as_shape(R_obj, "R", {3, 3});
          double q[4];
          // Takes the nine elements through a flat pointer, so no double[3][3] copy is needed as
          // in matrix_to_angles.
          Zelkon::Matrix2Quat(R.data(), q);
          return new_vector(q, 4);
        },
        py::arg("R"),
        "Quaternion (w, x, y, z), scalar first, of a (3, 3) rotation (Matrix2Quat), the "
        "inverse of quat_to_matrix: (cos(t/2), u sin(t/2)) is the rotation by -t about u "
        "(the conjugate of the usual active quaternion, v -> q v q*, which ZAbsOrien uses).");
  m.def("quat_to_matrix",
        [](const py::object& q_obj) {
          Array q = as_shape(q_obj, "q", {4});
          double R[9];
          // q is handed over as it is: nothing here scales it to unit length, so the caller has to
          // do so if a rotation is wanted.
          Zelkon::Quat2Matrix(q.data(), R);
          return new_matrix(R, 3, 3);
        },
        py::arg("q"),
        "(3, 3) matrix of a quaternion (w, x, y, z), scalar first, not normalised "
        "(Quat2Matrix): the unit quaternion (cos(t/2), u sin(t/2)) gives the rotation by -t "
        "about u, the transpose of the usual active rotation v -> q v q* (ZAbsOrien's).");
}

}  // namespace zelkon_python
