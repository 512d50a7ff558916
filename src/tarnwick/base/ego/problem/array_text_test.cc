// format_e against Python's own format(value, ".Ne").

#include "tarnwick/base/ego/problem/array_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "support/python_oracle.h"

namespace tarnwick::ego {
namespace {

TEST(FormatE, MatchesPythonAndWritesNanWithoutSign) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A NaN with its sign bit set is what 0 * -inf and many library results give.
  const std::vector<double> values = {nan,  std::copysign(nan, -1.0), inf, -inf, 0.0, -0.0, 1.5, -2.5e-7,
                                      9.9999995, 123456789.0, 5e-324, 1.7976931348623157e308};
  const std::vector<int> precisions = {0, 6, 12};
  ASSERT_TRUE(std::signbit(values[1]));

  // Python writes "nan" for either NaN (the literal is float('nan') for both).
  const std::string script = "import json\nvalues = " + testing::python_literal(values) +
                             "\nprint(json.dumps([[format(v, f'.{p}e') for v in values] for p in " +
                             testing::python_literal(precisions) + "]))\n";
  const auto expected = nlohmann::json::parse(testing::run_python(script));
  for (std::size_t p = 0; p < precisions.size(); ++p)
    for (std::size_t i = 0; i < values.size(); ++i)
      EXPECT_EQ(format_e(values[i], precisions[p]), expected[p][i].get<std::string>())
          << "value " << i << ", precision " << precisions[p];
}

}  // namespace
}  // namespace tarnwick::ego
