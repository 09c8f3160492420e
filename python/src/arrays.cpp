/*
 * Turns Python arguments into C++ values and private float64 arrays, and builds NumPy arrays from
 * C++ storage. An array argument goes through three stages: raw_array judges the kind of data, the
 * as_* function compares shape and row count, and private_array converts or copies last, so a
 * refused shape costs no float64 copy. The integer and double helpers screen out booleans before
 * calling CPython's number functions, because Python's bool is an int. A failed CPython conversion
 * has its pending error cleared before an exception naming the argument replaces it. Nothing is
 * shared between calls.
 */
#include "arrays.h"

#include <cstring>
#include <sstream>

namespace zelkon_python {

namespace {

// Written the way Python prints a tuple: {-1, 3} gives "(N, 3)", {5} gives "(5,)" with its
// trailing comma, and the empty shape of a scalar gives "()".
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

// A NumPy boolean scalar is not a Python bool, so it is recognised by the text of its dtype.
// Arrays give false here even when their dtype is bool; raw_array refuses those by kind.
bool is_bool(const py::handle& obj) {
  return PyBool_Check(obj.ptr()) ||
         (py::isinstance<py::array>(obj) == false && py::hasattr(obj, "dtype") &&
          py::str(obj.attr("dtype")).cast<std::string>() == "bool");
}

// obj as a numpy array of its own dtype, without copying an array; TypeError unless it
// holds real numbers, ValueError when it holds None.
py::array raw_array(const py::handle& obj, const char* name) {
  if (obj.is_none()) throw py::type_error(std::string(name) + " must be an array of numbers, not None");
  py::array raw;
  if (py::isinstance<py::array>(obj)) {
    // raw still shares the caller's buffer at this point; only private_array separates the two.
    raw = py::reinterpret_borrow<py::array>(obj);
  } else {
    raw = py::array::ensure(obj);
    if (!raw) {
      PyErr_Clear();
      throw py::type_error(std::string(name) + " must be an array of numbers convertible to float64");
    }
  }
  const char kind = raw.dtype().kind();
  // An object array is walked element by element, before a float64 conversion could turn None into
  // NaN or True into 1.0. For [[1, None]] the flat index reported is 1. Other elements that do not
  // convert are left for private_array to refuse.
  if (kind == 'O') {
    py::ssize_t index = 0;
    for (const auto item : raw.attr("flat")) {
      if (item.is_none())
        throw py::value_error(std::string(name) + " holds None (at flat index " +
                              std::to_string(index) + "); give numbers, or NaN where a value is missing");
      if (is_bool(item))
        throw py::type_error(std::string(name) + " holds a bool (at flat index " +
                             std::to_string(index) + "); give numbers");
      index++;
    }
  } else if (kind == 'b') {
    throw py::type_error(std::string(name) + " must be an array of numbers, not of booleans "
                         "(dtype bool); convert it with .astype(float) if 0 and 1 are meant");
  } else if (kind != 'i' && kind != 'u' && kind != 'f') {
    throw py::type_error(std::string(name) + " must be an array of real numbers, got dtype " +
                         py::str(raw.dtype()).cast<std::string>());
  }
  return raw;
}

std::vector<py::ssize_t> shape_of(const py::array& a) {
  return std::vector<py::ssize_t>(a.shape(), a.shape() + a.ndim());
}

// raw (the caller's obj as an array) as a float64 C-contiguous array of `shape` (the same
// number of elements) that no Python code can reach: the conversion's own result when it
// made one, a copy otherwise.
Array private_array(const py::handle& obj, const py::array& raw, const char* name,
                    const std::vector<py::ssize_t>& shape) {
  // ensure returns raw itself when it is already C-contiguous float64 and a new array otherwise,
  // so comparing the two pointers below tells whether a conversion took place.
  Array a = Array::ensure(raw);
  if (!a) {
    PyErr_Clear();
    throw py::type_error(std::string(name) + " must be an array of numbers convertible to float64");
  }
  // A new array from the conversion, or from a list or tuple, belongs to this call alone.
  const bool fresh = (a.ptr() != raw.ptr() || py::isinstance<py::list>(obj) ||
                      py::isinstance<py::tuple>(obj)) &&
                     a.owndata() && a.ptr() != obj.ptr();
  // The reshaped view keeps a alive as its base, and stays C-contiguous, so the outer ensure has
  // nothing to convert.
  if (fresh) return shape == shape_of(a) ? a : Array::ensure(a.reshape(shape));
  // A contiguous float64 array from the caller ends up here. One flat memcpy is enough because
  // both sides are C-contiguous with equal element counts: (4, 1, 2) into (4, 2) moves 8 doubles
  // in order.
  Array copy(shape);
  if (a.size() > 0) std::memcpy(copy.mutable_data(), a.data(), sizeof(double) * a.size());
  return copy;
}

}  // namespace

Array as_double_array(const py::handle& obj, const char* name) {
  py::array raw = raw_array(obj, name);
  return private_array(obj, raw, name, shape_of(raw));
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
  // A vector of fixed length also comes as a column or a row (cv2's tvec is (3, 1)).
  if (shape.size() == 1 && shape[0] >= 0 && raw.ndim() == 2 &&
      ((raw.shape(0) == 1 && raw.shape(1) == shape[0]) ||
       (raw.shape(1) == 1 && raw.shape(0) == shape[0])))
    return private_array(obj, raw, name, shape);
  bool ok = raw.ndim() == static_cast<py::ssize_t>(shape.size());
  bool reported = false;
  for (std::size_t i = 0; ok && i < shape.size(); i++) {
    // With {-1, 3, 3} against (5, 3, 3), the 5 is checked against the limit and stored in *found,
    // then both 3s are compared. A second -1 accepts any length and is neither limited nor
    // reported. *found may already be set when a later dimension makes the call throw.
    if (shape[i] < 0) {
      if (!reported) {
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
  return private_array(obj, raw, name, shape_of(raw));
}

Array as_rows(const py::handle& obj, const char* name, py::ssize_t cols, py::ssize_t min_rows,
              py::ssize_t* n, RowLimit limit) {
  py::array raw = raw_array(obj, name);
  const std::vector<py::ssize_t> s = shape_of(raw);
  // -1 means that no layout matched, since 0 rows is a valid count. With cols = 3, a flat vector
  // of 12 gives 12 / 3 = 4 rows, while 13 leaves a remainder and is refused. cols must not be 0.
  py::ssize_t rows = -1;
  if (s.size() == 2 && s[1] == cols)
    rows = s[0];
  else if (s.size() == 3 && s[1] == 1 && s[2] == cols)
    rows = s[0];
  else if (s.size() == 3 && s[0] == 1 && s[2] == cols)
    rows = s[1];
  else if (s.size() == 1 && s[0] % cols == 0)
    rows = s[0] / cols;
  if (rows < 0) {
    const std::string c = std::to_string(cols);
    throw py::value_error(std::string(name) + " must hold points of " + c +
                          " coordinates, shape (N, " + c + "), (N, 1, " + c + ") or (" + c +
                          "N,), got " + shape_text(s));
  }
  require_at_most(rows, name, limit);
  if (rows < min_rows)
    throw py::value_error(std::string(name) + " needs at least " + std::to_string(min_rows) +
                          " rows, got " + std::to_string(rows));
  *n = rows;
  // The accepted layouts all list the coordinates in the same C order, so only the shape has to
  // change.
  return private_array(obj, raw, name, {rows, cols});
}

Array as_vector(const py::handle& obj, const char* name, py::ssize_t* k) {
  py::array raw = raw_array(obj, name);
  const std::vector<py::ssize_t> s = shape_of(raw);
  // A 0-d array matches neither test, keeps -1 and is refused. An empty vector gives 0 and is
  // accepted.
  py::ssize_t len = -1;
  if (s.size() == 1)
    len = s[0];
  else if (s.size() == 2 && (s[0] == 1 || s[1] == 1))
    len = s[0] * s[1];
  if (len < 0)
    throw py::value_error(std::string(name) + " must be a vector, shape (k,), (1, k) or (k, 1), got " +
                          shape_text(s));
  *k = len;
  return private_array(obj, raw, name, {len});
}

std::string type_name(const py::handle& obj) {
  return py::str(py::type::handle_of(obj).attr("__name__")).cast<std::string>();
}

long long long_arg(const py::handle& obj, const char* name, long long lo, long long hi) {
  // PyNumber_Index takes ints and NumPy integers but refuses floats, so 2.0 is not rounded
  // silently. It returns a new reference, released as soon as the value has been read.
  PyObject* index = is_bool(obj) ? nullptr : PyNumber_Index(obj.ptr());
  if (!index) {
    PyErr_Clear();
    throw py::type_error(std::string(name) + " must be an integer, got " + type_name(obj));
  }
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(index, &overflow);
  Py_DECREF(index);
  // overflow is tested first because the conversion then returns -1, which may lie within [lo,
  // hi].
  if (overflow || value < lo || value > hi)
    throw py::value_error(std::string(name) + " must be an integer in [" + std::to_string(lo) +
                          ", " + std::to_string(hi) + "], got " +
                          py::str(obj).cast<std::string>());
  return value;
}

int int_arg(const py::handle& obj, const char* name, long long lo, long long hi) {
  // The cast loses nothing as long as lo and hi themselves fit in an int, as the defaults do.
  return static_cast<int>(long_arg(obj, name, lo, hi));
}

std::uint64_t uint64_arg(const py::handle& obj, const char* name) {
  PyObject* index = is_bool(obj) ? nullptr : PyNumber_Index(obj.ptr());
  if (!index) {
    PyErr_Clear();
    throw py::type_error(std::string(name) + " must be an integer, got " + type_name(obj));
  }
  const unsigned long long value = PyLong_AsUnsignedLongLong(index);
  Py_DECREF(index);
  // The error indicator has to decide: a negative or too large integer returns the same bits as
  // the valid value 2**64 - 1.
  if (PyErr_Occurred()) {
    PyErr_Clear();
    throw py::value_error(std::string(name) + " must be an integer in [0, 2**64 - 1], got " +
                          py::str(obj).cast<std::string>());
  }
  return value;
}

double double_arg(const py::handle& obj, const char* name) {
  if (!obj.is_none() && !is_bool(obj) && !py::isinstance<py::str>(obj) &&
      !py::isinstance<py::bytes>(obj)) {
    const double value = PyFloat_AsDouble(obj.ptr());
    // -1.0 is both the error return and an ordinary value, so only a pending exception marks a
    // failure.
    if (!(value == -1.0 && PyErr_Occurred())) return value;
    PyErr_Clear();
  }
  throw py::type_error(std::string(name) + " must be a number, got " + type_name(obj));
}

bool bool_arg(const py::handle& obj, const char* name) {
  if (PyBool_Check(obj.ptr())) return obj.ptr() == Py_True;
  // item() turns the NumPy scalar into Python's own True or False, which can be compared by
  // pointer.
  if (is_bool(obj) && py::hasattr(obj, "item")) return obj.attr("item")().ptr() == Py_True;
  throw py::type_error(std::string(name) + " must be True or False, got " + type_name(obj));
}

void require_same_count(py::ssize_t a, const char* a_name, py::ssize_t b, const char* b_name) {
  if (a != b)
    throw py::value_error(std::string(a_name) + " and " + b_name + " must have as many rows (" +
                          std::to_string(a) + " against " + std::to_string(b) + ")");
}

py::array_t<double> new_matrix(const double* data, py::ssize_t rows, py::ssize_t cols) {
  py::array_t<double> out({rows, cols});
  // The values are copied, so data may be freed or changed once the array is returned.
  std::memcpy(out.mutable_data(), data, sizeof(double) * rows * cols);
  return out;
}

py::array_t<double> new_vector(const double* data, py::ssize_t len) {
  py::array_t<double> out(len);
  std::memcpy(out.mutable_data(), data, sizeof(double) * len);
  return out;
}

}  // namespace zelkon_python
