#include "tarnwick/base/ego/evaluation/doe_restart.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "tarnwick/base/ego/evaluation/history_record.h"
#include "tarnwick/base/ego/evaluation/json_reader.h"
#include "tarnwick/base/ego/evaluation/os_error.h"
#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {
namespace {

using json = nlohmann::json;

// int(text): surrounding whitespace, an optional sign, decimal digits with
// single underscores between them.
std::optional<long long> integer_text(const std::string& text) {
  const char* spaces = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(spaces);
  if (first == std::string::npos) return std::nullopt;
  const std::size_t last = text.find_last_not_of(spaces);
  std::size_t i = first;
  const bool negative = text[i] == '-';
  if (text[i] == '-' || text[i] == '+') ++i;
  if (i > last) return std::nullopt;
  long long value = 0;
  for (bool after_digit = false; i <= last; ++i) {
    const char c = text[i];
    if (c == '_' && after_digit && i < last && text[i + 1] != '_') { after_digit = false; continue; }
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (__builtin_mul_overflow(value, 10, &value) ||
        __builtin_add_overflow(value, negative ? -digit : digit, &value))
      return std::nullopt;  // no count of this run is that large
    after_digit = true;
  }
  return value;
}

bool finite_number(const json& value) {
  return value.is_number() && (!value.is_number_float() || std::isfinite(value.get<double>()));
}

bool finite_numbers(const json& value, std::size_t count) {
  if (!value.is_array() || value.size() != count) return false;
  for (const json& element : value)
    if (!finite_number(element)) return false;
  return true;
}

// Counts the numbers of a number or of nested arrays of numbers; false for
// anything else or a number that is not finite.
bool count_finite_leaves(const json& value, std::size_t& count) {
  if (!value.is_array()) {
    if (!finite_number(value)) return false;
    ++count;
    return true;
  }
  for (const json& element : value)
    if (!count_finite_leaves(element, count)) return false;
  return true;
}

// A constraint's values as the replay reads them: its entries in row order,
// however they are nested ([[h0], [h1]] is a saved 2 x 1 value).
bool usable_constraint(const json& value, Eigen::Index size) {
  std::size_t count = 0;
  return count_finite_leaves(value, count) && count == static_cast<std::size_t>(size);
}

bool usable_record(const json& record, const RestartExpectation& expected) {
  const auto design = record.find("design_vector");
  const auto objective = record.find("objective");
  const auto constraints = record.find("constraints");
  if (design == record.end() || !finite_numbers(*design, static_cast<std::size_t>(expected.dimension))) return false;
  if (objective == record.end() || !objective->is_object()) return false;
  const auto value = objective->find(expected.objective_name);
  if (value == objective->end() || !finite_number(*value)) return false;
  if (constraints == record.end() || !constraints->is_object()) return false;
  for (const auto& [name, size] : expected.constraints) {
    const auto member = constraints->find(name);
    if (member == constraints->end() || !usable_constraint(*member, size)) return false;
  }
  return true;
}

// The number of entries of a saved value: nested lists count their leaves.
std::size_t leaf_count(const json& value) {
  if (!value.is_array()) return 1;
  std::size_t count = 0;
  for (const json& element : value) count += leaf_count(element);
  return count;
}

bool same_variables_and_sizes(const json& saved, const std::vector<DesignVarEntry>& design_vars) {
  if (!saved.is_object() || saved.size() != design_vars.size()) return false;
  for (const DesignVarEntry& entry : design_vars) {
    const auto value = saved.find(entry.name);
    if (value == saved.end() || leaf_count(*value) != static_cast<std::size_t>(entry.template_values.size()))
      return false;
  }
  return true;
}

// Why a usable record's design is not a design of the current problem, if
// it is not. The record's design_variables must be exactly what the current
// problem would record for its design_vector: this fails when a fixed entry
// has moved or changed its value, or when the variables are declared in
// another order (the saved design_vector then lists their entries in the
// old order).
std::optional<std::string> design_mismatch(const json& record, const std::vector<DesignVarEntry>& design_vars) {
  const auto saved = record.find("design_variables");
  if (saved == record.end() || !same_variables_and_sizes(*saved, design_vars))
    return "Saved DOE design variables or their sizes do not match the current problem.";
  const auto& vector = record.at("design_vector");
  Eigen::VectorXd x(static_cast<Eigen::Index>(vector.size()));
  for (Eigen::Index i = 0; i < x.size(); ++i) x(i) = vector[static_cast<std::size_t>(i)].get<double>();
  if (design_variables_of(design_vars, x) != *saved)
    return "Saved DOE designs do not match the current fixed entries or order of the design variables.";
  return std::nullopt;
}

bool has_source(const json& sample, const char* source) {
  const auto member = sample.find("source");
  return member != sample.end() && *member == source;
}

bool is_success(const json& record) {
  const auto status = record.find("status");
  return status != record.end() && *status == "success";
}

// The "doe" records, of any status, of the last run that recorded any: a
// run's records begin at its baseline record (or at the file's start).
std::vector<json> last_doe(json& samples) {
  std::vector<json> last, current;
  for (json& sample : samples) {
    if (!sample.is_object()) continue;
    if (has_source(sample, "baseline")) {
      if (!current.empty()) last = std::move(current);
      current.clear();
    } else if (has_source(sample, "doe")) {
      current.push_back(std::move(sample));
    }
  }
  return current.empty() ? std::move(last) : std::move(current);
}

}  // namespace

