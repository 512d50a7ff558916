// Time to record one sample into a ledger of 1,000 records: build the record
// and replace the history file atomically (flushed to disk), as the
// optimizer does after every analysis. Also times the two halves.
//
//   ledger_write <directory> [repeats]
//
// Prints one JSON line of milliseconds (medians) and leaves
// <directory>/ego_history.json holding the 1,000 records, for
// bench/ledger_write.py to time Python's json.dump on the same records.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tarnwick/base/ego/evaluation/atomic_file.h"
#include "tarnwick/base/ego/evaluation/history_file.h"
#include "tarnwick/base/ego/evaluation/history_record.h"

using namespace tarnwick::ego;
using Clock = std::chrono::steady_clock;

namespace {

struct NullConsole : Console {
  void write(std::string_view, bool) override {}
};

DesignVarEntry entry(const std::string& name, Shape shape) {
  Eigen::Index size = 1;
  for (Eigen::Index extent : shape) size *= extent;
  return {name, shape, Eigen::VectorXd::Constant(size, 0.5), Mask::Constant(size, true),
          Eigen::VectorXd::Zero(size), Eigen::VectorXd::Ones(size)};
}

// Ten active coordinates in four variables; constraints of 1, 2 and 5 entries.
ProblemModel bench_model() {
  ProblemModel model;
  model.objective_name = "drag";
  model.design_vars = {entry("alpha", {}), entry("chord", {3}), entry("twist", {2, 2}), entry("sweep", {2})};
  return model;
}

Evaluation random_evaluation(std::mt19937_64& random) {
  std::normal_distribution<double> normal;
  Evaluation out;
  out.objective = normal(random);
  for (const auto& [name, size] : {std::pair{"lift", 1}, std::pair{"moment", 2}, std::pair{"stress", 5}}) {
    Eigen::VectorXd values(size);
    for (auto& v : values) v = normal(random);
    out.constraint_values.emplace_back(name, values);
  }
  return out;
}

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <directory> [repeats]\n", argv[0]);
    return 2;
  }
  const std::string directory = argv[1];
  const int repeats = argc > 2 ? std::stoi(argv[2]) : 50;
  const ProblemModel model = bench_model();
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> uniform;
  auto random_design = [&] {
    Eigen::VectorXd x(10);
    for (auto& v : x) v = uniform(random);
    return x;
  };

  Ledger ledger{directory + "/ego_history.json", {}, false};
  for (std::size_t i = 0; i < 1000; ++i)
    ledger.records.push_back(build_history_record(model, i, random_design(), random_evaluation(random), "doe", true));
  NullConsole console;
  write_history(ledger, 20, 10, console);

  std::vector<double> record_times, serialize_times, replace_times;
  for (int r = 0; r < repeats; ++r) {
    const Eigen::VectorXd x = random_design();
    const Evaluation evaluation = random_evaluation(random);
    const auto start = Clock::now();
    ledger.records.push_back(build_history_record(model, ledger.records.size(), x, evaluation, "infill", true));
    write_history(ledger, 20, 10, console);
    record_times.push_back(milliseconds(Clock::now() - start));

    const auto serialize_start = Clock::now();
    const std::string text = history_file_text(20, 10, ledger.records);
    const auto replace_start = Clock::now();
    replace_file_atomically(ledger.history_file, text);
    serialize_times.push_back(milliseconds(replace_start - serialize_start));
    replace_times.push_back(milliseconds(Clock::now() - replace_start));
    ledger.records.pop_back();
  }
  write_history(ledger, 20, 10, console);  // the 1,000 records, for the Python side
  std::printf("{\"records\": %zu, \"repeats\": %d, \"record_one_sample_ms\": %.6f, \"serialize_ms\": %.6f, "
              "\"atomic_replace_ms\": %.6f}\n",
              ledger.records.size(), repeats, median(record_times), median(serialize_times), median(replace_times));
  return 0;
}
