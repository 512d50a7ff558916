#pragma once
// JSON read back the way Python's json.load reads a file opened with
// encoding="utf-8": the same documents are accepted (NaN, Infinity and
// -Infinity included, duplicate keys keep their last value, lone surrogate
// escapes kept as in text_codec.h), and a refused document raises ValueError
// with the text Python gives, such as
//   "Expecting ',' delimiter: line 3 column 5 (char 27)".
//
// Integers that fit 64 bits stay integers; larger ones become the nearest
// double. Nesting deeper than kMaxJsonDepth containers is refused with
// ValueError instead of exhausting the stack.

#include <nlohmann/json.hpp>
#include <string>

namespace tarnwick::ego {

inline constexpr int kMaxJsonDepth = 1000;

// json.loads of a decoded text.
nlohmann::json parse_python_json(const std::u32string& text);

// json.load(open(path, encoding="utf-8")): OSError when the file cannot be
// opened or read, ValueError when its bytes are not UTF-8 or not JSON.
nlohmann::json read_python_json_file(const std::string& path);

}  // namespace tarnwick::ego
