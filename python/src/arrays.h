#pragma once
// Conversion and validation of the arguments of every binding. Use these helpers rather
// than pybind11's own conversions, so that every function refuses bad input in the same way:
//
// - arrays: every input becomes a C-contiguous float64 array (converted when needed). A
//   value that is not an array of real numbers (None, strings, complex numbers) raises
//   TypeError; an object array or a list holding None raises ValueError (numpy would turn
//   None into NaN without a word); a wrong shape raises ValueError. Shapes and row limits are
//   checked on the array as given, before anything is copied, so that a call with too many
//   rows fails fast, and a test can pass a broadcast view (np.broadcast_to) of any length
//   without allocating it.
// - integers: take the argument as a py::object and read it with int_arg. Any Python
//   integer (int, numpy integers) is accepted; one outside the range raises ValueError
//   naming the argument and its range (pybind11's int conversion would raise TypeError
//   "incompatible function arguments" instead); a non-integer raises TypeError.
// - counts: the C++ functions take int counts, and several refuse lower limits of their
//   own. Pass the library's limit as max_rows, with its reason, so that the refusal is a
//   ValueError naming it rather than a silent failure or an uninitialised result.
//
// Every message names the argument.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <climits>
#include <string>
#include <vector>

namespace zelkon_python {

namespace py = pybind11;
using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The most rows any binding passes to the library: its counts are C ints.
constexpr py::ssize_t kIntLimit = INT_MAX;

// A limit on a number of rows, with the reason given in the refusal.
struct RowLimit {
  py::ssize_t max = kIntLimit;
  const char* reason = "the count is a C int";
};

// A float64 C-contiguous view of obj (a copy when obj is not one already), or TypeError /
// ValueError as described above.
Array as_double_array(const py::handle& obj, const char* name);

// obj as an array of exactly this shape; -1 in shape accepts any length there, up to
// limit.max, and the length found is returned through *found (for the first -1).
Array as_shape(const py::handle& obj, const char* name, std::vector<py::ssize_t> shape,
               py::ssize_t* found = nullptr, RowLimit limit = {});

// (n, cols) points; n at least min_rows and at most limit.max.
Array as_rows(const py::handle& obj, const char* name, py::ssize_t cols, py::ssize_t min_rows,
              py::ssize_t* n, RowLimit limit = {});

// Raises ValueError unless a and b hold as many rows.
void require_same_count(py::ssize_t a, const char* a_name, py::ssize_t b, const char* b_name);

// Raises ValueError "<name> has <n> rows, above the limit of <max> (<reason>)" when n is
// above limit.max. as_shape and as_rows call it; use it for counts found otherwise.
void require_at_most(py::ssize_t n, const char* name, RowLimit limit);

// obj as a C int in [lo, hi]: ValueError naming the argument and the range when outside it,
// TypeError when obj is not an integer.
int int_arg(const py::handle& obj, const char* name, long long lo = INT_MIN,
            long long hi = INT_MAX);

// New (rows, cols) or (len,) arrays filled from C++ storage.
py::array_t<double> new_matrix(const double* data, py::ssize_t rows, py::ssize_t cols);
py::array_t<double> new_vector(const double* data, py::ssize_t len);

}  // namespace zelkon_python
