#pragma once
// The constrained EGO optimizer of one MPI process.
//
// Every process holds one EgoOptimizer on the same problem. The parsed
// problem and the affine model are identical on every rank; the sample
// histories, the ledger and the analysis counter are filled on rank 0 only.
// The methods are defined in the subsystem folders:
//   problem/     construction, parsing, design transfer, distances
//   linear/      (pure) affine model, equality reduction, feasibility
//   evaluation/  analyses, agreement across ranks, recording, ledger
//   sampling/ surrogate/ report/ driver/   the rest of the run

#include <Eigen/Dense>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarnwick/base/ego/driver/acquisition.h"
#include "tarnwick/base/ego/evaluation/communicator.h"
#include "tarnwick/base/ego/evaluation/decision_channel.h"
#include "tarnwick/base/ego/evaluation/evaluation.h"
#include "tarnwick/base/ego/evaluation/ledger.h"
#include "tarnwick/base/ego/linear/linear_model.h"
#include "tarnwick/base/ego/problem/console.h"
#include "tarnwick/base/ego/problem/model.h"
#include "tarnwick/base/ego/problem/phase_timer.h"
#include "tarnwick/base/ego/problem/problem_interface.h"
#include "tarnwick/base/ego/sampling/latin_hypercube.h"
#include "tarnwick/base/ego/surrogate/infill_selection.h"
#include "tarnwick/base/ego/surrogate/nonlinear_constraints.h"
#include "tarnwick/base/ego/surrogate/surrogate_model.h"

namespace tarnwick::ego {

// Result of the backtracking recovery: the design evaluated last that
// counts, and its evaluation (rank 0, success only).
using BacktrackingResult = std::pair<Eigen::VectorXd, std::optional<Evaluation>>;

// What run() returns on every rank: the recorded design of the best actually
// feasible sample and the objective of its verification analysis.
struct RunResult {
  Eigen::VectorXd x_opt;
  double objective_opt = 0.0;
};

// Result of the restart validator: the saved DOE records (or none) and why.
using DoeReuseResult = std::pair<std::optional<std::vector<nlohmann::json>>, std::string>;

class EgoOptimizer {
 public:
  // Validates the controls, fixes the history path in the current working
  // directory, makes the problem's set-up final and parses the problem
  // (collective calls) and, on rank 0, takes over the records of an existing
  // history file.
  EgoOptimizer(Problem& problem, Communicator& comm, Console& console, Controls controls);

  EgoOptimizer(const EgoOptimizer&) = delete;
  EgoOptimizer& operator=(const EgoOptimizer&) = delete;

  // ---- collaborators (borrowed for the object's life) ----
  Problem& problem;
  Communicator& comm;
  Console& console;

  // ---- state ----
  Controls controls;
  ProblemModel model;          ///< every rank
  LinearModel linear;          ///< every rank, after the baseline
  SampleHistory samples;       ///< rank 0
  Ledger ledger;               ///< path on every rank, records on rank 0
  long long evaluation_count = 0;  ///< rank 0
  PhaseTimer timer;            ///< every rank, its own clock
  DecisionChannel decisions;   ///< rank 0's decisions to every rank

  bool is_root() const { return comm.rank() == 0; }

  // ---- console and phase timing ----
  // A failed print is marked as the console's error as it passes, so that
  // the decision channel still records a completed analysis.
  void print_info(std::string_view message, bool flush = false);
  double elapsed_phase_time() const { return timer.elapsed(); }

  // ---- problem model ----
  void parse_problem();
  Eigen::VectorXd scale_internal_design(const Eigen::VectorXd& x) const;
  Eigen::VectorXd unscale_internal_design(const Eigen::VectorXd& x_scaled) const;
  Eigen::VectorXd get_active_design_vector();
  void set_design_variables(const Eigen::VectorXd& x);
  double normalized_distance(const Eigen::VectorXd& first, const Eigen::VectorXd& second) const;
  // relative_tol absent: cstr_tol
  double constraint_tolerance(double bound, std::optional<double> relative_tol = {}) const;
  Eigen::VectorXd constraint_tolerance(const Eigen::VectorXd& bound, std::optional<double> relative_tol = {}) const;

