#include "arrays.h"

#include <cstring>
#include <sstream>

namespace zelkon_python {

namespace {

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

std::string shape_text(const Array& a) {
  std::vector<py::ssize_t> s(a.shape(), a.shape() + a.ndim());
  return shape_text(s);
}

}  // namespace

Array as_double_array(const py::handle& obj, const char* name) {
  if (obj.is_none()) throw py::type_error(std::string(name) + " must be an array of numbers, not None");
  Array a = Array::ensure(obj);
  if (!a) {
    PyErr_Clear();
    throw py::type_error(std::string(name) + " must be an array of numbers convertible to float64");
  }
  return a;
}

Array as_shape(const py::handle& obj, const char* name, std::vector<py::ssize_t> shape,
               py::ssize_t* found) {
  Array a = as_double_array(obj, name);
  bool ok = a.ndim() == static_cast<py::ssize_t>(shape.size());
  bool reported = false;
  for (std::size_t i = 0; ok && i < shape.size(); i++) {
    if (shape[i] < 0) {
      if (found && !reported) *found = a.shape(i);
      reported = true;
    } else if (a.shape(i) != shape[i]) {
      ok = false;
    }
  }
  if (!ok)
    throw py::value_error(std::string(name) + " must have shape " + shape_text(shape) + ", got " +
                          shape_text(a));
  return a;
}

Array as_rows(const py::handle& obj, const char* name, py::ssize_t cols, py::ssize_t min_rows,
              py::ssize_t* n) {
  Array a = as_shape(obj, name, {-1, cols}, n);
  if (*n < min_rows)
    throw py::value_error(std::string(name) + " needs at least " + std::to_string(min_rows) +
                          " rows, got " + std::to_string(*n));
  return a;
}

void require_same_count(py::ssize_t a, const char* a_name, py::ssize_t b, const char* b_name) {
  if (a != b)
    throw py::value_error(std::string(a_name) + " and " + b_name + " must have as many rows (" +
                          std::to_string(a) + " against " + std::to_string(b) + ")");
}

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
