/*
 * Parses JSON text into nlohmann::json under Python's acceptance rules and with Python's error
 * messages. read_python_json_file reads every byte of a file, decodes it to code points with
 * decode_utf8_text, and hands the text to a Scanner. The Scanner's document method skips leading
 * whitespace, scans one value and refuses anything but whitespace after it. scan dispatches on the
 * first character to the string, object, array, constant or number scanner; each one reports
 * through its next out-parameter the position just past what it consumed. The depth passed down
 * the recursion bounds how deeply containers may nest.
 */
#include "tarnwick/base/ego/evaluation/json_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "tarnwick/base/ego/evaluation/os_error.h"
#include "tarnwick/base/ego/evaluation/text_codec.h"
#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {
namespace {

using json = nlohmann::json;

// Recursive descent over the decoded text, step for step as Python's
// scanner, so that every refusal names the same message and position.
class Scanner {
 public:
  // Keeps only a reference to text, so the text must outlive the Scanner; parse_python_json keeps
  // it alive for the whole call.
  explicit Scanner(const std::u32string& text) : s_(text) {}

  json document() {
    // A leading U+FEFF is refused at position 0 rather than being skipped as whitespace.
    if (!s_.empty() && s_[0] == U'\uFEFF') fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
    std::size_t next = 0;
    json value = scan(skip_whitespace(0), next, 0);
    const std::size_t end = skip_whitespace(next);
    if (end != s_.size()) fail("Extra data", end);
    return value;
  }

 private:
  [[noreturn]] void fail(const char* message, std::size_t position) const {
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < position; ++i)
      if (s_[i] == U'\n') ++line, line_start = i + 1;
    throw ValueError(std::string(message) + ": line " + std::to_string(line) + " column " +
                     std::to_string(position - line_start + 1) + " (char " + std::to_string(position) + ")");
  }

  std::size_t skip_whitespace(std::size_t i) const {
    while (i < s_.size() && (s_[i] == U' ' || s_[i] == U'\t' || s_[i] == U'\n' || s_[i] == U'\r')) ++i;
    return i;
  }

  bool literal_at(std::size_t i, std::u32string_view word) const {
    // scan has already checked that i is inside the text, and substr clamps the length, so a word
    // running past the end simply compares unequal.
    return std::u32string_view(s_).substr(i, word.size()) == word;
  }

  json scan(std::size_t i, std::size_t& next, int depth) {
    if (i >= s_.size()) fail("Expecting value", i);
    const char32_t c = s_[i];
    if (c == U'"') return json(scan_string(i + 1, next));
    if (c == U'{' || c == U'[') {
      // Depth counts enclosing containers, and the outermost bracket is scanned at depth 0. So
      // kMaxJsonDepth nested arrays pass, and one more level is refused before recursing any
      // further.
      if (depth >= kMaxJsonDepth)
        throw ValueError(std::string("maximum recursion depth exceeded while decoding a JSON ") +
                         (c == U'{' ? "object" : "array") + " from a unicode string");
      return c == U'{' ? scan_object(i + 1, next, depth + 1) : scan_array(i + 1, next, depth + 1);
    }
    auto constant = [&](std::u32string_view word) {
      if (!literal_at(i, word)) return false;
      next = i + word.size();
      return true;
    };
    switch (c) {
      case U'n': if (constant(U"null")) return nullptr; break;
      case U't': if (constant(U"true")) return true; break;
      case U'f': if (constant(U"false")) return false; break;
      case U'N': if (constant(U"NaN")) return std::numeric_limits<double>::quiet_NaN(); break;
      case U'I': if (constant(U"Infinity")) return std::numeric_limits<double>::infinity(); break;
      // A '-' that does not start -Infinity falls through to scan_number, which reads the sign
      // itself.
      case U'-': if (constant(U"-Infinity")) return -std::numeric_limits<double>::infinity(); break;
      default: break;
    }
    return scan_number(i, next);
  }

  static bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

