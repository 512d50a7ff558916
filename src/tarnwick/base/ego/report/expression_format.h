#pragma once
// Readable algebra for the formulation report: signed numbers, affine rows
// over the active labels, bounded expressions and bound pairs. Presentation
// only: the closeness test here is a fixed display rule, unrelated to the
// feasibility tolerances.

#include <Eigen/Dense>
#include <string>
#include <vector>

namespace tarnwick::ego {

// Python's format(value, "+.12g"): the ".12g" text with a sign always in
// front: "+" for positive values, +0, +inf and every NaN; "-" for negative
// values and -0.
std::string format_signed_g(double value);

// NumPy's isclose(a, b) at its default tolerances:
// |a - b| <= 1e-08 + 1e-05 * |b|. The allowance grows with b only; a NaN is
// close to nothing.
bool is_close(double a, double b);

// One affine row as a sum of signed terms, e.g. "1*x -2*y +0.5". A
// coefficient close to 0 gives no term; the offset is written when it is not
// close to 0 or when no term exists, so the text is never empty. Only the
// first term loses its "+". Coefficients and labels are paired position by
// position up to the shorter of the two.
std::string format_affine_expression(const Eigen::VectorXd& coefficients, double offset,
                                     const std::vector<std::string>& labels);

// "expr = lower" (both finite and close), "lower <= expr <= upper" (both
// finite), "expr >= lower" (lower finite only), else "expr <= upper".
std::string format_bounded_expression(const std::string& expression, double lower, double upper);

// "[lower:upper]" in ".12g", infinities shown.
std::string format_bounds(double lower, double upper);

}  // namespace tarnwick::ego
