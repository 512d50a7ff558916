// Reading the problem at construction on three ranks when a read (or the
// final set-up before them) fails on some ranks only: every rank makes the
// same reads and raises the same error.

#include "tarnwick/base/ego/evaluation/agreed_reads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "support/optimizer_world.h"

namespace tarnwick::ego {
namespace {

using testing::array;
using testing::constraint_meta;
using testing::design_var_meta;
using testing::FakeProblem;
using testing::objective_meta;
using testing::OptimizerWorld;

constexpr int kRanks = 3;

// x in [0, 1]^2; nonlinear g, linear c.
FakeProblem small_problem() {
  FakeProblem p;
  p.dvs = {design_var_meta("x", MetaField::of(0.0), MetaField::of(1.0))};
  p.objs = {objective_meta("f")};
  p.cons = {constraint_meta("g", MetaField::of(-1e30), MetaField::of(4.0)),
            constraint_meta("c", MetaField::of(-1e30), MetaField::of(5.0), true)};
  p.values = {{"x", array({0.5, 0.5})}, {"f", array({0.0})}, {"g", array({0.0})}, {"c", array({0, 0})}};
  return p;
}

// The reads of the construction, in order: the design variable, every
// constraint, every nonlinear constraint again.
const std::vector<std::string> kReads{"get_val x", "get_val g", "get_val c", "get_val g"};
// How many reads are made when a read fails: its group's reads and those before.
const std::map<std::string, std::size_t> kGroupEnd{
    {"final_setup", 0}, {"x", 1}, {"g", 3}, {"c", 3}, {"g again", 4}};

struct Failure {
  int rank;
  std::string read;  ///< "final_setup", "x", "g", "c", or "g again" (the second read of g)
  enum { value_error, key_error } kind;
  std::string text;
};

std::string kind_and_text(const std::exception_ptr& error) {
  if (!error) return "no error";
  try {
    std::rethrow_exception(error);
  } catch (const ValueError& e) {
    return "ValueError: " + error_text(e);
  } catch (const KeyError& e) {
    return "KeyError: " + error_text(e);
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
}

TEST(AgreedReads, AReadFailingOnSomeRanksRaisesTheSameErrorOnEveryRank) {
  struct Case {
    std::string what;
    std::vector<Failure> failures;
    std::string raised;  ///< on every rank
  };
  const std::vector<Case> cases{
      {"every read succeeds", {}, "no error"},
      {"the design variable on rank 2 only", {{2, "x", Failure::value_error, "probe offline"}},
       "ValueError: probe offline"},
      {"a constraint on ranks 1 and 2, different kinds",
       {{1, "c", Failure::key_error, "c lost"}, {2, "c", Failure::value_error, "c bad"}}, "KeyError: c lost"},
      {"rank 0 without a text, rank 2 with one",
       {{0, "g", Failure::value_error, ""}, {2, "g", Failure::key_error, "g lost"}}, "KeyError: g lost"},
      {"only empty texts", {{1, "x", Failure::key_error, ""}}, "KeyError: unknown error"},
      {"the second read of a nonlinear constraint on rank 0 only",
       {{0, "g again", Failure::value_error, "stale g"}}, "ValueError: stale g"},
      {"the final set-up on rank 1 only", {{1, "final_setup", Failure::key_error, "no source"}},
       "KeyError: no source"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OptimizerWorld world(kRanks, [&](int rank) {
      FakeProblem p = small_problem();
      std::vector<Failure> mine;
      for (const Failure& f : c.failures)
        if (f.rank == rank) mine.push_back(f);
      auto reads = std::make_shared<std::map<std::string, int>>();
      p.hook = [mine, reads](const std::string& operation, const std::string& name) {
        if (operation != "get_val" && operation != "final_setup") return;
        const std::string read =
            operation == "final_setup" ? operation : ++(*reads)[name] == 2 ? name + " again" : name;
        for (const Failure& f : mine)
          if (f.read == read) {
            if (f.kind == Failure::value_error) throw ValueError(f.text);
            throw KeyError(f.text);
          }
      };
      return p;
    });
    const auto escaped = world.run([](EgoOptimizer&) {});
    for (int rank = 0; rank < kRanks; ++rank) {
      SCOPED_TRACE("rank " + std::to_string(rank));
      EXPECT_EQ(kind_and_text(escaped[rank]), c.raised);
      std::vector<std::string> reads;
      for (const std::string& call : world.problem(rank).log)
        if (call.starts_with("get_val")) reads.push_back(call);
      // Every rank ends its group of reads (design variables, constraints,
      // nonlinear constraints again) before the failure is raised.
      std::size_t expected = kReads.size();
      for (const Failure& f : c.failures) expected = std::min(expected, kGroupEnd.at(f.read));
      EXPECT_EQ(reads, std::vector<std::string>(kReads.begin(), kReads.begin() + expected));
      EXPECT_EQ(world.problem(rank).log.front(), "final_setup");
    }
  }
}

TEST(AgreedReads, ACheckFailingOnOneRankOnlyRaisesOnEveryRankBeforeTheNextRead) {
  struct Case {
    std::string what;
    std::function<void(FakeProblem&)> spoil;  ///< rank 1's problem only
    std::string raised;
    std::size_t reads;  ///< made by every rank before it raises
  };
  // A declaration that differs on one process is refused before any read;
  // a value read there is checked after its group of reads.
  const std::vector<Case> cases{
      {"a negative objective scaler",
       [](FakeProblem& p) { p.objs[0].total_scaler = MetaField::of(-1.0); },
       "ValueError: Objective 'f' is declared differently on process 1 than on process 0 ('scaler' None on "
       "process 0, -1 on process 1): declare it alike on every process.", 0},
      {"swapped design bounds",
       [](FakeProblem& p) {
         p.dvs[0].lower = MetaField::of(1.0);
         p.dvs[0].upper = MetaField::of(0.0);
       },
       "ValueError: Design variable 'x' is declared differently on process 1 than on process 0 ('lower' 0 on "
       "process 0, 1 on process 1): declare it alike on every process.", 0},
      {"a constraint declared with indices",
       [](FakeProblem& p) {
         p.cons[0].has_indices = true;
         p.cons[0].indices_text = "0";
       },
       "ValueError: Constraint 'g' is declared differently on process 1 than on process 0 ('indices' None on "
       "process 0, 0 on process 1): declare it alike on every process.", 0},
      {"a design value of another size",
       [](FakeProblem& p) { p.values["x"] = array({0.5, 0.5, 0.5}); },
       "ValueError: Design variable 'x' has bounds for 2 entries but its value has 3 entries; EGO needs every "
       "entry of a design variable (declare it without indices).", 1},
      {"a design value of another shape",
       [](FakeProblem& p) { p.values["x"] = array({1, 2}, {0.5, 0.5}); },
       "ValueError: Design variable 'x' has a value of shape (1, 2) on process 1 and of shape (2,) on process 0.",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OptimizerWorld world(kRanks, [&](int rank) {
      FakeProblem p = small_problem();
      p.dvs[0].size = 2;
      if (rank == 1) c.spoil(p);
      return p;
    });
    const auto escaped = world.run([](EgoOptimizer&) {});
    for (int rank = 0; rank < kRanks; ++rank) {
      SCOPED_TRACE("rank " + std::to_string(rank));
      const std::string raised = kind_and_text(escaped[rank]);
      EXPECT_EQ(raised, c.raised);
      std::size_t reads = 0;
      for (const std::string& call : world.problem(rank).log) reads += call.starts_with("get_val");
      EXPECT_EQ(reads, c.reads);
    }
  }
}

}  // namespace
}  // namespace tarnwick::ego
