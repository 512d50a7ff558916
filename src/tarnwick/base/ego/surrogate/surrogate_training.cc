/*
 * Builds one training matrix from the recorded samples and, through the caller's factory, fits a
 * model of the objective and then one model per nonlinear term, all on the same designs and design
 * space. Each model gets its data, is trained inside a NativePhase scope, and only then is stored
 * in the optimizer, so a fit that throws leaves the model stored before it in place.
 */
#include "tarnwick/base/ego/surrogate/surrogate_training.h"

#include <fmt/format.h>

#include "tarnwick/base/ego/optimizer.h"
#include "tarnwick/base/ego/problem/native_phase.h"

namespace tarnwick::ego {

namespace {

// The fit on its own data, while the host's other threads run.
void train_natively(SurrogateModel& model) {
  // The guard lives exactly as long as train(); its destructor also runs when train throws.
  NativePhase native;
  model.train();
}

}  // namespace

void train_surrogate_models(EgoOptimizer& opt, const SurrogateFactory& make_model) {
  const SampleHistory& samples = opt.samples;
  // Only x_data's length is checked; objective_data and constraint_data are read at the same
  // indices and must be at least as long.
  const auto n = static_cast<Eigen::Index>(samples.x_data.size());
  if (n < 2) throw RuntimeError("At least two successful analyses are required.");
  Eigen::MatrixXd x_train(n, opt.model.dimension());
  Eigen::MatrixXd objective_values(n, 1);
  for (Eigen::Index i = 0; i < n; ++i) {
    x_train.row(i) = samples.x_data[i].transpose();
    objective_values(i, 0) = samples.objective_data[i];
  }
  const Eigen::MatrixXd& design_space = opt.model.xlimits;

  opt.print_info(fmt::format("Training objective Kriging model with {} samples...", n), true);
  // Trained before it is stored: the host's other threads, which run during
  // the fit, only ever see a whole model.
  std::shared_ptr<SurrogateModel> objective_model = make_model(design_space);
  objective_model->set_training_values(x_train, objective_values);
  train_natively(*objective_model);
  opt.objective_model = std::move(objective_model);
  opt.print_info(fmt::format("Objective Kriging training complete: cumulative iteration time={:.3f} s",
                             opt.elapsed_phase_time()),
                 true);

  // Cleared up front: a failure at term k leaves only the models of the terms before k.
  opt.constraint_models.clear();
  const auto& terms = opt.model.nonlinear_terms;
  for (std::size_t k = 0; k < terms.size(); ++k) {
    const std::string label = fmt::format("{}[{}]", terms[k].name, terms[k].index);
    opt.print_info(fmt::format("Training nonlinear Kriging model {}/{} ({})...", k + 1, terms.size(), label), true);
    Eigen::MatrixXd values(n, 1);
    // Term k's values are entry k of each sample's constraint vector: the vectors {10, 20} and
    // {11, 21} give term 0 the column {10, 11}.
    for (Eigen::Index i = 0; i < n; ++i) values(i, 0) = samples.constraint_data[i](static_cast<Eigen::Index>(k));
    std::shared_ptr<SurrogateModel> term_model = make_model(design_space);
    term_model->set_training_values(x_train, values);
    train_natively(*term_model);
    opt.constraint_models.push_back(std::move(term_model));
    opt.print_info(fmt::format("Nonlinear Kriging training complete ({}): cumulative iteration time={:.3f} s", label,
                               opt.elapsed_phase_time()),
                   true);
  }
  opt.print_info(
      fmt::format("All surrogate training complete: cumulative iteration time={:.3f} s", opt.elapsed_phase_time()),
      true);
}

}  // namespace tarnwick::ego
