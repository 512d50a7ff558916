#pragma once
// What an EgoOptimizer needs besides its problem, for tests that run on one
// process: a world of one rank and a console that keeps every line.

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_world.h"
#include "tarnwick/base/ego/evaluation/communicator.h"
#include "tarnwick/base/ego/problem/console.h"

namespace tarnwick::ego::testing {

// A world of one process: every collective is the identity.
class SoloComm final : public Communicator {
 public:
  int rank() const override { return 0; }
  int size() const override { return 1; }
  bool allreduce_or(bool flag) override { return flag; }
  std::optional<bool> allreduce_or_within(bool flag, std::optional<std::chrono::milliseconds>) override {
    return flag;
  }
  std::vector<std::string> gather(const std::string& text) override { return {text}; }
  std::string broadcast(const std::string& bytes) override { return bytes; }
  [[noreturn]] void abort(const std::string& message) override { throw FakeAbort(message); }
};

// Keeps every line written, without its newline, and which writes flushed.
class RecordingConsole final : public Console {
 public:
  std::vector<std::string> lines;
  std::vector<bool> flushed;  ///< one per write
  /// called first with every text written; may throw to fail the write
  std::function<void(std::string_view)> hook;

  void write(std::string_view text, bool flush) override {
    if (hook) hook(text);
    std::istringstream stream{std::string(text)};
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    flushed.push_back(flush);
  }
};

}  // namespace tarnwick::ego::testing
