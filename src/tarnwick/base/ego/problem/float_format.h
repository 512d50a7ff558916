#pragma once
// How each element of one printed array is written: NumPy's FloatingFormat at
// floatmode 'maxprec' with sign '-', nan 'nan' and inf 'inf'. The array text
// (array_text.h) builds one from the values it prints and lays out the words.

#include <string>
#include <vector>

namespace tarnwick::ego {

class FloatFormat {
 public:
  // Chooses the notation and the common width from `values` (the elements that
  // will print). Scientific when the largest non-zero finite |value| >= 1e8,
  // the smallest < 1e-4, or their ratio > 1e3. Precondition: precision >= 0
  // (array_text checks it).
  FloatFormat(const std::vector<double>& values, int precision);

  // The element's text, padded to the width every element of the array takes.
  // Positional: unique shortest digits, at most `precision` after the point,
  // trailing zeros dropped but the point kept ("1."), blanks on both sides.
  // Scientific: every mantissa with the same number of fraction digits and
  // every exponent with the same number of digits.
  std::string operator()(double value) const;

 private:
  std::string finite_text(double value) const;

  bool scientific_ = false;
  int precision_;          ///< positional: cap on fraction digits; scientific: fraction digits of every mantissa
  int pad_left_ = 0;       ///< characters before the point, sign included
  int pad_right_ = 0;      ///< characters after the point ("e", sign and exponent digits included)
  int exponent_digits_ = 0;  ///< scientific only: digits of every exponent (2 or 3)
};

}  // namespace tarnwick::ego
