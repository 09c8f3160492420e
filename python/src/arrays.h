#pragma once
// Conversion and validation of numpy arguments. Every input becomes a C-contiguous float64
// array (converted when needed); a wrong type raises TypeError and a wrong shape ValueError,
// each naming the argument and the shape it needs.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace zelkon_python {

namespace py = pybind11;
using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// A float64 C-contiguous view of obj, or TypeError.
Array as_double_array(const py::handle& obj, const char* name);

// obj as an array of exactly this shape; -1 in shape accepts any length there, and the
// length found is returned through *found (for the first -1).
Array as_shape(const py::handle& obj, const char* name, std::vector<py::ssize_t> shape,
               py::ssize_t* found = nullptr);

// (n, cols) points; n at least min_rows.
Array as_rows(const py::handle& obj, const char* name, py::ssize_t cols, py::ssize_t min_rows,
              py::ssize_t* n);

// Raises ValueError unless a and b hold as many rows.
void require_same_count(py::ssize_t a, const char* a_name, py::ssize_t b, const char* b_name);

// New (rows, cols) or (len,) arrays filled from C++ storage.
py::array_t<double> new_matrix(const double* data, py::ssize_t rows, py::ssize_t cols);
py::array_t<double> new_vector(const double* data, py::ssize_t len);

}  // namespace zelkon_python
