#include "tarnwick/base/ego/python/host_world.h"

#include <fmt/format.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <exception>
#include <set>
#include <thread>

#include "tarnwick/base/ego/problem/broadcast.h"
#include "tarnwick/base/ego/problem/errors.h"
#include "tarnwick/base/ego/python/convert.h"
#include "tarnwick/base/ego/python/host_errors.h"

namespace tarnwick::ego::python {

using namespace pybind11::literals;

// prob.model, once set up: OpenMDAO names the model only in setup(); before
// it, its set-up and metadata calls fail deep inside with an error that names
// nothing useful.
py::object HostProblem::set_up_model() const {
  py::object model = prob_.attr("model");
  if (model.attr("pathname").is_none())
    throw RuntimeError("The OpenMDAO problem is not set up: call prob.setup() before creating ego_optimizer.");
  return model;
}

void HostProblem::final_setup() {
  call_host([&] {
    set_up_model();
    prob_.attr("final_setup")();
  });
}

MetaList HostProblem::read_metadata(const char* method, py::dict* keep) {
  return call_host([&] {
    py::object model = set_up_model();
    py::dict metadata = model.attr(method)("use_prom_ivc"_a = true);
    if (keep) *keep = metadata;
    MetaList out;
    for (auto item : metadata) out.push_back(to_meta(py::str(item.first), item.second));
    return out;
  });
}

MetaList HostProblem::design_vars() { return read_metadata("get_design_vars", &design_vars_); }
MetaList HostProblem::objectives() { return read_metadata("get_objectives"); }
MetaList HostProblem::constraints() { return read_metadata("get_constraints", &constraints_); }

NdArray HostProblem::get_val(const std::string& name) {
  return call_host([&] { return to_ndarray(prob_.attr("get_val")(name, "get_remote"_a = true)); });
}

void HostProblem::set_val(const std::string& name, const NdArray& value) {
  call_host([&] { prob_.attr("set_val")(name, to_numpy(value)); });
}

void HostProblem::run_model() {
  call_host([&] { prob_.attr("run_model")(); });
}

namespace {

// The names among `names` whose metadata in `listed` mark them distributed
// (or, with want false, not), each listed by the output it reads: an aliased
// response under its "name" entry, any other under its key.
std::vector<std::string> with_distribution(const std::vector<std::string>& names, const py::dict& listed,
                                           bool want) {
  std::set<std::string> distributed;
  for (auto item : listed) {
    py::object meta = py::reinterpret_borrow<py::object>(item.second);
    if (!py::bool_(meta.attr("get")("distributed", false))) continue;
    py::object alias = meta.attr("get")("alias");
    distributed.insert(py::str(alias.is_none() ? py::reinterpret_borrow<py::object>(item.first)
                                               : meta.attr("get")("name")));
  }
  std::vector<std::string> out;
  for (const std::string& name : names)
    if (distributed.count(name) == want) out.push_back(name);
  return out;
}

}  // namespace

Totals HostProblem::compute_totals(const std::vector<std::string>& of, const std::vector<std::string>& wrt) {
  return call_host([&] {
    // On one process every value is local already. Asking for remote values
    // there would fail in OpenMDAO 3.34 itself for a distributed design
    // variable in forward mode (KeyError 'fwd': its map of remote columns is
    // made on several processes only).
    py::object comm = prob_.attr("comm");
    const bool one_process = py::int_(comm.attr("size")).cast<long long>() == 1;
    Totals totals = to_totals(prob_.attr("compute_totals")("of"_a = of, "wrt"_a = wrt, "return_format"_a = "flat_dict",
                                                           "driver_scaling"_a = false,
                                                           "get_remote"_a = !one_process));
    if (one_process) return totals;
    // In reverse mode OpenMDAO 3.34 gives zero rows for the entries of a
    // distributed output that other processes hold, where the derivatives
    // are taken with respect to a variable that is not distributed; each
    // process's own rows are right when it asks for them alone. Those rows
    // are asked for in either mode and joined in process order, as the
    // output's entries are, so that every process holds the same rows in
    // either mode (in forward mode they are the rows already held).
    const std::vector<std::string> split_of = with_distribution(of, constraints_, true);
    const std::vector<std::string> whole_wrt = with_distribution(wrt, design_vars_, false);
    if (split_of.empty() || whole_wrt.empty()) return totals;
    py::dict local = prob_.attr("compute_totals")("of"_a = split_of, "wrt"_a = whole_wrt,
                                                  "return_format"_a = "flat_dict", "driver_scaling"_a = false,
                                                  "get_remote"_a = false);
    py::list shares = comm.attr("allgather")(local);
    for (const std::string& output : split_of) {
      for (const std::string& variable : whole_wrt) {
        NdArray& whole = totals.at({output, variable});
        std::vector<double> joined;
        for (py::handle share : shares) {
          const NdArray rows = to_ndarray(share[py::make_tuple(output, variable)]);
          joined.insert(joined.end(), rows.values.data(), rows.values.data() + rows.values.size());
        }
        if (static_cast<Eigen::Index>(joined.size()) != whole.size())
          throw RuntimeError("The derivatives of '" + output + "' with respect to '" + variable + "' held by " +
                             "the processes do not make up its " + shape_text(whole.shape) + " block.");
        whole.values = Eigen::Map<const Eigen::VectorXd>(joined.data(), whole.size());
      }
    }
    return totals;
  });
}

namespace {

// The process's one duplicate of the world communicator, made by its first
// optimizer of several processes and shared by every later one. Every rank
// constructs its optimizers in the same order, so every rank makes it in the
// same construction. Never freed: freeing it from a destructor would happen
// at different moments on different ranks, and the object may not outlive
// the interpreter, so it is kept for the process's life.
py::object shared_channel(const py::object& comm) {
  static py::object* channel = nullptr;
  if (!channel) channel = new py::object(call_host([&] { return comm.attr("Dup")(); }));
  return *channel;
}

}  // namespace

HostCommunicator::HostCommunicator(py::object comm) : comm_(std::move(comm)) {
  lor_ = py::module_::import("mpi4py.MPI").attr("LOR");
  rank_ = comm_.attr("rank").cast<int>();
  size_ = comm_.attr("size").cast<int>();
  if (size_ > 1) own_channel_ = shared_channel(comm_);
}

bool HostCommunicator::allreduce_or(bool flag) {
  return call_host([&] { return py::bool_(comm_.attr("allreduce")(py::bool_(flag), "op"_a = lor_)).cast<bool>(); });
}

std::optional<bool> HostCommunicator::allreduce_or_within(bool flag,
                                                          std::optional<std::chrono::milliseconds> limit) {
  if (size_ == 1) return flag;
  return call_host([&]() -> std::optional<bool> {
    py::module_ np = py::module_::import("numpy");
    py::object sent = np.attr("array")(py::make_tuple(flag ? 1 : 0), "dtype"_a = "i");
    py::object received = np.attr("zeros")(1, "dtype"_a = "i");
    py::object request = own_channel_.attr("Iallreduce")(sent, received, "op"_a = lor_);
    if (!limit) {
      request.attr("Wait")();
    } else {
      const auto deadline = std::chrono::steady_clock::now() + *limit;
      while (!request.attr("Test")().cast<bool>()) {
        if (std::chrono::steady_clock::now() >= deadline) {
          abandoned_ = py::make_tuple(request, sent, received);
          return std::nullopt;
        }
        py::gil_scoped_release released;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return received.attr("item")(0).cast<int>() != 0;
  });
}

std::vector<std::string> HostCommunicator::gather(const std::string& text) {
  return call_host([&] {
    py::object all = comm_.attr("gather")(py::bytes(text), "root"_a = 0);  // bytes: any payload
    if (all.is_none()) return std::vector<std::string>{};
    return all.cast<std::vector<std::string>>();
  });
}

std::string HostCommunicator::broadcast(const std::string& bytes) {
  return call_host([&] {
    py::object payload = rank_ == 0 ? py::object(py::bytes(bytes)) : py::object(py::none());
    return comm_.attr("bcast")(payload, "root"_a = 0).cast<std::string>();
  });
}

void HostCommunicator::abort(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  py::gil_scoped_acquire gil;  // called from the core's native phases too
  try {
    py::module_::import("sys").attr("stdout").attr("flush")();
    comm_.attr("Abort")(1);
  } catch (...) {
  }
  std::abort();
}

void HostConsole::write(std::string_view text, bool flush) {
  call_host([&] {
    py::object out = py::module_::import("sys").attr("stdout");
    out.attr("write")(text_to_printable_str(text));
    if (flush) out.attr("flush")();
  });
}

namespace {

// What is wrong with the problem's communicator, or "" when it is the world's.
std::string foreign_communicator(const py::object& prob, int world_size) {
  py::module_ mpi = py::module_::import("mpi4py.MPI");
  py::object comm = py::getattr(prob, "comm", py::none());
  std::string name;
  if (py::isinstance(comm, mpi.attr("Comm"))) {
    const int relation = mpi.attr("Comm").attr("Compare")(comm, mpi.attr("COMM_WORLD")).cast<int>();
    if (relation == mpi.attr("IDENT").cast<int>() || relation == mpi.attr("CONGRUENT").cast<int>()) return "";
    name = py::str(comm.attr("Get_name")());
    name = name.empty() ? "an unnamed communicator" : "the communicator " + name;
  } else {
    if (world_size == 1) return "";  // OpenMDAO's FakeComm, without MPI: one process
    name = "OpenMDAO's " + std::string(py::str(py::type::handle_of(comm).attr("__name__")));
  }
  const long long size = py::int_(py::getattr(comm, "size", py::int_(1))).cast<long long>();
  return fmt::format("The OpenMDAO problem runs on {} ({} process{}), not on MPI.COMM_WORLD ({} processes): "
                     "EGO runs one problem on all processes together (create it with om.Problem() or "
                     "om.Problem(comm=MPI.COMM_WORLD)).",
                     name, size, size == 1 ? "" : "es", world_size);
}

}  // namespace

void refuse_foreign_communicator(const py::object& prob, HostCommunicator& world) {
  // An error of the check itself on one rank counts as a refusal in the
  // agreement, so that every rank takes part in it and none waits.
  std::string refusal;
  std::exception_ptr error;
  try {
    refusal = call_host([&] { return foreign_communicator(prob, world.size()); });
  } catch (...) {
    error = std::current_exception();
  }
  if (!world.allreduce_or(error != nullptr || !refusal.empty())) return;
  if (error) std::rethrow_exception(error);
  if (!refusal.empty()) throw ValueError(refusal);
  throw ValueError("The OpenMDAO problem of another process runs on a communicator other than "
                   "MPI.COMM_WORLD: EGO runs one problem on all processes together (create it with om.Problem() "
                   "or om.Problem(comm=MPI.COMM_WORLD)).");
}

}  // namespace tarnwick::ego::python
