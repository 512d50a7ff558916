#pragma once
// The core's three windows on the Python world: the OpenMDAO problem,
// mpi4py's COMM_WORLD and sys.stdout.

#include <pybind11/pybind11.h>

#include <chrono>
#include <optional>

#include "tarnwick/base/ego/evaluation/communicator.h"
#include "tarnwick/base/ego/problem/console.h"
#include "tarnwick/base/ego/problem/problem_interface.h"

namespace tarnwick::ego::python {

namespace py = pybind11;

class HostProblem final : public Problem {
 public:
  explicit HostProblem(py::object prob) : prob_(std::move(prob)) {}

  MetaList design_vars() override;
  MetaList objectives() override;
  MetaList constraints() override;
  void final_setup() override;
  NdArray get_val(const std::string& name) override;
  void set_val(const std::string& name, const NdArray& value) override;
  void run_model() override;
  Totals compute_totals(const std::vector<std::string>& of, const std::vector<std::string>& wrt) override;

  // The constraint metadata dict exactly as the model returned it.
  const py::dict& constraints_dict() const { return constraints_; }

 private:
  MetaList read_metadata(const char* method, py::dict* keep = nullptr);
  py::object set_up_model() const;

  py::object prob_;
  py::dict constraints_;
};

class HostCommunicator final : public Communicator {
 public:
  explicit HostCommunicator(py::object comm);

  int rank() const override { return rank_; }
  int size() const override { return size_; }
  bool allreduce_or(bool flag) override;
  std::optional<bool> allreduce_or_within(bool flag, std::optional<std::chrono::milliseconds> limit) override;
  std::vector<std::string> gather(const std::string& text) override;
  std::string broadcast(const std::string& bytes) override;
  [[noreturn]] void abort(const std::string& message) override;

 private:
  py::object comm_;
  py::object lor_;
  int rank_;
  int size_;
  // A duplicate of comm_ (more than one process only), made at construction
  // while every rank makes the same calls: its non-blocking reduction can
  // never match a collective call that the problem makes on comm_.
  py::object own_channel_;
  // A reduction given up at its limit, with its buffers: MPI may still
  // write into them until the job ends.
  py::object abandoned_;
};

class HostConsole final : public Console {
 public:
  void write(std::string_view text, bool flush) override;
};

}  // namespace tarnwick::ego::python
