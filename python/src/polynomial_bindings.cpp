// The library's closed-form quartic solver, reached through the objects (it is internal
// to the C++ library).
#include "resection/quartic.h"

#include "arrays.h"
#include "families.h"

namespace zelkon_python {

void bind_polynomial(py::module_& m) {
  m.def("solve_quartic",
        [](double a, double b, double c, double d) {
          double roots[4];
          const int count = Zelkon::solve_quartic(a, b, c, d, roots);
          return new_vector(roots, count);
        },
        py::arg("a"), py::arg("b"), py::arg("c"), py::arg("d"),
        "Real roots of x^4 + a x^3 + b x^2 + c x + d in closed form, each polished by Newton "
        "steps, in the order the method yields them (not sorted; repeated roots repeat).");
}

}  // namespace zelkon_python
