#include "tarnwick/base/ego/python/host_world.h"

#include <fmt/format.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <exception>
#include <set>
#include <thread>

#include "tarnwick/base/ego/problem/design_variable.h"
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

namespace {

// Refuses an objective or constraint whose source is no output of the model.
// OpenMDAO 3.34 gives one declared by the absolute name of a promoted input
// ("c.z" for an input promoted as "z") the source '_' and size 0; it reads
// its value, but its total derivatives fail with a KeyError, and on several
// processes its own final set-up does. Declared by its promoted name, it works.
void refuse_sourceless_responses(const py::object& model) {
  // Every process's outputs, from the metadata each holds: no communication.
  const py::dict outputs = model.attr("get_io_metadata")(
      "iotypes"_a = "output", "metadata_keys"_a = py::make_tuple("size"), "get_remote"_a = true,
      "return_rel_names"_a = false);
  const std::pair<const char*, const char*> responses[] = {{"Objective", "get_objectives"},
                                                           {"Constraint", "get_constraints"}};
  for (const auto& [kind, method] : responses) {
    const py::dict metadata = model.attr(method)("use_prom_ivc"_a = true);
    for (auto item : metadata) {
      py::object meta = py::reinterpret_borrow<py::object>(item.second);
      py::object source = meta.attr("get")("source");
      if (!py::isinstance<py::str>(source) || outputs.contains(source)) continue;
      const std::string name = py::str(meta.attr("get")("name", item.first));
      std::string promoted;
      try {
        py::dict inputs = model.attr("get_io_metadata")("iotypes"_a = "input", "get_remote"_a = true,
                                                        "return_rel_names"_a = false);
        if (inputs.contains(name)) promoted = py::str(inputs[py::str(name)]["prom_name"]);
      } catch (const py::error_already_set&) {
        // The name alone says enough.
      }
      throw ValueError(fmt::format(
          "{} '{}' is declared by the absolute name of the input '{}', for which OpenMDAO finds no output to read "
          "(it lists the source as '{}'): declare it by the input's promoted name{}.",
          kind, std::string(py::str(item.first)), name, std::string(py::str(source)),
          promoted.empty() || promoted == name ? "" : " '" + promoted + "'"));
    }
  }
}

// Refuses a discrete design variable, listed with no entries at all, in the
// words of the problem's parse, which refuses it on one process.
void refuse_discrete_design_vars(const py::object& model) {
  const py::dict metadata = model.attr("get_design_vars")("use_prom_ivc"_a = true);
  for (auto item : metadata) refuse_discrete_variable(to_meta(py::str(item.first), item.second));
}

}  // namespace

