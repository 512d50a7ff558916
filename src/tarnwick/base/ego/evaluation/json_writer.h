#pragma once
// JSON text exactly as Python writes it with
//   json.dump(value, file, indent=2, sort_keys=True)
// (every other option at its default): members sorted by key at every level,
// each member and element on its own line two spaces deeper than its
// container, "[]" and "{}" for empty containers, ",\n" between items and
// ": " after keys, every character outside printable ASCII escaped (\u00e9,
// surrogate pairs above U+FFFF), no line break at the end.
//
// Numbers: integers as integers, doubles as Python's float repr (shortest
// digits that read back as the same double, fixed notation for decimal
// exponents -4 <= e < 16 with ".0" on integral values, scientific otherwise
// such as "1e-05" and "1.5e+16"), and NaN, Infinity, -Infinity as Python
// spells them.

#include <nlohmann/json.hpp>
#include <string>

namespace tarnwick::ego {

// Python's repr(float(value)), with json's NaN, Infinity and -Infinity.
std::string python_float_repr(double value);
void append_python_float(std::string& out, double value);

// The whole text of one value. Raises ValueError for a text that is not
// (generalized) UTF-8, TypeError for binary values.
std::string python_json_text(const nlohmann::json& value);

// Appends value as it appears nested depth levels deep: its own lines are
// indented by 2 * depth spaces beyond the first, which the caller places.
void append_python_json(std::string& out, const nlohmann::json& value, int depth);

// Appends a JSON string literal of text, ASCII only.
void append_python_json_string(std::string& out, const std::string& text);

}  // namespace tarnwick::ego
