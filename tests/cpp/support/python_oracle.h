#pragma once
// Debian's /usr/bin/python3 (with numpy and scipy) as an independent oracle
// for the C++ tests: a script goes in, its standard output comes back.

#include <nlohmann/json.hpp>
#include <string>

namespace tarnwick::ego::testing {

// Runs script with /usr/bin/python3 and returns its standard output, bytes
// as written. Throws std::runtime_error when the interpreter fails.
std::string run_python(const std::string& script);

// A Python expression that builds value without any JSON text in between:
// doubles as float.fromhex of their exact bits, texts as their UTF-8 bytes
// (surrogates passed through), so the oracle sees exactly the C++ value.
std::string python_literal(const nlohmann::json& value);

}  // namespace tarnwick::ego::testing
