/*
 * Writes nlohmann::json values as Python's json.dump with indent=2 and sort_keys=True prints them.
 * append_python_json walks the value recursively and passes the nesting depth, so append_newline
 * can indent two spaces per level. Strings go through append_python_json_string, which escapes
 * everything outside printable ASCII with append_escaped_code_point. Doubles go through
 * append_python_float, which reshapes the shortest round-trip digits from to_chars into Python's
 * float repr. python_json_text and python_float_repr wrap these appenders to return a fresh
 * string.
 */
#include "tarnwick/base/ego/evaluation/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "tarnwick/base/ego/evaluation/text_codec.h"
#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {
namespace {

void append_escaped_code_point(std::string& out, char32_t code_point) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto append_unit = [&](unsigned unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
  };
  if (code_point >= 0x10000) {
    const char32_t offset = code_point - 0x10000;
    append_unit(0xD800 | (offset >> 10));
    append_unit(0xDC00 | (offset & 0x3FF));
  } else {
    append_unit(code_point);
  }
}

void append_newline(std::string& out, int depth) {
  out.push_back('\n');
  out.append(2 * static_cast<std::size_t>(depth), ' ');
}

template <class Number>
void append_integer(std::string& out, Number value) {
  // 24 characters hold any 64-bit integer with its sign; the longest is 20.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace

void append_python_float(std::string& out, double value) {
  if (std::isnan(value)) { out += "NaN"; return; }
  if (std::isinf(value)) { out += value > 0 ? "Infinity" : "-Infinity"; return; }
  // Shortest round-trip digits d1.d2d3... and the decimal exponent.
  char text[40];
  // With no precision given, to_chars prints the shortest digits that read back as the same
  // double, in the form d.ddde±XX.
  const char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
  const char* p = text;
  if (*p == '-') out.push_back(*p++);
  char digits[24];
  int count = 0;
  // Collects the significant digits without the dot; p ends on the 'e'.
  for (; *p != 'e'; ++p)
    if (*p != '.') digits[count++] = *p;
  int magnitude = 0;
  // p[1] is the exponent's sign and p + 2 starts its digits.
  std::from_chars(p + 2, end, magnitude);
  const int exponent = p[1] == '-' ? -magnitude : magnitude;

  // Python uses scientific notation for decimal exponents of 16 and above or below -4. For
  // example, 1e-05 has digits "1" and exponent -5, and is written "1e-05" with the exponent padded
  // to two digits.
  if (exponent >= 16 || exponent < -4) {
    out.push_back(digits[0]);
    if (count > 1) out.append(".").append(digits + 1, count - 1);
    out.append(exponent < 0 ? "e-" : "e+");
    if (magnitude < 10) out.push_back('0');
    append_integer(out, magnitude);
  } else if (exponent >= 0) {
    // integral is the count of digits before the point. 100.0 arrives as 1e+02 with digits "1" and
    // integral 3, so "1" is followed by two zeros and then ".0". 1234.5 gives "1234" and ".5".
    const int integral = exponent + 1;
    out.append(digits, std::min(count, integral));
    if (count < integral) out.append(integral - count, '0');
    out.push_back('.');
    if (count > integral) out.append(digits + integral, count - integral);
    else out.push_back('0');
  } else {
    // 0.00012345 has exponent -4, so it is written as "0.", then three zeros, then the digits
    // 12345.
    out.append("0.").append(-exponent - 1, '0').append(digits, count);
  }
}

std::string python_float_repr(double value) {
  std::string out;
  append_python_float(out, value);
  return out;
}

void append_python_json_string(std::string& out, const std::string& text) {
  out.push_back('"');
  std::size_t position = 0;
  while (position < text.size()) {
    const auto byte = static_cast<unsigned char>(text[position]);
    // Printable ASCII other than a quote or backslash is copied byte for byte without decoding.
    if (byte >= 0x20 && byte <= 0x7E && byte != '"' && byte != '\\') {
      out.push_back(static_cast<char>(byte));
      ++position;
      continue;
    }
    // next_code_point reads one code point starting at position and moves position past it.
    const char32_t c = next_code_point(text, position);
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\b': out += "\\b"; break;
      case U'\f': out += "\\f"; break;
      default:
        if (c >= 0x20 && c <= 0x7E)
          out.push_back(static_cast<char>(c));
        else
          append_escaped_code_point(out, c);
    }
  }
  out.push_back('"');
}

void append_python_json(std::string& out, const nlohmann::json& value, int depth) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null: out += "null"; return;
    case Type::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Type::number_integer: append_integer(out, value.get<std::int64_t>()); return;
    case Type::number_unsigned: append_integer(out, value.get<std::uint64_t>()); return;
    case Type::number_float: append_python_float(out, value.get<double>()); return;
    case Type::string: append_python_json_string(out, value.get_ref<const std::string&>()); return;
    case Type::array: {
      // Empty containers stay on one line as [] or {}, with no newline inside.
      if (value.empty()) { out += "[]"; return; }
      out.push_back('[');
      bool first = true;
      for (const auto& element : value.get_ref<const nlohmann::json::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_newline(out, depth + 1);
        append_python_json(out, element, depth + 1);
      }
      // The closing bracket goes on its own line at the container's own depth. For example, [1] at
      // depth 0 becomes "[\n  1\n]".
      append_newline(out, depth);
      out.push_back(']');
      return;
    }
    case Type::object: {
      // The members of an object are held in byte order of their keys, which
      // for UTF-8 keys is Python's code-point order.
      if (value.empty()) { out += "{}"; return; }
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_newline(out, depth + 1);
        append_python_json_string(out, key);
        out += ": ";
        append_python_json(out, member, depth + 1);
      }
      append_newline(out, depth);
      out.push_back('}');
      return;
    }
    case Type::binary:
    case Type::discarded:
      // Values that nlohmann::json holds but JSON text cannot express are refused with TypeError.
      throw TypeError("Object of type bytes is not JSON serializable");
  }
}

std::string python_json_text(const nlohmann::json& value) {
  std::string out;
  append_python_json(out, value, 0);
  return out;
}

}  // namespace tarnwick::ego
