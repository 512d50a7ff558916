/*
 * Builds the affine model of the linear constraints from one analysis at x_reference. For each
 * linear constraint in order, rows_of fetches its response and one derivative block per design
 * variable. It keeps each block's active columns, places the blocks side by side in
 * design-variable order, gets the bounds, checks finiteness and derives offset = response - matrix
 * * x_reference. assemble_affine_model stacks these per-constraint parts into one matrix and three
 * vectors of equal height.
 */
#include "tarnwick/base/ego/linear/affine_assembly.h"

#include <fmt/format.h>
#include <tuple>

#include "tarnwick/base/ego/linear/product_shape.h"
#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {
namespace {

using RowMajorMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

std::string quoted(const std::string& name) { return "'" + name + "'"; }

// Linear search, so with a repeated name the first entry wins; the KeyError carries the quoted
// name, e.g. 'c1'.
const NdArray& response_of(const ResponseValues& values, const std::string& name) {
  for (const auto& [key, value] : values)
    if (key == name) return value;
  throw KeyError(quoted(name));
}

const NdArray& derivative_of(const Totals& totals, const std::string& of, const std::string& wrt) {
  auto found = totals.find({of, wrt});
  if (found == totals.end()) throw KeyError(fmt::format("({}, {})", quoted(of), quoted(wrt)));
  return found->second;
}

// The derivative block read row-major as rows x (all flat entries of the
// variable), restricted to the variable's active columns.
Eigen::MatrixXd active_block(const NdArray& derivative, Eigen::Index rows, const DesignVarEntry& entry) {
  // cols counts every flat entry, fixed or not: x with 4 entries and entry 1 fixed is read as 6 x
  // 4 and kept as 6 x 3 (columns 0, 2, 3).
  const Eigen::Index cols = entry.template_values.size();
  if (derivative.size() != rows * cols)
    throw ValueError(fmt::format("cannot reshape array of size {} into shape ({},{})", derivative.size(), rows, cols));
  // The Map ignores the array's stored shape, so a flat block of 24 values serves as 6 x 4.
  const Eigen::Map<const RowMajorMatrix> full(derivative.values.data(), rows, cols);
  Eigen::MatrixXd block(rows, entry.active_count());
  Eigen::Index next = 0;
  for (Eigen::Index j = 0; j < cols; ++j)
    if (entry.active(j)) block.col(next++) = full.col(j);
  return block;
}

struct ConstraintRows {
  Eigen::MatrixXd matrix;
  Eigen::VectorXd offset, lower, upper;
};

// Every derivative times its coordinate's range and bounds must be a finite
// number: the sampler works with the first, every evaluation of the row
// with the second. A row that overflows there is refused by name.
void require_finite_products(const ProblemModel& model, const std::string& name, const Eigen::MatrixXd& matrix) {
  const Eigen::VectorXd ranges = model.design_ranges();
  // Per active coordinate, like the matrix columns: the larger of |lower| and |upper| in that row
  // of xlimits.
  const Eigen::VectorXd largest_bound = model.xlimits.cwiseAbs().rowwise().maxCoeff();
  for (Eigen::Index i = 0; i < matrix.rows(); ++i) {
    for (Eigen::Index j = 0; j < matrix.cols(); ++j) {
      const double derivative = matrix(i, j);
      // The range test runs first, so when both products overflow the message names the range.
      const bool range_overflows = !std::isfinite(derivative * ranges(j));
      if (!range_overflows && std::isfinite(derivative * largest_bound(j))) continue;
      throw ValueError(fmt::format(
          "Linear constraint {}{}: its derivative with respect to {} ({:g}) times {} ({:g}) is not a finite number.",
          quoted(name), matrix.rows() > 1 ? fmt::format(" (entry {})", i) : "",
          quoted(model.active_labels.at(static_cast<std::size_t>(j))), derivative,
          range_overflows ? "that design variable's range" : "the larger magnitude of its bounds",
          range_overflows ? ranges(j) : largest_bound(j)));
    }
  }
}

ConstraintRows rows_of(const ProblemModel& model, const VariableMeta& meta, const Eigen::VectorXd& x_reference,
                       const Totals& totals, const ResponseValues& response_values,
                       const ResponseBoundsFn& bounds_of) {
  const Eigen::VectorXd& response = response_of(response_values, meta.name).values;
  const Eigen::Index rows = response.size();
  ConstraintRows out;
  out.matrix.resize(rows, model.dimension());
  Eigen::Index column = 0;
  for (const DesignVarEntry& entry : model.design_vars) {
    Eigen::MatrixXd block = active_block(derivative_of(totals, meta.name, entry.name), rows, entry);
    out.matrix.middleCols(column, block.cols()) = block;
    column += block.cols();
  }
  // Called only after every derivative block was found, so a missing key is reported before any
  // error from bounds_of.
  std::tie(out.lower, out.upper) = bounds_of(meta, rows);
  if (out.lower.size() != rows || out.upper.size() != rows)
    throw ValueError(fmt::format("the bounds of {} do not have {} entries", quoted(meta.name), rows));
  // These checks run before the shape check and the product, so a NaN is reported by name rather
  // than through the offset.
  if (!response.allFinite() || !out.matrix.allFinite())
    throw ValueError(fmt::format("Linear constraint {} has values or derivatives that are not finite.",
                                 quoted(meta.name)));
  require_product_shape(out.matrix, x_reference);
  require_finite_products(model, meta.name, out.matrix);
  // Exact for an affine constraint: response 7, derivative 3 and reference 2 give offset 1. The
  // fixed entries' contribution stays here because their columns were dropped.
  out.offset = response - out.matrix * x_reference;
  // Every single product can be finite while their sum overflows; only this check catches that.
  if (!out.offset.allFinite())
    throw ValueError(fmt::format("Linear constraint {}: its derivatives times the design do not add up to a "
                                 "finite number.",
                                 quoted(meta.name)));
  return out;
}

}  // namespace

AffineModel assemble_affine_model(const ProblemModel& model, const Eigen::VectorXd& x_reference,
                                  const Totals& totals, const ResponseValues& response_values,
                                  const ResponseBoundsFn& bounds_of) {
  if (model.linear_constraints.empty()) throw ValueError("need at least one array to concatenate");
  std::vector<ConstraintRows> parts;
  // Two passes: first every constraint's rows with their heights summed into m, then one
  // allocation and a copy of each part at its running row.
  Eigen::Index m = 0;
  for (std::size_t position : model.linear_constraints) {
    // linear_constraints holds positions into model.constraints.
    parts.push_back(rows_of(model, model.constraints.at(position), x_reference, totals, response_values, bounds_of));
    m += parts.back().offset.size();
  }
  AffineModel affine{Eigen::MatrixXd(m, model.dimension()), Eigen::VectorXd(m), Eigen::VectorXd(m),
                     Eigen::VectorXd(m)};
  Eigen::Index row = 0;
  for (const ConstraintRows& part : parts) {
    const Eigen::Index r = part.offset.size();
    affine.matrix.middleRows(row, r) = part.matrix;
    affine.offset.segment(row, r) = part.offset;
    affine.lower.segment(row, r) = part.lower;
    affine.upper.segment(row, r) = part.upper;
    row += r;
  }
  return affine;
}

}  // namespace tarnwick::ego