  json scan_number(std::size_t start, std::size_t& next) {
    std::size_t i = start;
    const std::size_t n = s_.size();
    // Follows JSON's integer grammar: an optional minus, then either a lone 0 or a nonzero digit
    // followed by more digits. For "01", scanning stops after the 0 and the 1 is left as extra
    // data.
    if (i < n && s_[i] == U'-') ++i;
    if (i < n && s_[i] >= U'1' && s_[i] <= U'9') {
      while (i < n && is_digit(s_[i])) ++i;
    } else if (i < n && s_[i] == U'0') {
      ++i;
    } else {
      fail("Expecting value", start);
    }
    bool is_float = false;
    // A fraction needs a digit after the dot. So in "1." the number ends at 1, and the dot becomes
    // extra data.
    if (i + 1 < n && s_[i] == U'.' && is_digit(s_[i + 1])) {
      is_float = true;
      i += 2;
      while (i < n && is_digit(s_[i])) ++i;
    }
    if (i + 1 < n && (s_[i] == U'e' || s_[i] == U'E')) {
      const std::size_t e_start = i++;
      if (i < n && (s_[i] == U'-' || s_[i] == U'+')) ++i;
      const std::size_t digits = i;
      while (i < n && is_digit(s_[i])) ++i;
      // An exponent with no digits is given back. In "1e+" the number stays "1", and the caller
      // finds extra data at the e.
      if (i > digits) is_float = true; else i = e_start;
    }
    next = i;
    // Only ASCII digits, signs, dots and e/E can have been accepted above, so narrowing each code
    // point to char keeps the text intact.
    std::string text(s_.begin() + start, s_.begin() + i);  // ASCII only
    return is_float ? json(to_double(text)) : to_integer(text);
  }

  static double to_double(const std::string& text) {
    double value = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec == std::errc()) return value;
    // from_chars reports an out-of-range value as an error. strtod instead saturates, so 1E400
    // becomes infinity and 1e-400 becomes zero.
    return std::strtod(text.c_str(), nullptr);  // overflow to +-inf, underflow to +-0 as Python does
  }

  static json to_integer(const std::string& text) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // The text is never empty here, because scan_number consumed at least one digit.
    if (text.front() == '-') {
      std::int64_t value = 0;
      if (std::from_chars(first, last, value).ec == std::errc()) return value;
    } else {
      std::uint64_t value = 0;
      if (std::from_chars(first, last, value).ec == std::errc()) return value;
    }
    // Values that fit neither type, such as -9223372036854775809, come back as the nearest double.
    return std::strtod(text.c_str(), nullptr);
  }

  std::string scan_string(std::size_t end, std::size_t& after);
  json scan_object(std::size_t i, std::size_t& next, int depth);
  json scan_array(std::size_t i, std::size_t& next, int depth);
  char32_t hex4(std::size_t first, std::size_t error_position) const;

  const std::u32string& s_;
};

char32_t Scanner::hex4(std::size_t first, std::size_t error_position) const {
  char32_t value = 0;
  // The caller guarantees four characters exist at first. The digits are folded in high nibble
  // first, so "00e9" gives 0xE9.
  for (std::size_t i = first; i < first + 4; ++i) {
    const char32_t c = s_[i];
    int digit;
    if (c >= U'0' && c <= U'9') digit = static_cast<int>(c - U'0');
    else if (c >= U'a' && c <= U'f') digit = static_cast<int>(c - U'a') + 10;
    else if (c >= U'A' && c <= U'F') digit = static_cast<int>(c - U'A') + 10;
    else fail("Invalid \\uXXXX escape", error_position);
    value = (value << 4) | static_cast<char32_t>(digit);
  }
  return value;
}

