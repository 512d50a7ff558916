#include "tarnwick/base/ego/evaluation/os_error.h"

#include <cstdio>
#include <cstring>

namespace tarnwick::ego {
namespace {

// The length of the well-formed UTF-8 sequence at text[i], or 0.
std::size_t utf8_length(const std::string& text, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = at(i);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (i + length > text.size() || at(i + 1) < low || at(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  return length;
}

// Python's repr() of a text as os.fsdecode() gives it: single quotes unless
// the text holds a single quote and no double quote; backslashes, the quote
// and control characters escaped, and every byte that is no part of UTF-8
// shown as the lone surrogate that stands for it ("\udcff").
std::string python_repr(const std::string& text) {
  const bool use_double = text.find('\'') != std::string::npos && text.find('"') == std::string::npos;
  const char quote = use_double ? '"' : '\'';
  std::string out(1, quote);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      if (const std::size_t length = utf8_length(text, i)) {
        out.append(text, i, length);
        i += length - 1;
      } else {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\udc%02x", byte);
        out += escape;
      }
      continue;
    }
    if (c == quote || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    } else {
      out.push_back(c);
    }
  }
  out.push_back(quote);
  return out;
}

}  // namespace

OSError os_error(int error_number, const std::string& path, const std::string& consequence) {
  std::string text = std::strerror(error_number);
  if (!consequence.empty()) text += "; " + consequence;
  return OSError("[Errno " + std::to_string(error_number) + "] " + text + ": " + python_repr(path), error_number,
                 text, path);
}

}  // namespace tarnwick::ego