  // ---- linear constraint model ----
  void initialize_linear_constraints(const Eigen::VectorXd& x_reference);  // collective
  void initialize_equality_reduction();
  AffineModel assemble_linear_constraints(const Eigen::VectorXd& x_reference, const Totals& totals,
                                          const std::vector<std::pair<std::string, NdArray>>& response_values) const;
  bool is_linearly_feasible(const Eigen::VectorXd& x, std::optional<double> relative_tol = {}) const;

  // ---- evaluation and sample history ----
  // Rank 0 prints the analysis block. Without with_verdict the block ends
  // before its verdict, which the caller prints once it can be judged (the
  // baseline's, whose linear rows need the affine model recovered from it).
  // The model's recorders name the analysis's cases after case_prefix
  // (empty: OpenMDAO's own names).
  std::optional<Evaluation> evaluate_collective(const Eigen::VectorXd& x, const std::string& label,
                                                const std::string& case_prefix,
                                                bool with_verdict = true);  // collective
  // The case prefix of the next analysis, which the caller records from
  // source (see case_names.h): on rank 0 it names the ledger's next record.
  // Empty on the other ranks, which hold no ledger; OpenMDAO takes no system
  // or solver recorders under MPI, so their cases are never recorded.
  std::string record_case_prefix(const std::string& source) const;
  // The same for the final verification, which makes no record.
  std::string verification_case_prefix() const;
  // The end of an analysis block, rank 0: a warning for each linear
  // constraint whose analysed values depart from the affine model (once per
  // constraint and run), then "  feasible = True" or "False".
  void print_verdict(const Eigen::VectorXd& x, const Evaluation& evaluation);
  /// rank 0: the linear constraints warned of in this run
  std::vector<std::string> affine_departure_warnings;
  // Outside the design box (the user's start design may be) nothing is
  // feasible; inside, linear rows by the affine model (by their analysed
  // values while there is none), nonlinear entries by their analysed values.
  bool is_evaluation_feasible(const Eigen::VectorXd& x, const Evaluation& evaluation) const;
  bool record_evaluation(const Eigen::VectorXd& x, const std::optional<Evaluation>& evaluation,
                         const std::string& sample_source = "unknown", bool save_history = true);
  void record_failed_design(const Eigen::VectorXd& x, const std::string& sample_source = "unknown",
                            bool save_history = true);
  // The last successful sample's feasibility judged again, now that the
  // affine model exists (it was recorded before); its record is rewritten
  // where the verdict changes.
  void judge_last_sample_again(const Eigen::VectorXd& x, const Evaluation& evaluation);
  bool is_known_point(const Eigen::VectorXd& point) const;
  BacktrackingResult evaluate_infill_with_backtracking(const Eigen::VectorXd& x_infill,
                                                       const std::string& label);  // collective
  std::optional<Eigen::VectorXd> closest_successful_backtracking_anchor(const Eigen::VectorXd& failed_x) const;

  // ---- history ledger ----
  std::vector<nlohmann::json> read_history_records();
  // Rank 0, at the start of a run: takes the folder's lock (raises when
  // another optimizer holds it) and takes over the history file again when
  // another optimizer has rewritten it since this one read or wrote it.
  void claim_history_folder();
  void write_history_file();
  void append_history_record(const Eigen::VectorXd& x, const std::optional<Evaluation>& evaluation,
                             const std::string& sample_source, bool feasible);
  // Whether the saved initial DOE can stand in for a new one: judged on the
  // history file as it was before this run's first record (as it is now
  // when nothing has been written since the run began).
  DoeReuseResult load_saved_doe_history() const;
  DoeReuseResult judge_history_file() const;
  /// rank 0: that judgement, made just before the run's first write; reset
  /// when a run begins
  std::optional<DoeReuseResult> saved_doe_before_run;

