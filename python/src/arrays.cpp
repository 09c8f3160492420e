/*
 * Checks Python arguments and turns them into plain C++ values, and copies C++ results into new
 * numpy arrays. An array argument passes through up to three stages: raw_array settles its element
 * type, as_shape checks dimensions and the row limit, and only then does converted make it
 * contiguous float64. as_rows adds a minimum count on top, while as_double_array skips the shape
 * stage. Nothing is kept between calls, and refusals leave as pybind11 exceptions that become
 * Python ones.
 */
#include "arrays.h"

#include <cstring>
#include <sstream>

namespace zelkon_python {

namespace {

// A negative length prints as N and a single dimension keeps Python's trailing comma: {-1, 3}
// gives (N, 3) and {3} gives (3,).
std::string shape_text(const std::vector<py::ssize_t>& shape) {
  std::ostringstream out;
  out << "(";
  for (std::size_t i = 0; i < shape.size(); i++) {
    if (i) out << ", ";
    if (shape[i] < 0)
      out << "N";
    else
      out << shape[i];
  }
  if (shape.size() == 1) out << ",";
  out << ")";
  return out.str();
}

// obj as a numpy array of its own dtype, without copying an array; TypeError unless it
// holds real numbers, ValueError when it holds None.
py::array raw_array(const py::handle& obj, const char* name) {
  if (obj.is_none()) throw py::type_error(std::string(name) + " must be an array of numbers, not None");
  py::array raw;
  if (py::isinstance<py::array>(obj)) {
    raw = py::reinterpret_borrow<py::array>(obj);
  } else {
    raw = py::array::ensure(obj);
    if (!raw) {
      PyErr_Clear();
      throw py::type_error(std::string(name) + " must be an array of numbers convertible to float64");
    }
  }
  // A list such as [1, None] has become an object array by now and is caught by the scan below;
  // other objects are left for converted to accept or refuse. Complex input has to stop here,
  // because the forced cast to float64 would drop its imaginary part.
  const char kind = raw.dtype().kind();
  if (kind == 'O') {
    py::ssize_t index = 0;
    // flat walks in row-major order whatever the memory layout, so item [1, 0] of a (2, 3) array
    // is reported as index 3.
    for (const auto item : raw.attr("flat")) {
      if (item.is_none())
        throw py::value_error(std::string(name) + " holds None (at flat index " +
                              std::to_string(index) + "); give numbers, or NaN where a value is missing");
      index++;
    }
  } else if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f') {
    throw py::type_error(std::string(name) + " must be an array of real numbers, got dtype " +
                         py::str(raw.dtype()).cast<std::string>());
  }
  return raw;
}

std::vector<py::ssize_t> shape_of(const py::array& a) {
  return std::vector<py::ssize_t>(a.shape(), a.shape() + a.ndim());
}

Array converted(const py::array& raw, const char* name) {
  Array a = Array::ensure(raw);
  if (!a) {
    PyErr_Clear();
    throw py::type_error(std::string(name) + " must be an array of numbers convertible to float64");
  }
  return a;
}

}  // namespace

Array as_double_array(const py::handle& obj, const char* name) {
  return converted(raw_array(obj, name), name);
}

void require_at_most(py::ssize_t n, const char* name, RowLimit limit) {
  if (n > limit.max)
    throw py::value_error(std::string(name) + " has " + std::to_string(n) +
                          " rows, above the limit of " + std::to_string(limit.max) + " (" +
                          limit.reason + ")");
}

Array as_shape(const py::handle& obj, const char* name, std::vector<py::ssize_t> shape,
               py::ssize_t* found, RowLimit limit) {
  py::array raw = raw_array(obj, name);
  // A wrong number of dimensions keeps the loop from starting, so raw.shape(i) stays within range.
  bool ok = raw.ndim() == static_cast<py::ssize_t>(shape.size());
  bool reported = false;
  for (std::size_t i = 0; ok && i < shape.size(); i++) {
    if (shape[i] < 0) {
      if (!reported) {
        // Runs before later dimensions are compared, so *found may be set although the call then
        // throws: (5, 2) against {-1, 3} stores 5 first.
        require_at_most(raw.shape(i), name, limit);
        if (found) *found = raw.shape(i);
      }
      reported = true;
    } else if (raw.shape(i) != shape[i]) {
      ok = false;
    }
  }
  if (!ok)
    throw py::value_error(std::string(name) + " must have shape " + shape_text(shape) + ", got " +
                          shape_text(shape_of(raw)));
  return converted(raw, name);
}

Array as_rows(const py::handle& obj, const char* name, py::ssize_t cols, py::ssize_t min_rows,
              py::ssize_t* n, RowLimit limit) {
  Array a = as_shape(obj, name, {-1, cols}, n, limit);
  // n must not be null, unlike found in as_shape. With min_rows 0 a (0, 3) array passes, but an
  // empty list has shape (0,) and has already failed in as_shape.
  if (*n < min_rows)
    throw py::value_error(std::string(name) + " needs at least " + std::to_string(min_rows) +
                          " rows, got " + std::to_string(*n));
  return a;
}

int int_arg(const py::handle& obj, const char* name, long long lo, long long hi) {
  // Goes through __index__, so 3.0 is refused rather than truncated, while True reads as 1.
  PyObject* index = PyNumber_Index(obj.ptr());
  if (!index) {
    PyErr_Clear();
    throw py::type_error(std::string(name) + " must be an integer, got " +
                         py::str(py::type::handle_of(obj).attr("__name__")).cast<std::string>());
  }
  int overflow = 0;
  // On overflow the value is -1, which may lie inside [lo, hi], so the flag has to be tested as
  // well. The final cast is lossless as long as lo and hi fit an int.
  const long long value = PyLong_AsLongLongAndOverflow(index, &overflow);
  Py_DECREF(index);
  if (overflow || value < lo || value > hi)
    throw py::value_error(std::string(name) + " must be an integer in [" + std::to_string(lo) +
                          ", " + std::to_string(hi) + "], got " +
                          py::str(obj).cast<std::string>());
  return static_cast<int>(value);
}

void require_same_count(py::ssize_t a, const char* a_name, py::ssize_t b, const char* b_name) {
  if (a != b)
    throw py::value_error(std::string(a_name) + " and " + b_name + " must have as many rows (" +
                          std::to_string(a) + " against " + std::to_string(b) + ")");
}

// data must hold rows * cols doubles row by row without gaps, as a double[4][4] does. The result
// owns its memory, so a local array may be passed.
py::array_t<double> new_matrix(const double* data, py::ssize_t rows, py::ssize_t cols) {
  py::array_t<double> out({rows, cols});
  std::memcpy(out.mutable_data(), data, sizeof(double) * rows * cols);
  return out;
}

py::array_t<double> new_vector(const double* data, py::ssize_t len) {
  py::array_t<double> out(len);
  std::memcpy(out.mutable_data(), data, sizeof(double) * len);
  return out;
}

}  // namespace zelkon_python
