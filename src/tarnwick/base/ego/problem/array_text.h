#pragma once
// Number texts as the console prints them: NumPy's array text for design
// vectors and constraint values, and Python's general format for scalars.

#include <Eigen/Dense>
#include <string>

namespace tarnwick::ego {

// The text numpy.array2string(values, precision=precision) gives for a float64
// vector, every other option at NumPy's default: values in brackets separated
// by blanks, each with its unique shortest digits but at most `precision`
// after the point, all padded to one width; scientific notation when the
// largest |value| >= 1e8, the smallest non-zero |value| < 1e-4 or their ratio
// > 1e3; lines wrapped at 75 characters, continuation lines indented by one
// blank; more than 1000 values are summarized as the first and last three
// around "...". An empty vector gives "[]".
// Precondition: precision >= 0 (ValueError otherwise).
std::string array_text(const Eigen::VectorXd& values, int precision = 12);

// The same for a 2-D array: one bracketed row per line, the rows inside a
// second pair of brackets and aligned under the first. A matrix without rows or
// without columns gives "[]".
std::string array_text(const Eigen::MatrixXd& values, int precision = 12);

// Python's format(value, f".{precision}g"): `precision` significant digits
// (0 counts as 1), fixed-point when the rounded value's exponent X satisfies
// -4 <= X < precision and scientific ("1e-05", "1e+16") otherwise, trailing
// zeros and a bare point removed. Writes inf, -inf, -0, and nan for every NaN.
// Precondition: precision >= 0 (ValueError otherwise).
std::string format_g(double value, int precision);

// Python's format(value, f".{precision}e"): one digit before the point,
// `precision` after it, an exponent of at least two digits ("1.500000e+00").
// Writes inf, -inf, and nan for every NaN, whatever its sign bit.
// Precondition: precision >= 0 (ValueError otherwise).
std::string format_e(double value, int precision);

}  // namespace tarnwick::ego
