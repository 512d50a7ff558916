#pragma once
// Text as the history file holds it: UTF-8 on disk, read the way Python's
// open(path, encoding="utf-8").read() reads it, and texts in memory as
// std::string in generalized UTF-8. A JSON text may carry a lone surrogate
// escape ("\ud800"), which a Python str can hold; in memory such a code
// point is kept in its three-byte form (ED A0 80), so that it survives a
// rewrite of the file. Byte order of these strings is code-point order.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::ego {

// Strict UTF-8 decoding with universal newlines ("\r\n" and "\r" become
// "\n"). Raises ValueError with the text Python's codec gives, e.g.
// "'utf-8' codec can't decode byte 0xff in position 3: invalid start byte".
std::u32string decode_utf8_text(std::string_view bytes);

// Appends one code point (surrogates included) in generalized UTF-8.
void append_code_point(std::string& out, char32_t code_point);

// The length of the strictly well-formed UTF-8 sequence that starts at
// bytes[position] (1 for ASCII), or 0 where none does.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t position);

// The code point that starts at bytes[position], advancing position past it.
// Accepts the three-byte form of surrogates; raises ValueError for anything
// else that is not UTF-8.
char32_t next_code_point(std::string_view bytes, std::size_t& position);

}  // namespace tarnwick::ego
