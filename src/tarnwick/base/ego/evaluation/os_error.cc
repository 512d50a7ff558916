#include "tarnwick/base/ego/evaluation/os_error.h"

#include <cstdio>
#include <cstring>

#include "tarnwick/base/ego/evaluation/text_codec.h"

namespace tarnwick::ego {
namespace {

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
      if (const std::size_t length = utf8_sequence_length(text, i)) {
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
