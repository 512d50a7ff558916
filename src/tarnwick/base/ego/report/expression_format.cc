/*
 * Turns numbers, affine rows and bound pairs into report text. format_affine_expression builds the
 * expression that format_bounded_expression then bounds, and both lean on is_close: the first uses
 * it to drop near-zero terms, the second to detect equalities.
 */
#include "tarnwick/base/ego/report/expression_format.h"

#include <algorithm>
#include <cmath>

#include "tarnwick/base/ego/problem/array_text.h"

namespace tarnwick::ego {

std::string format_signed_g(double value) {
  std::string text = format_g(value, 12);
  if (text.front() != '-') text.insert(text.begin(), '+');  // format_g writes -0 and never -nan
  return text;
}

bool is_close(double a, double b) { return std::abs(a - b) <= 1e-08 + 1e-05 * std::abs(b); }

std::string format_affine_expression(const Eigen::VectorXd& coefficients, double offset,
                                     const std::vector<std::string>& labels) {
  std::vector<std::string> terms;
  const auto count = std::min<std::size_t>(static_cast<std::size_t>(coefficients.size()), labels.size());
  for (std::size_t i = 0; i < count; ++i) {
    const double coefficient = coefficients(static_cast<Eigen::Index>(i));
    if (!is_close(coefficient, 0.0)) terms.push_back(format_signed_g(coefficient) + "*" + labels[i]);
  }
  // An all-zero row with a zero offset still yields "0", so text.front() below never reads an
  // empty string.
  if (!is_close(offset, 0.0) || terms.empty()) terms.push_back(format_signed_g(offset));

  std::string text;
  for (const std::string& term : terms) {
    if (!text.empty()) text.push_back(' ');
    text += term;
  }
  // Only a leading "+" goes; a leading "-", as in "-2*y", stays.
  if (text.front() == '+') text.erase(0, 1);
  return text;
}

std::string format_bounded_expression(const std::string& expression, double lower, double upper) {
  const bool lower_finite = std::isfinite(lower);
  const bool upper_finite = std::isfinite(upper);
  // Equality is tested before the two-sided form, and the allowance scales with upper. For
  // example, 1 and 1.000001 differ by 1e-6, which is within 1e-08 + 1e-05*1.000001, giving "g =
  // 1".
  if (lower_finite && upper_finite && is_close(lower, upper)) return expression + " = " + format_g(lower, 12);
  if (lower_finite && upper_finite)
    return format_g(lower, 12) + " <= " + expression + " <= " + format_g(upper, 12);
  if (lower_finite) return expression + " >= " + format_g(lower, 12);
  // Also reached when neither bound is finite. A NaN lower with a finite upper gives "expr <=
  // upper", and -inf with inf gives "expr <= inf".
  return expression + " <= " + format_g(upper, 12);
}

std::string format_bounds(double lower, double upper) {
  std::string text = "[";
  text += format_g(lower, 12);
  text += ':';
  text += format_g(upper, 12);
  text += ']';
  return text;
}

}  // namespace tarnwick::ego
