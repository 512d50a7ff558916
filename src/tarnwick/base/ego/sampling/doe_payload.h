#pragma once
// What rank 0 broadcasts about the initial DOE: always four entries,
//
//   reuse       ("loaded",    saved designs,     saved records, absent)
//   generation  ("generated", the sampler's set, absent,        absent)
//   failure     (absent,      absent,            absent,        the error's text)
//
// and how a saved ledger record turns back into a design and an evaluation.

#include <Eigen/Dense>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarnwick/base/ego/evaluation/evaluation.h"
#include "tarnwick/base/ego/evaluation/payload.h"

namespace tarnwick::ego {

struct DoePayload {
  std::optional<std::string> source;  ///< "loaded" or "generated"
  std::optional<Eigen::MatrixXd> designs;
  std::optional<std::vector<nlohmann::json>> saved_records;
  std::optional<std::string> error;
};

void encode(PayloadWriter& out, const DoePayload& payload);
void decode(PayloadReader& in, DoePayload& payload);

// One row per record: its "design_vector". Precondition: the restart
// validator accepted the records (one number per active coordinate).
Eigen::MatrixXd saved_doe_designs(const std::vector<nlohmann::json>& records);

// The record's design, its objective under objective_name and every entry
// of its "constraints" map flattened (a number becomes one entry, nested
// lists their values in row order). Nothing else of the record is read.
std::pair<Eigen::VectorXd, Evaluation> replayed_sample(const nlohmann::json& record,
                                                       const std::string& objective_name);

}  // namespace tarnwick::ego
