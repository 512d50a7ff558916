/*
 * Decodes and encodes the UTF-8 that texts hold on disk and in memory. decode_at is the shared
 * core: lead_of classifies a lead byte and bounds its first continuation byte, and decode_at
 * builds the code point or raises a codec-style ValueError through raise_decode_error.
 * decode_utf8_text runs it strictly and folds line endings. next_code_point runs it with
 * three-byte surrogates allowed, and utf8_sequence_length repeats its strict checks without
 * throwing.
 */
#include "tarnwick/base/ego/evaluation/text_codec.h"

#include <cstdio>

#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {
namespace {

// Only the first continuation byte has its own range; every later one must lie in 0x80..0xBF.
struct Utf8Lead {
  int continuations;     ///< bytes that follow the lead byte
  unsigned char low;     ///< allowed range of the first continuation byte
  unsigned char high;
};

// The strict rules (no overlong forms, no surrogates, nothing above
// U+10FFFF); continuations = -1 marks an invalid start byte.
Utf8Lead lead_of(unsigned char byte, bool allow_surrogates) {
  if (byte < 0x80) return {0, 0, 0};
  if (byte < 0xC2) return {-1, 0, 0};
  if (byte < 0xE0) return {1, 0x80, 0xBF};
  // Narrowing the first continuation rejects overlong forms: after 0xE0 a byte below 0xA0 would
  // encode a value that fits in two bytes.
  if (byte == 0xE0) return {2, 0xA0, 0xBF};
  // With allow_surrogates the limit rises to 0xBF and admits ED A0..BF, the three-byte forms of
  // surrogates.
  if (byte == 0xED) return {2, 0x80, static_cast<unsigned char>(allow_surrogates ? 0xBF : 0x9F)};
  if (byte < 0xF0) return {2, 0x80, 0xBF};
  if (byte == 0xF0) return {3, 0x90, 0xBF};
  if (byte < 0xF4) return {3, 0x80, 0xBF};
  if (byte == 0xF4) return {3, 0x80, 0x8F};
  return {-1, 0, 0};
}

[[noreturn]] void raise_decode_error(std::string_view bytes, std::size_t start, std::size_t end,
                                     const char* reason) {
  char text[160];
  // A fault covering one byte names that byte; a longer one gives an inclusive range, so end is
  // one past the last byte reported.
  if (end - start == 1)
    std::snprintf(text, sizeof text, "'utf-8' codec can't decode byte 0x%02x in position %zu: %s",
                  static_cast<unsigned char>(bytes[start]), start, reason);
  else
    std::snprintf(text, sizeof text, "'utf-8' codec can't decode bytes in position %zu-%zu: %s", start,
                  end - 1, reason);
  throw ValueError(text);
}

// Decodes the sequence at position; on a fault raises the codec's error.
char32_t decode_at(std::string_view bytes, std::size_t& position, bool allow_surrogates) {
  const std::size_t start = position;
  const auto lead = static_cast<unsigned char>(bytes[position++]);
  const Utf8Lead rule = lead_of(lead, allow_surrogates);
  if (rule.continuations < 0) raise_decode_error(bytes, start, start + 1, "invalid start byte");
  static constexpr unsigned char kLeadMask[] = {0x7F, 0x1F, 0x0F, 0x07};
  // kLeadMask is indexed by the continuation count and keeps the lead's payload bits; e.g. lead
  // 0xC3 keeps 0x03, continuation 0xA9 adds 0x29, giving (0x03 << 6) | 0x29 = 0xE9.
  char32_t code_point = lead & kLeadMask[rule.continuations];
  for (int k = 0; k < rule.continuations; ++k) {
    if (position == bytes.size()) raise_decode_error(bytes, start, position, "unexpected end of data");
    const auto byte = static_cast<unsigned char>(bytes[position]);
    const unsigned char low = k == 0 ? rule.low : 0x80;
    const unsigned char high = k == 0 ? rule.high : 0xBF;
    // The bad byte is left out of the reported range: for E0 80, position is start + 1, so the
    // message names the single byte 0xe0.
    if (byte < low || byte > high) raise_decode_error(bytes, start, position, "invalid continuation byte");
    code_point = (code_point << 6) | (byte & 0x3F);
    ++position;
  }
  return code_point;
}

}  // namespace

std::u32string decode_utf8_text(std::string_view bytes) {
  std::u32string text;
  text.reserve(bytes.size());
  std::size_t position = 0;
  while (position < bytes.size()) {
    const char32_t code_point = decode_at(bytes, position, false);
    if (code_point == U'\r') {
      // Checking the raw byte is enough because \n is ASCII and position already points past the
      // \r.
      if (position < bytes.size() && bytes[position] == '\n') ++position;
      text.push_back(U'\n');
    } else {
      text.push_back(code_point);
    }
  }
  return text;
}

void append_code_point(std::string& out, char32_t code_point) {
  // No range check: a surrogate takes the three-byte branch and yields the ED A0..BF form that
  // next_code_point reads back.
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t position) {
  // Reports 0 instead of throwing for a bad lead, a sequence that runs past the end, or a bad
  // continuation.
  const Utf8Lead rule = lead_of(static_cast<unsigned char>(bytes[position]), false);
  if (rule.continuations < 0) return 0;
  const std::size_t length = static_cast<std::size_t>(rule.continuations) + 1;
  if (position + length > bytes.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(bytes[position + k]);
    if (byte < (k == 1 ? rule.low : 0x80) || byte > (k == 1 ? rule.high : 0xBF)) return 0;
  }
  return length;
}

char32_t next_code_point(std::string_view bytes, std::size_t& position) {
  try {
    return decode_at(bytes, position, true);
  } catch (const ValueError& error) {
    throw ValueError(std::string("a text is not valid UTF-8: ") + error.what());
  }
}

}  // namespace tarnwick::ego
