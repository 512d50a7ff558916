#include "tarnwick/base/ego/problem/array_text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "tarnwick/base/ego/problem/errors.h"
#include "tarnwick/base/ego/problem/float_format.h"

namespace tarnwick::ego {
namespace {

constexpr std::size_t kLineWidth = 75;      // NumPy's default linewidth
constexpr Eigen::Index kThreshold = 1000;   // more elements than this are summarized
constexpr Eigen::Index kEdgeItems = 3;      // shown at each end of a summarized axis
constexpr const char* kSummary = "...";

void require_precision(int precision) {
  if (precision < 0) throw ValueError("precision must be >= 0");
}

// The positions of one axis that print. A summarized axis longer than twice
// kEdgeItems shows its first and last kEdgeItems, with "..." after
// positions[kEdgeItems - 1].
struct AxisView {
  std::vector<Eigen::Index> positions;
  bool elided = false;
};

AxisView view_axis(Eigen::Index length, bool summarize) {
  AxisView view;
  view.elided = summarize && length > 2 * kEdgeItems;
  for (Eigen::Index i = 0; i < length; ++i) {
    bool edge = i < kEdgeItems || i >= length - kEdgeItems;
    if (!view.elided || edge) view.positions.push_back(i);
  }
  return view;
}

// The texts of one row's printed elements, "..." in place of the elided ones.
template <typename Row>
std::vector<std::string> row_words(const Row& row, const AxisView& columns, const FloatFormat& format) {
  std::vector<std::string> words;
  for (std::size_t k = 0; k < columns.positions.size(); ++k) {
    words.push_back(format(row(columns.positions[k])));
    if (columns.elided && k + 1 == static_cast<std::size_t>(kEdgeItems)) words.push_back(kSummary);
  }
  return words;
}

std::string rstrip(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// One bracketed row: words joined by blanks. A word that would take the line
// past `width` characters (the closing bracket's column excluded) starts a new
// line, which begins with `indent`; a line never wraps before its first word.
std::string bracketed_row(const std::vector<std::string>& words, const std::string& indent, std::size_t width) {
  std::string text;
  std::string line = indent;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (line.size() + words[i].size() > width && line.size() > indent.size()) {
      text += rstrip(line) + "\n";
      line = indent;
    }
    line += words[i];
    if (i + 1 < words.size()) line += ' ';
  }
  text += line;
  std::string row = "[";
  row.append(text, indent.size());
  row += ']';
  return row;
}

// The values that print, in row-major order: the format is chosen from these
// alone, as NumPy does for a summarized array.
std::vector<double> shown_values(const Eigen::MatrixXd& values, const AxisView& rows, const AxisView& columns) {
  std::vector<double> shown;
  for (Eigen::Index r : rows.positions)
    for (Eigen::Index c : columns.positions) shown.push_back(values(r, c));
  return shown;
}

}  // namespace

std::string array_text(const Eigen::VectorXd& values, int precision) {
  require_precision(precision);
  if (values.size() == 0) return "[]";
  AxisView view = view_axis(values.size(), values.size() > kThreshold);
  std::vector<double> shown;
  for (Eigen::Index i : view.positions) shown.push_back(values(i));
  FloatFormat format(shown, precision);
  // One column for "[" and one for "]" are taken from the line width.
  return bracketed_row(row_words(values, view, format), " ", kLineWidth - 1);
}

std::string array_text(const Eigen::MatrixXd& values, int precision) {
  require_precision(precision);
  if (values.size() == 0) return "[]";
  bool summarize = values.size() > kThreshold;
  AxisView rows = view_axis(values.rows(), summarize);
  AxisView columns = view_axis(values.cols(), summarize);
  FloatFormat format(shown_values(values, rows, columns), precision);
  // Rows sit one column in, inside the outer brackets, and give up one more
  // column to the outer "]".
  std::string text = "[";
  for (std::size_t k = 0; k < rows.positions.size(); ++k) {
    if (k > 0) text += "\n ";
    auto row = values.row(rows.positions[k]);
    text += bracketed_row(row_words(row, columns, format), "  ", kLineWidth - 2);
    if (rows.elided && k + 1 == static_cast<std::size_t>(kEdgeItems)) text += std::string("\n ") + kSummary;
  }
  return text + "]";
}

std::string format_g(double value, int precision) {
  require_precision(precision);
  if (std::isnan(value)) return "nan";
  // printf's %g, which to_chars follows, is Python's 'g' for finite values
  // and infinities: the same rounding, switch-over and trimming.
  std::string text(static_cast<std::size_t>(precision) + 32, '\0');
  auto result = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::general, precision);
  text.resize(static_cast<std::size_t>(result.ptr - text.data()));
  return text;
}

std::string format_e(double value, int precision) {
  require_precision(precision);
  if (std::isnan(value)) return "nan";  // fmt writes "-nan" for a NaN with its sign bit set
  return fmt::format("{:.{}e}", value, precision);
}

}  // namespace tarnwick::ego