  // ---- constrained sampling (sampling/) ----
  // count rows, each a physical design inside the box and every linear
  // constraint, none a known design nor within 1e-10 of an excluded row.
  // `cells` places the latent "cm" points within their cells.
  Eigen::MatrixXd constrained_lhs_sampling(long long count, long long seed,
                                           const std::optional<Eigen::MatrixXd>& excluded_points = std::nullopt,
                                           const std::string& criterion = "ese", bool report_metrics = true,
                                           CellPosition cells = CellPosition::centre);
  // The same with the seed taken from seed() once, after the count, the
  // set-up and the exclusions have been checked: a caller's conversion of its
  // seed argument fails only where every earlier error has been ruled out.
  Eigen::MatrixXd constrained_lhs_sampling(long long count, const std::function<long long()>& seed,
                                           const std::optional<Eigen::MatrixXd>& excluded_points = std::nullopt,
                                           const std::string& criterion = "ese", bool report_metrics = true,
                                           CellPosition cells = CellPosition::centre);
  void build_initial_doe();  // collective
  // Inside xlimits up to 1e-12 * max(1, |x_i|) per coordinate.
  bool is_within_design_bounds(const Eigen::VectorXd& x) const;
  /// rank 0, from the initial DOE on: its n_doe designs (generated or reused)
  std::optional<Eigen::MatrixXd> doe_x;
  /// the sampler's rank: the reference cloud of the spread report, built by
  /// the first reporting call and kept for the object's life
  std::optional<Eigen::MatrixXd> conditional_lhs_reference_points;

  // ---- surrogates and infill search (surrogate/) ----
  void train_surrogates();  // rank 0
  InfillSelection find_infill(const Eigen::MatrixXd& start_points);  // rank 0
  RelativeEi relative_ei(double maximum_ei) const;  // rank 0
  std::shared_ptr<SurrogateModel> objective_model;  ///< rank 0, after the first training
  std::vector<std::shared_ptr<SurrogateModel>> constraint_models;  ///< model k: nonlinear term k
  // EI of each row of x (physical designs of d columns).
  Eigen::VectorXd ei(const Eigen::MatrixXd& x) const;
  // dEI/dx at exactly one design (one row of d columns).
  Eigen::VectorXd ei_gradient(const Eigen::MatrixXd& x) const;
  // The linear rows and every term's predicted mean within infill_postcheck_tol.
  bool is_predicted_feasible(const Eigen::VectorXd& x) const;
  // The same test with the means a search's constraint maps last predicted:
  // known_means[k], where set, is term k's mean at x (maps' last_mean).
  bool is_predicted_feasible(const Eigen::VectorXd& x, const std::vector<std::optional<double>>& known_means) const;
  std::vector<NonlinearConstraintMap> scipy_nonlinear_constraints(bool use_analytic_gradients) const;

  // ---- reports (report/) ----
  // One affine row over active_labels, e.g. "1*x -2*y +0.5".
  std::string format_affine_expression(const Eigen::VectorXd& coefficients, double offset) const;
  // The formulation at the baseline; rank 0, one unflushed line per call.
  void print_problem_definition(const Eigen::VectorXd& x, const Evaluation& evaluation);
  // The verified optimum; rank 0, one unflushed message per line or array.
  void print_final_result(const Eigen::VectorXd& x_opt, const Evaluation& evaluation);

  // ---- driver (driver/) ----
  long long low_ei_iteration_limit = 3;         ///< set at the start of every run
  long long low_ei_retry_multiplier = 2;        ///< set at the start of every run
  long long consecutive_low_ei_iterations = 0;  ///< rank 0; 0 at the start of every run

  // The whole optimization, on every rank: baseline, initial DOE, up to
  // ego_n_iters iterations, the verified optimum. The same result on every
  // rank; the errors of every step raised alike on every rank. A stop
  // request (HostInterrupt) on one rank of several aborts the communicator.
  RunResult run();  // collective
  // The same with the acquisition step's operations supplied by the caller.
  RunResult run(AcquisitionServices& acquisition);  // collective
};

}  // namespace tarnwick::ego
