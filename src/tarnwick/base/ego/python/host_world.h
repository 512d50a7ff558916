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
  void run_model(const std::string& case_prefix) override;
  Totals compute_totals(const std::vector<std::string>& of, const std::vector<std::string>& wrt) override;

  // The constraint metadata dict exactly as the model returned it.
  const py::dict& constraints_dict() const { return constraints_; }

 private:
  MetaList read_metadata(const char* method, py::dict* keep = nullptr);
  Totals forward_products(const std::vector<std::string>& of, const std::vector<std::string>& wrt);
  bool needs_forward_products(const std::vector<std::string>& of, const std::vector<std::string>& wrt);
  std::string derivative_mode(const std::vector<std::string>& of, const std::vector<std::string>& wrt);
  py::object response_read_as(const std::string& name) const;
  py::object set_up_model() const;

  py::object prob_;
  py::dict design_vars_;
  py::dict objectives_;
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
  // A duplicate of comm_ (more than one process only), one per process and
  // shared by every optimizer, made by the first construction while every
  // rank makes the same calls: its non-blocking reduction can never match a
  // collective call that the problem makes on comm_.
  py::object own_channel_;
  // A reduction given up at its limit, with its buffers: MPI may still
  // write into them until the job ends.
  py::object abandoned_;
};

class HostConsole final : public Console {
 public:
  void write(std::string_view text, bool flush) override;
};

// Raises ValueError on every rank when the problem of any rank runs on
// another communicator than the world's (MPI.COMM_SELF under mpirun, say):
// each process would then optimize a model of its own on rank 0's decisions.
// A communicator with the world's processes in the world's order is the
// world's, so that on one process MPI.COMM_SELF is. Collective on world.
void refuse_foreign_communicator(const py::object& prob, HostCommunicator& world);

}  // namespace tarnwick::ego::python
