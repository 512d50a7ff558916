/*
 * Uses Python as an independent oracle. run_python writes the script to a unique temporary .py
 * file, reads the interpreter's whole standard output through a pipe, then deletes the file.
 * python_literal recurses through arrays and objects to build an expression that Python evaluates
 * to exactly the same value.
 */
#include "support/python_oracle.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace tarnwick::ego::testing {

std::string run_python(const std::string& script) {
  char path[] = "/tmp/ego-oracle-XXXXXX.py";
  // mkstemps replaces the XXXXXX and keeps the final 3 characters, ".py", as a suffix.
  const int fd = ::mkstemps(path, 3);
  if (fd < 0) throw std::runtime_error("cannot create the oracle script");
  ::close(fd);
  // The temporary stream is closed, and so flushed, at the end of this statement, before Python
  // reads the file.
  std::ofstream(path, std::ios::binary) << script;
  FILE* pipe = ::popen((std::string("/usr/bin/python3 ") + path).c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot start /usr/bin/python3");
  std::string output;
  char buffer[1 << 16];
  for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, count);
  // The file is removed before the status is checked, so it is removed on failure too. Only the
  // first 2000 characters of the script appear in the error.
  const int status = ::pclose(pipe);
  ::unlink(path);
  if (status != 0) throw std::runtime_error("the oracle script failed:\n" + script.substr(0, 2000));
  return output;
}

std::string python_literal(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null: return "None";
    case Type::boolean: return value.get<bool>() ? "True" : "False";
    case Type::number_integer: return std::to_string(value.get<std::int64_t>());
    case Type::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case Type::number_float: {
      const double x = value.get<double>();
      if (std::isnan(x)) return "float('nan')";
      if (std::isinf(x)) return x > 0 ? "float('inf')" : "float('-inf')";
      char hex[64];
      // %a prints the exact binary value in hex; for example 0.5 becomes 0x1p-1, which
      // float.fromhex reads back without rounding.
      std::snprintf(hex, sizeof hex, "float.fromhex('%a')", x);
      return hex;
    }
    case Type::string: {
      std::string out = "bytes.fromhex('";
      char pair[4];
      // Each byte becomes two hex digits, for example "A" becomes 41. Using unsigned char keeps
      // bytes of 0x80 and above from sign-extending.
      for (unsigned char c : value.get_ref<const std::string&>()) {
        std::snprintf(pair, sizeof pair, "%02x", c);
        out += pair;
      }
      return out + "').decode('utf-8', 'surrogatepass')";
    }
    case Type::array: {
      std::string out = "[";
      // Python accepts a trailing comma in lists and dicts, and an empty array gives "[]".
      for (const auto& element : value) out += python_literal(element) + ", ";
      return out + "]";
    }
    case Type::object: {
      std::string out = "{";
      // Keys are wrapped as JSON strings so that they get the same byte-exact encoding as string
      // values.
      for (const auto& [key, member] : value.items()) out += python_literal(nlohmann::json(key)) + ": " + python_literal(member) + ", ";
      return out + "}";
    }
    default: throw std::runtime_error("no Python literal for this value");
  }
}

}  // namespace tarnwick::ego::testing