void HostProblem::final_setup() {
  call_host([&] {
    // Before OpenMDAO's own final set-up, which on several processes fails
    // on such a response or design variable with a bare KeyError.
    py::object model = set_up_model();
    refuse_sourceless_responses(model);
    refuse_discrete_design_vars(model);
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
MetaList HostProblem::objectives() { return read_metadata("get_objectives", &objectives_); }
MetaList HostProblem::constraints() { return read_metadata("get_constraints", &constraints_); }

NdArray HostProblem::get_val(const std::string& name) {
  return call_host([&] { return to_ndarray(prob_.attr("get_val")(name, "get_remote"_a = true)); });
}

void HostProblem::set_val(const std::string& name, const NdArray& value) {
  call_host([&] { prob_.attr("set_val")(name, to_numpy(value)); });
}

void HostProblem::run_model(const std::string& case_prefix) {
  call_host([&] {
    // An empty prefix goes as None: OpenMDAO's own names. Unreset, the
    // iteration counts go on from where the problem's earlier runs left them.
    py::object prefix = case_prefix.empty() ? py::object(py::none()) : py::object(py::str(case_prefix));
    prob_.attr("run_model")("case_prefix"_a = prefix, "reset_iter_counts"_a = false);
  });
}

namespace {

// The metadata `listed` holds for the variable read as `name`: the entry
// keyed by it or, for an aliased response, the one whose output it is.
py::object metadata_of(const py::dict& listed, const std::string& name) {
  for (auto item : listed) {
    py::object meta = py::reinterpret_borrow<py::object>(item.second);
    py::object alias = meta.attr("get")("alias");
    const std::string read_as = py::str(alias.is_none() ? py::reinterpret_borrow<py::object>(item.first)
                                                        : meta.attr("get")("name"));
    if (read_as == name) return meta;
  }
  throw RuntimeError("'" + name + "' is not among the problem's design variables or constraints.");
}

// How one design variable is seeded: through the output that holds it, on
// the processes that hold it, one unit seed per entry of the whole variable.
struct SeededVariable {
  py::object source;
  bool distributed = false;
  bool held = false;        // this process holds (its share of) the output
  long long local = 0;      // entries this process holds
  long long offset = 0;     // global index of this process's first entry
  long long total = 0;      // entries of the whole variable
};

// Whether any variable of the model, on any process, is distributed. Read
// from the metadata each process holds: no communication.
bool has_distributed_variables(const py::object& model) {
  const py::dict variables =
      model.attr("get_io_metadata")("iotypes"_a = py::make_tuple("input", "output"),
                                    "metadata_keys"_a = py::make_tuple("distributed"), "get_remote"_a = true,
                                    "return_rel_names"_a = false);
  for (auto item : variables)
    if (py::bool_(item.second.attr("get")("distributed", false))) return true;
  return false;
}

// The entries of the variables named, each counted once, distributed ones
// with every process's.
long long total_entries(const py::dict& listed, const std::vector<std::string>& names) {
  long long entries = 0;
  for (const std::string& name : std::set<std::string>(names.begin(), names.end())) {
    py::object meta = metadata_of(listed, name);
    entries += py::int_(meta[py::bool_(meta.attr("get")("distributed", false)) ? "global_size" : "size"])
                   .cast<long long>();
  }
  return entries;
}

}  // namespace

// The totals come from OpenMDAO's compute_totals, in the mode that call
// takes (derivative_mode). A component is asked only for that mode's
// products, as OpenMDAO's own drivers ask it, and only the systems between
// the design variables and the linear constraints are linearized: a
// component that only the objective or a nonlinear constraint reads is left
// alone, so its finite-difference partials cost no analysis and its failing
// partials no run. A model that approximates its totals as a whole
// (approx_totals) is approximated by the same call. Remote values are asked
// for on one process too: an approximated model's totals need them there.
//
// Where OpenMDAO 3.34's compute_totals fails or is wrong, the totals are
// forward products instead (forward_products):
// - forward mode with a distributed design variable: it fails (KeyError
//   'fwd'), on one process as on several;
// - reverse mode on several processes in a model with distributed
//   variables: where distributed and non-distributed variables meet, the
//   rows of a distributed output's entries held by other processes come out
//   zero, and the derivatives of a non-distributed output with respect to a
//   non-distributed variable come out summed over the processes;
// - a parallel derivative colour on the items the mode seeds (constraints in
//   reverse mode, design variables in forward mode): on one process, where
//   the coloured items lie in the branches of a ParallelGroup, their solves
//   come out wrong, the later items' with the earlier ones' derivatives. On
//   several processes they are right, but the model is taken the same way on
//   any number, so that it does not depend on how the solves are spread.
Totals HostProblem::compute_totals(const std::vector<std::string>& of, const std::vector<std::string>& wrt) {
  return call_host([&] {
    const bool approximated = py::bool_(py::getattr(prob_.attr("model"), "_owns_approx_jac", py::bool_(false)));
    if (!approximated && needs_forward_products(of, wrt)) return forward_products(of, wrt);
    return to_totals(prob_.attr("compute_totals")("of"_a = of, "wrt"_a = wrt, "return_format"_a = "flat_dict",
                                                   "driver_scaling"_a = false, "get_remote"_a = true));
  });
}

bool HostProblem::needs_forward_products(const std::vector<std::string>& of, const std::vector<std::string>& wrt) {
  const std::string mode = derivative_mode(of, wrt);
  const auto coloured = [](const py::object& meta) {
    return !meta.is_none() && !meta.attr("get")("parallel_deriv_color").is_none();
  };
  if (mode == "fwd") {
    for (const std::string& name : wrt) {
      py::object meta = metadata_of(design_vars_, name);
      if (coloured(meta) || py::bool_(meta.attr("get")("distributed", false))) return true;
    }
    return false;
  }
  for (const std::string& name : of)
    if (coloured(response_read_as(name))) return true;
  return py::int_(prob_.attr("comm").attr("size")).cast<int>() > 1 &&
         has_distributed_variables(prob_.attr("model"));
}

// The metadata compute_totals takes for a name among the responses it is
// asked for: the objective's or constraint's keyed by that name. An aliased
// constraint, asked for by its output's name, has none (None): OpenMDAO then
// takes the output as a plain one, neither linear nor coloured
// (Group._active_responses).
py::object HostProblem::response_read_as(const std::string& name) const {
  for (const py::dict* listed : {&constraints_, &objectives_})
    if (listed->contains(name)) return (*listed)[py::str(name)];
  return py::none();
}

// The mode compute_totals takes for these totals, by OpenMDAO 3.34's rule
// (_TotalJacInfo): the one given to setup(); for "auto", where the problem's
// driver supports linear constraints (ScipyOptimizeDriver,
// pyOptSparseDriver) and a response asked for is a linear constraint, the
// mode the final set-up resolved for the whole problem (model._mode);
// otherwise forward where the responses have at least as many entries as the
// design variables, else reverse.
std::string HostProblem::derivative_mode(const std::vector<std::string>& of, const std::vector<std::string>& wrt) {
  const std::string mode = py::str(py::getattr(prob_, "_orig_mode", py::str("auto")));
  if (mode != "auto") return mode;
  py::object driver = py::getattr(prob_, "driver", py::none());  // the stand-in has none
  if (py::bool_(driver) && py::bool_(driver.attr("supports")["linear_constraints"]))
    for (const std::string& name : of) {
      py::object meta = response_read_as(name);
      if (!meta.is_none() && py::bool_(meta.attr("get")("linear", false)))
        return py::str(prob_.attr("model").attr("_mode"));
    }
  return total_entries(constraints_, of) >= total_entries(design_vars_, wrt) ? "fwd" : "rev";
}

// Totals as columns of forward products, on any number of processes: after
// the analysis and a linearization of the whole model, one linear solve per
// entry of the design variables, each seeded through the output that holds
// the variable, on the processes that hold it. Each process reads the
// outputs it holds; their columns are joined in process order, as a
// distributed output's entries are, and a non-distributed output's are taken
// from the first process that holds it. The linear constraints are read once
// per run, and the design entries of an EGO problem are few.
Totals HostProblem::forward_products(const std::vector<std::string>& of, const std::vector<std::string>& wrt) {
  py::module_ np = py::module_::import("numpy");
  py::object model = prob_.attr("model");
  py::object comm = prob_.attr("comm");
  const int rank = py::int_(comm.attr("rank")).cast<int>();
  const py::dict held = model.attr("get_io_metadata")("iotypes"_a = "output", "metadata_keys"_a = py::make_tuple("size"),
                                                      "get_remote"_a = false, "return_rel_names"_a = false);
  model.attr("run_linearize")();
  // Each product is one linear solve, which starts from what the linear
  // vectors hold. compute_totals clears the inputs once and the outputs and
  // residuals before every solve, so that a solver that stops early gives
  // the same columns whatever came before; compute_jacvec_product clears
  // only the seed's vector. The same is done here, so that each column, like
  // theirs, does not depend on the products before it.
  const py::tuple linear_vectors = model.attr("get_linear_vectors")();  // inputs, outputs, residuals
  linear_vectors[0].attr("set_val")(0.0);

  std::vector<SeededVariable> variables;
  py::list local_sizes;
  for (const std::string& name : wrt) {
    py::object meta = metadata_of(design_vars_, name);
    SeededVariable variable;
    variable.source = meta["source"];
    variable.distributed = py::bool_(meta.attr("get")("distributed", false));
    variable.held = held.contains(variable.source);
    variable.local = variable.held ? py::int_(meta["size"]).cast<long long>() : 0;
    variable.total = py::int_(meta[variable.distributed ? "global_size" : "size"]).cast<long long>();
    local_sizes.append(variable.local);
    variables.push_back(variable);
  }
  const py::list shares = comm.attr("allgather")(local_sizes);
  for (std::size_t k = 0; k < variables.size(); ++k)
    if (variables[k].distributed)
      for (int process = 0; process < rank; ++process)
        variables[k].offset += py::int_(shares[process].cast<py::list>()[k]).cast<long long>();

  // The outputs read, each once, and those this process holds.
  std::vector<py::object> outputs;
  std::vector<bool> split;
  py::list local_outputs;
  py::dict columns;  // held output -> its columns so far
  for (const std::string& name : of) {
    py::object meta = metadata_of(constraints_, name);
    outputs.push_back(meta["source"]);
    split.push_back(py::bool_(meta.attr("get")("distributed", false)));
    if (held.contains(outputs.back()) && !columns.contains(outputs.back())) {
      local_outputs.append(outputs.back());
      columns[outputs.back()] = py::list();
    }
  }
  for (const SeededVariable& variable : variables) {
    for (long long entry = 0; entry < variable.total; ++entry) {
      py::list seeded, seeds;
      if (variable.held) {
        py::object seed = np.attr("zeros")(variable.local);
        if (entry >= variable.offset && entry < variable.offset + variable.local)
          seed[py::int_(entry - variable.offset)] = 1.0;
        seeded.append(variable.source);
        seeds.append(seed);
      }
      linear_vectors[1].attr("set_val")(0.0);
      linear_vectors[2].attr("set_val")(0.0);
      py::dict products = prob_.attr("compute_jacvec_product")(local_outputs, seeded, "fwd", seeds);
      for (py::handle output : local_outputs)
        columns[output].cast<py::list>().append(np.attr("ravel")(products[output]));
    }
  }
  py::dict mine;
  for (auto item : columns) mine[item.first] = np.attr("column_stack")(item.second);
  const py::list everyone = comm.attr("allgather")(mine);

  Totals totals;
  for (std::size_t i = 0; i < of.size(); ++i) {
    py::list parts;
    for (py::handle share : everyone) {
      const py::dict part = share.cast<py::dict>();
      if (!part.contains(outputs[i])) continue;
      parts.append(part[outputs[i]]);
      if (!split[i]) break;
    }
    if (parts.empty()) throw RuntimeError("No process holds the output '" + std::string(py::str(outputs[i])) +
                                          "' of '" + of[i] + "'.");
    py::object whole = np.attr("vstack")(parts);
    long long column = 0;
    for (std::size_t k = 0; k < wrt.size(); ++k) {
      py::object block = whole[py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                                              py::slice(column, column + variables[k].total, 1))];
      totals[{of[i], wrt[k]}] = to_ndarray(np.attr("ascontiguousarray")(block));
      column += variables[k].total;
    }
  }
  return totals;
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
