#include "tarnwick/base/ego/problem/float_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace tarnwick::ego {
namespace {

// A finite value's text, split at the point and at the "e".
struct Pieces {
  std::string integer;   ///< sign and integer digits ("-0", "12")
  std::string fraction;  ///< digits after the point
  std::string exponent;  ///< scientific: sign and at least two digits ("+05"); empty when positional
};

// to_chars into a string; without a precision the digits are the shortest
// that read back as the value.
std::string chars(double value, std::chars_format format, std::optional<int> precision) {
  // Room for 309 integer digits, sign, point and exponent besides the fraction.
  std::string text(static_cast<std::size_t>(precision.value_or(0)) + 400, '\0');
  char* end = text.data() + text.size();
  auto result = precision ? std::to_chars(text.data(), end, value, format, *precision)
                          : std::to_chars(text.data(), end, value, format);
  text.resize(static_cast<std::size_t>(result.ptr - text.data()));
  return text;
}

Pieces split(const std::string& text) {
  Pieces pieces;
  std::size_t e = text.find('e');
  std::string mantissa = text.substr(0, e);
  if (e != std::string::npos) pieces.exponent = text.substr(e + 1);
  std::size_t point = mantissa.find('.');
  pieces.integer = mantissa.substr(0, point);
  if (point != std::string::npos) pieces.fraction = mantissa.substr(point + 1);
  return pieces;
}

// Dragon4's unique digits with a cutoff: the shortest digits that read back as
// the value when they need at most `precision` fraction digits; otherwise the
// value itself rounded to `precision` fraction digits (half to even), with
// trailing zeros removed.
Pieces capped_digits(double value, std::chars_format format, int precision) {
  Pieces shortest = split(chars(value, format, std::nullopt));
  if (shortest.fraction.size() <= static_cast<std::size_t>(precision)) return shortest;
  Pieces rounded = split(chars(value, format, precision));
  rounded.fraction.erase(rounded.fraction.find_last_not_of('0') + 1);
  return rounded;
}

bool needs_scientific(const std::vector<double>& finite) {
  double largest = 0.0;
  double smallest = INFINITY;
  for (double value : finite) {
    if (value == 0.0) continue;
    largest = std::max(largest, std::abs(value));
    smallest = std::min(smallest, std::abs(value));
  }
  if (largest == 0.0) return false;
  return largest >= 1e8 || smallest < 1e-4 || largest / smallest > 1e3;
}

std::string padded_left(const std::string& text, int width, char fill) {
  std::size_t size = static_cast<std::size_t>(std::max(width, 0));
  return text.size() >= size ? text : std::string(size - text.size(), fill) + text;
}

}  // namespace

FloatFormat::FloatFormat(const std::vector<double>& values, int precision) : precision_(precision) {
  std::vector<double> finite;
  std::copy_if(values.begin(), values.end(), std::back_inserter(finite), [](double v) { return std::isfinite(v); });
  scientific_ = needs_scientific(finite);

  std::size_t integer = 0, fraction = 0, exponent = 0;
  for (double value : finite) {
    Pieces pieces = capped_digits(value, scientific_ ? std::chars_format::scientific : std::chars_format::fixed,
                                  precision_);
    integer = std::max(integer, pieces.integer.size());
    fraction = std::max(fraction, pieces.fraction.size());
    exponent = std::max(exponent, pieces.exponent.size());
  }
  pad_left_ = static_cast<int>(integer);
  pad_right_ = static_cast<int>(fraction);
  if (scientific_ && !finite.empty()) {
    precision_ = static_cast<int>(fraction);
    exponent_digits_ = static_cast<int>(exponent) - 1;
    pad_right_ = exponent_digits_ + 2 + precision_;
  }

  // nan and inf align right in the width of the finite elements, widened
  // when that is too narrow for them.
  if (finite.size() != values.size()) {
    bool negative_inf = std::any_of(values.begin(), values.end(), [](double v) { return std::isinf(v) && v < 0; });
    int widest = negative_inf ? 4 : 3;
    pad_left_ = std::max(pad_left_, widest - (pad_right_ + 1));
  }
}

std::string FloatFormat::operator()(double value) const {
  if (std::isfinite(value)) return finite_text(value);
  std::string word = std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf";
  return padded_left(word, pad_left_ + pad_right_ + 1, ' ');
}

std::string FloatFormat::finite_text(double value) const {
  if (scientific_) {
    // Every mantissa takes precision_ fraction digits: Dragon4 goes on past
    // the unique digits with the value's exact ones and rounds the last
    // (half to even), which is the value rounded to precision_ digits.
    Pieces pieces = split(chars(value, std::chars_format::scientific, precision_));
    return padded_left(pieces.integer, pad_left_, ' ') + "." + pieces.fraction + "e" + pieces.exponent[0] +
           padded_left(pieces.exponent.substr(1), exponent_digits_, '0');
  }
  Pieces pieces = capped_digits(value, std::chars_format::fixed, precision_);
  return padded_left(pieces.integer, pad_left_, ' ') + "." + pieces.fraction +
         std::string(static_cast<std::size_t>(pad_right_) - pieces.fraction.size(), ' ');
}

}  // namespace tarnwick::ego