// end: the position after the opening quote; after: past the closing quote.
std::string Scanner::scan_string(std::size_t end, std::size_t& after) {
  const std::size_t begin = end - 1;
  const std::size_t n = s_.size();
  std::string out;
  for (;;) {
    std::size_t next = end;
    for (; next < n && s_[next] != U'"' && s_[next] != U'\\'; ++next) {
      // Raw characters below U+0020 are refused inside a string; they must be escaped.
      if (s_[next] <= 0x1F) fail("Invalid control character at", next);
      append_code_point(out, s_[next]);
    }
    if (next >= n) fail("Unterminated string starting at", begin);
    if (s_[next] == U'"') {
      after = next + 1;
      return out;
    }
    ++next;  // past the backslash
    // A backslash as the last character leaves the string unterminated, and the error points at
    // the opening quote.
    if (next == n) fail("Unterminated string starting at", begin);
    char32_t c = s_[next];
    if (c != U'u') {
      end = next + 1;
      switch (c) {
        case U'"': case U'\\': case U'/': break;
        case U'b': c = U'\b'; break;
        case U'f': c = U'\f'; break;
        case U'n': c = U'\n'; break;
        case U'r': c = U'\r'; break;
        case U't': c = U'\t'; break;
        // end - 2 is the position of the backslash itself.
        default: fail("Invalid \\escape", end - 2);
      }
    } else {
      ++next;
      end = next + 4;
      // end is the index just past the four hex digits. The error position next - 1 is the 'u', as
      // in the message hex4 reports.
      if (end >= n) fail("Invalid \\uXXXX escape", next - 1);
      c = hex4(next, end - 5);
      // A high surrogate joins a low one escaped right after it.
      if (c >= 0xD800 && c <= 0xDBFF && end + 6 < n && s_[end] == U'\\' && s_[end + 1] == U'u') {
        const char32_t low = hex4(end + 2, end + 1);
        // If the second escape is not a low surrogate, the high surrogate is appended on its own.
        // end stays before that escape, so the next pass of the loop reads it.
        if (low >= 0xDC00 && low <= 0xDFFF) {
          c = 0x10000 + (((c - 0xD800) << 10) | (low - 0xDC00));
          end += 6;
        }
      }
    }
    append_code_point(out, c);
  }
}

json Scanner::scan_object(std::size_t i, std::size_t& next, int depth) {
  json object = json::object();
  auto& members = object.get_ref<json::object_t&>();
  i = skip_whitespace(i);
  if (i >= s_.size() || s_[i] != U'}') {
    for (;;) {
      if (i >= s_.size() || s_[i] != U'"') fail("Expecting property name enclosed in double quotes", i);
      // scan_string writes the position just past the closing quote back into i.
      std::string key = scan_string(i + 1, i);
      i = skip_whitespace(i);
      if (i >= s_.size() || s_[i] != U':') fail("Expecting ':' delimiter", i);
      json value = scan(skip_whitespace(i + 1), i, depth);
      // insert_or_assign replaces an earlier member, so for a repeated key the last value wins, as
      // in {"a": 1, "a": 2} giving 2.
      members.insert_or_assign(std::move(key), std::move(value));
      i = skip_whitespace(i);
      if (i < s_.size() && s_[i] == U'}') break;
      if (i >= s_.size() || s_[i] != U',') fail("Expecting ',' delimiter", i);
      i = skip_whitespace(i + 1);
    }
  }
  // i sits on the closing brace here, whether the object was empty or the loop broke on it.
  next = i + 1;
  return object;
}

json Scanner::scan_array(std::size_t i, std::size_t& next, int depth) {
  json array = json::array();
  auto& elements = array.get_ref<json::array_t&>();
  i = skip_whitespace(i);
  if (i >= s_.size() || s_[i] != U']') {
    for (;;) {
      // scan reads from i and writes the position past the element back into the same i.
      elements.push_back(scan(i, i, depth));
      i = skip_whitespace(i);
      if (i < s_.size() && s_[i] == U']') break;
      if (i >= s_.size() || s_[i] != U',') fail("Expecting ',' delimiter", i);
      i = skip_whitespace(i + 1);
    }
  }
  next = i + 1;
  return array;
}

// Reads the file in 64 KiB chunks until read returns 0; the bytes are left undecoded for
// decode_utf8_text.
std::string read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw os_error(errno, path);
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0) {
      // A read interrupted by a signal is simply retried.
      if (errno == EINTR) continue;
      // errno is saved first because close may overwrite it before os_error builds the message.
      const int error_number = errno;
      ::close(fd);
      throw os_error(error_number, path);
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

nlohmann::json parse_python_json(const std::u32string& text) { return Scanner(text).document(); }

nlohmann::json read_python_json_file(const std::string& path) {
  return parse_python_json(decode_utf8_text(read_whole_file(path)));
}

}  // namespace tarnwick::ego