std::optional<long long> saved_count(const json& value) {
  switch (value.type()) {
    case json::value_t::boolean: return value.get<bool>() ? 1 : 0;
    case json::value_t::number_integer: return value.get<std::int64_t>();
    case json::value_t::number_unsigned: {
      const auto count = value.get<std::uint64_t>();
      if (count > static_cast<std::uint64_t>(LLONG_MAX)) return std::nullopt;
      return static_cast<long long>(count);
    }
    case json::value_t::number_float: {
      const double truncated = std::trunc(value.get<double>());
      if (!std::isfinite(truncated) || std::abs(truncated) >= 9.2e18) return std::nullopt;
      return static_cast<long long>(truncated);
    }
    case json::value_t::string: return integer_text(value.get_ref<const std::string&>());
    default: return std::nullopt;
  }
}

SavedDoe judge_saved_doe(json document, const std::string& history_file, const RestartExpectation& expected) {
  if (!document.is_object()) return {std::nullopt, "DOE history JSON is not a dictionary."};
  if (saved_count(document.value("n_doe", json(-1))) != expected.n_doe)
    return {std::nullopt, "Saved DOE count does not match the current n_doe."};
  if (saved_count(document.value("active_design_dimension", json(-1))) != expected.dimension)
    return {std::nullopt, "Saved DOE design dimension does not match the current problem."};
  const auto samples = document.find("samples");
  if (samples != document.end() && !samples->is_array())
    return {std::nullopt, "DOE history JSON does not contain a sample list."};

  std::vector<json> records;
  if (samples != document.end()) records = last_doe(*samples);
  const auto successes = std::count_if(records.begin(), records.end(), is_success);
  if (successes != expected.n_doe)
    return {std::nullopt, "Saved DOE history does not contain exactly n_doe successful DOE samples."};
  if (static_cast<long long>(records.size()) != expected.n_doe)
    return {std::nullopt, "Saved DOE history's last DOE holds more than n_doe designs, some of them failed."};
  for (const json& record : records)
    if (!usable_record(record, expected))
      return {std::nullopt, "Saved DOE history is missing design, objective, or constraint values."};
  for (const json& record : records)
    if (auto mismatch = design_mismatch(record, expected.design_vars)) return {std::nullopt, std::move(*mismatch)};
  const std::string message = "Loaded " + std::to_string(records.size()) + " saved DOE samples from " +
                              history_file + ".";
  return {std::move(records), message};
}

SavedDoe load_saved_doe(const std::string& history_file, const RestartExpectation& expected,
                        const std::string& read_from) {
  const std::string& path = read_from.empty() ? history_file : read_from;
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return {std::nullopt, "No DOE history JSON was found."};
  json document;
  try {
    document = read_python_json_file(path);
  } catch (const OSError& e) {
    return {std::nullopt, std::string("DOE history JSON could not be read: ") +
                              os_error(e.error_number(), history_file).what()};
  } catch (const ValueError& e) {
    return {std::nullopt, std::string("DOE history JSON could not be read: ") + e.what()};
  }
  return judge_saved_doe(std::move(document), history_file, expected);
}

}  // namespace tarnwick::ego
