/*
 * Writes and reads a DOE payload as its four optional fields in a fixed order; `decode` must read
 * them in the same order `encode` writes them. Saved records travel as a count followed by one
 * CBOR byte string each. The JSON helpers then rebuild design rows and evaluations from those
 * records, flattening nested number lists depth-first.
 */
#include "tarnwick/base/ego/sampling/doe_payload.h"

#include <cstdint>

namespace tarnwick::ego {

namespace {

using json = nlohmann::json;

// Recursion visits elements in order, so a nested list such as [[1, 2], [3]] flattens to 1, 2, 3.
// A bare number yields one entry.
void flatten_numbers(const json& value, std::vector<double>& out) {
  if (value.is_array()) {
    for (const json& item : value) flatten_numbers(item, out);
    return;
  }
  out.push_back(value.get<double>());  // json's type error for anything but a number
}

Eigen::VectorXd numbers(const json& value) {
  std::vector<double> flat;
  flatten_numbers(value, flat);
  // The map views the local buffer and is copied into the returned vector, so `flat` may end with
  // the function.
  return Eigen::Map<const Eigen::VectorXd>(flat.data(), static_cast<Eigen::Index>(flat.size()));
}

}  // namespace

// Records travel as CBOR: exact doubles, any text.
void encode(PayloadWriter& out, const std::vector<json>& records) {
  // The count goes first so that `decode` knows how many byte strings follow.
  encode(out, static_cast<long long>(records.size()));
  for (const json& record : records) {
    const std::vector<std::uint8_t> bytes = json::to_cbor(record);
    encode(out, std::string(bytes.begin(), bytes.end()));
  }
}

void decode(PayloadReader& in, std::vector<json>& records) {
  long long size = 0;
  decode(in, size);
  // Clearing means decoding replaces any earlier contents instead of appending to them.
  records.clear();
  for (long long i = 0; i < size; ++i) {
    std::string bytes;
    decode(in, bytes);
    records.push_back(json::from_cbor(bytes));
  }
}

void encode(PayloadWriter& out, const DoePayload& payload) {
  encode(out, payload.source);
  encode(out, payload.designs);
  encode(out, payload.saved_records);
  encode(out, payload.error);
}

// The order must match `encode`; swapping two reads would misread the stream.
void decode(PayloadReader& in, DoePayload& payload) {
  decode(in, payload.source);
  decode(in, payload.designs);
  decode(in, payload.saved_records);
  decode(in, payload.error);
}

Eigen::MatrixXd saved_doe_designs(const std::vector<json>& records) {
  // The width comes from the first record's `design_vector`. No records gives a 0x0 matrix.
  const Eigen::Index columns = records.empty() ? 0 : static_cast<Eigen::Index>(records.front().at("design_vector").size());
  Eigen::MatrixXd designs(static_cast<Eigen::Index>(records.size()), columns);
  for (std::size_t i = 0; i < records.size(); ++i)
    designs.row(static_cast<Eigen::Index>(i)) = numbers(records[i].at("design_vector")).transpose();
  return designs;
}

std::pair<Eigen::VectorXd, Evaluation> replayed_sample(const json& record, const std::string& objective_name) {
  Evaluation evaluation;
  // `at` throws if the record lacks "objective" or the named objective, so a missing entry is an
  // error rather than a default.
  evaluation.objective = record.at("objective").at(objective_name).get<double>();
  for (const auto& [name, value] : record.at("constraints").items())
    evaluation.constraint_values.emplace_back(name, numbers(value));
  return {numbers(record.at("design_vector")), std::move(evaluation)};
}

}  // namespace tarnwick::ego
