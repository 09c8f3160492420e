// The library's quartic solver (zelkon/quartic.h), the root finder of the three-point solvers.
#include "zelkon/quartic.h"

#include "arrays.h"
#include "families.h"

namespace zelkon_python {

// The leading coefficient is fixed at 1, so a caller must divide by it first: 2x^4 - 10x^2 + 8
// becomes a = 0, b = -5, c = 0, d = 4, whose roots are -2, -1, 1 and 2.
void bind_polynomial(py::module_& m) {
  m.def("solve_quartic",
        [](double a, double b, double c, double d) {
          double roots[4];
          // Only the first count entries of roots are passed on, so the array's length tells the
          // caller how many real roots there are; no roots give an empty array.
          const int count = Zelkon::solve_quartic(a, b, c, d, roots);
          return new_vector(roots, count);
        },
        py::arg("a"), py::arg("b"), py::arg("c"), py::arg("d"),
        "Real roots of x^4 + a x^3 + b x^2 + c x + d (float64 array of 0 to 4 values).\n\n"
        "A closed-form resolvent method gives the roots, polished by Newton steps, in the order "
        "it yields them, when a check proves them complete (each within 1e-10 of its root, "
        "relative; the others complex). Otherwise (clustered, multiple or lost roots) every "
        "real root is found by isolation (signs by compensated evaluation) and reported in ascending "
        "order, a root of multiplicity k k times, and a complex pair within the rounding of "
        "double coefficients of a double root as that double root, twice. Every root satisfies "
        "the quartic to a relative residual of 1e-14. Non-finite coefficients give no roots.");
}

}  // namespace zelkon_python
