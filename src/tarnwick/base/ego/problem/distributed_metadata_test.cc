// A distributed variable's metadata, each process holding the declarations
// for its own entries, joined into the whole variable's on every rank.

#include "tarnwick/base/ego/problem/distributed_metadata.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "support/fake_problem.h"
#include "support/fake_world.h"

namespace tarnwick::ego {
namespace {

using testing::array;
using testing::FakeWorld;

// A distributed constraint "c" of global_size entries, of which the process
// holds `held`, with the given per-process declarations.
VariableMeta distributed(const std::string& name, Eigen::Index held, Eigen::Index global_size, MetaField lower,
                         MetaField upper, MetaField scaler = MetaField::none_field()) {
  // Builds one process's declaration: `held` entries on this process out of `global_size` in all.
  // equals and total_adder are absent, so only lower, upper and the optional scaler take part in
  // the join.
  VariableMeta meta;
  meta.name = name;
  meta.distributed = true;
  meta.size = held;
  meta.global_size = global_size;
  meta.lower = std::move(lower);
  meta.upper = std::move(upper);
  meta.equals = MetaField::none_field();
  // The scaler goes into total_scaler, one of the fields the join spreads per entry. When none is
  // given it stays none_field().
  meta.total_scaler = std::move(scaler);
  meta.total_adder = MetaField::none_field();
  return meta;
}

// A constraint "g" of two entries that is not distributed.
VariableMeta plain(const std::string& name, MetaField upper) {
  // Reuses distributed() with 2 of 2 entries held and no lower bound, then clears the flag, so the
  // join compares this constraint across ranks instead of spreading it.
  VariableMeta meta = distributed(name, 2, 2, MetaField::none_field(), std::move(upper));
  meta.distributed = false;
  return meta;
}

// Runs the join on three ranks, each with the constraints made for it, and
// returns what every rank holds afterwards, or each rank's error text.
struct Outcome {
  // One slot per rank, indexed by the rank number.
  std::vector<MetaList> constraints;
  std::vector<std::string> errors;  ///< "" where the rank raised nothing
};

// Every rank builds its own DecisionChannel over its communicator. It joins empty design and
// objective lists with its constraints, so only the constraint list is checked or spread.
Outcome join_on_three_ranks(const std::function<MetaList(int rank)>& constraints_of) {
  FakeWorld world(3);
  Outcome outcome{std::vector<MetaList>(3), std::vector<std::string>(3)};
  // Runs the body once per rank. Each entry that world.run returns must test false, so only a
  // ValueError may leave the join.
  const auto escaped = world.run([&](Communicator& comm) {
    DecisionChannel decisions(comm);
    MetaList designs, objectives;
    MetaList constraints = constraints_of(comm.rank());
    try {
      join_distributed_metadata({{"Design variable", &designs}, {"Objective", &objectives},
                                 {"Constraint", &constraints}},
                                decisions);
    } catch (const ValueError& error) {
      // Each rank writes only its own slot.
      outcome.errors[static_cast<std::size_t>(comm.rank())] = error_text(error);
    }
    // Stored whether or not the join raised, so a failing rank still reports the list it ended
    // with.
    outcome.constraints[static_cast<std::size_t>(comm.rank())] = constraints;
  });
  for (const auto& error : escaped) EXPECT_FALSE(error) << "a rank escaped with another error";
  return outcome;
}

// Flags an absent field as a failure but still returns its stored values, so the comparison that
// follows fails too and the test goes on.
Eigen::VectorXd values(const MetaField& field) {
  EXPECT_TRUE(field.present());
  return field.value.values;
}

TEST(DistributedMetadata, SharesAreJoinedInProcessOrderOnEveryRank) {
  // c: 5 entries held 3, 0, 2; per-entry upper bounds on rank 0, one value
  // on rank 2, a scaler on rank 0 only (OpenMDAO lists none for a ref of 1).
  // g: not distributed, left alone.
  const Outcome outcome = join_on_three_ranks([](int rank) {
    MetaList list;
    if (rank == 0)
      list.push_back(distributed("c", 3, 5, MetaField::of(-1.0), MetaField::of(array({0.8, 1.0, 2.0})),
                                 MetaField::of(array({1.0, 2.0, 3.0}))));
    // Rank 1 holds none of c's entries, so its per-entry upper is an empty array, while its lower
    // is one value.
    if (rank == 1) list.push_back(distributed("c", 0, 5, MetaField::of(-1.0), MetaField::of(array({}))));
    if (rank == 2) list.push_back(distributed("c", 2, 5, MetaField::of(array({0.1, 0.2})), MetaField::of(7.0)));
    // g is built from defaults with only a name and an upper bound; the test expects its upper to
    // keep shape (2,) after the join.
    VariableMeta g;
    g.name = "g";
    g.upper = MetaField::of(array({1.0, 2.0}));
    list.push_back(g);
    return list;
  });
  for (int rank = 0; rank < 3; ++rank) {
    SCOPED_TRACE(rank);
    EXPECT_EQ(outcome.errors[static_cast<std::size_t>(rank)], "");
    const VariableMeta& c = outcome.constraints[static_cast<std::size_t>(rank)][0];
    // Traced for lower: -1 spread to rank 0's three entries, nothing from rank 1's empty share,
    // then rank 2's 0.1 and 0.2. For upper: 0.8, 1, 2, then rank 2's single 7 spread to its two
    // entries. The scaler only rank 0 gives becomes 1 for the other ranks' entries, giving 1, 2,
    // 3, 1, 1.
    EXPECT_EQ(values(c.lower), (Eigen::VectorXd(5) << -1, -1, -1, 0.1, 0.2).finished());
    EXPECT_EQ(values(c.upper), (Eigen::VectorXd(5) << 0.8, 1, 2, 7, 7).finished());
    EXPECT_EQ(values(c.total_scaler), (Eigen::VectorXd(5) << 1, 2, 3, 1, 1).finished());
    EXPECT_EQ(c.total_adder.state, MetaField::State::none);
    EXPECT_EQ(c.equals.state, MetaField::State::none);
    // size becomes the whole count, not the 3, 0 or 2 that each rank held.
    EXPECT_EQ(c.size, 5);
    const VariableMeta& g = outcome.constraints[static_cast<std::size_t>(rank)][1];
    EXPECT_EQ(g.upper.value.shape, (Shape{2}));
  }
}

// Shared head and tail of the message raised when the ranks' lists or declaration flags differ.
const std::string kListed = "The processes list different design variables, objectives or constraints: ";
const std::string kAlikeList = " Declare them alike on every process.";

TEST(DistributedMetadata, DeclarationsThatDoNotFitRaiseTheSameErrorOnEveryRank) {
  struct Case {
    std::string what;
    std::function<MetaList(int rank)> constraints_of;
    std::string error;
  };
  // Every rank holds 2 of 6 entries, with lower 0 and upper [1, 2]; only rank 1's upper is
  // replaced by the one under test.
  const auto evenly = [](MetaField upper_on_rank_1) {
    return [upper_on_rank_1](int rank) {
      return MetaList{distributed("c", 2, 6, MetaField::of(0.0),
                                  rank == 1 ? upper_on_rank_1 : MetaField::of(array({1.0, 2.0})))};
    };
  };
  const std::vector<Case> cases{
      {"rank 1 gives more upper bounds than it holds entries", evenly(MetaField::of(array({1.0, 2.0, 3.0}))),
       "Constraint 'c' is declared on process 1 with 'upper' of shape (3,), but that process holds 2 of its 6 "
       "entries: give each process one value, or one per entry it holds."},
      {"rank 1 gives no upper bound where the others do", evenly(MetaField::none_field()),
       "Constraint 'c' is declared with 'upper' on some of the processes that hold its entries and without it "
       "on others: declare it alike on every process."},
      {"the processes hold fewer entries than the whole",
       [](int rank) {
         // Ranks hold 2, 2 and 1 entries, which is 5 of the declared 6, so the shares cannot fill
         // the whole.
         return MetaList{distributed("c", rank == 2 ? 1 : 2, 6, MetaField::of(0.0), MetaField::of(1.0))};
       },
       "Constraint 'c' has 6 entries, but its processes hold 5 of them."},
      {"rank 2 lists another constraint",
       [](int rank) {
         // Rank 2 names its constraint 'd', so each name is missing on one side and the message
         // lists both.
         return MetaList{distributed(rank == 2 ? "d" : "c", 2, 6, MetaField::of(0.0), MetaField::of(1.0))};
       },
       kListed + "constraint 'c' is declared on processes 0 and 1, not on process 2; constraint 'd' is declared "
                 "on process 2, not on processes 0 and 1." + kAlikeList},
      {"rank 1 leaves a constraint out",
       [](int rank) {
         MetaList list{plain("g", MetaField::of(1.0))};
         // Rank 1 lists only g; the message names the ranks holding c and the one without it.
         if (rank != 1) list.push_back(distributed("c", 2, 6, MetaField::of(0.0), MetaField::of(1.0)));
         return list;
       },
       kListed + "constraint 'c' is declared on processes 0 and 2, not on process 1." + kAlikeList},
      {"rank 1 lists the constraints in another order",
       [](int rank) {
         MetaList list{plain("g", MetaField::of(1.0)), plain("h", MetaField::of(1.0))};
         // Same names, swapped on rank 1 only; the message compares that order with process 0's.
         if (rank == 1) std::swap(list[0], list[1]);
         return list;
       },
       kListed + "the constraints are listed in another order on process 1 ('h', 'g') than on process 0 ('g', "
                 "'h')." + kAlikeList},
      {"rank 1 declares the distributed constraint with indices",
       [](int rank) {
         VariableMeta c = distributed("c", 2, 6, MetaField::of(0.0), MetaField::of(1.0));
         // Indices on rank 1 alone make the declarations differ even for a distributed constraint,
         // and this is reported with the list-mismatch wording.
         c.has_indices = rank == 1;
         return MetaList{c};
       },
       kListed + "constraint 'c' is declared with indices on process 1, without on processes 0 and 2." +
           kAlikeList},
      {"rank 2 declares the distributed constraint nonlinear",
       [](int rank) {
         VariableMeta c = distributed("c", 2, 6, MetaField::of(0.0), MetaField::of(1.0));
         // Only rank 2 is nonlinear; the message compares the differing rank with process 0.
         c.linear = rank != 2;
         return MetaList{c};
       },
       "Constraint 'c' is declared differently on process 2 than on process 0 ('linear' True on process 0, False "
       "on process 2): declare it alike on every process."},
      {"rank 1 gives a constraint that is not distributed another upper bound",
       [](int rank) { return MetaList{plain("g", MetaField::of(rank == 1 ? 2.0 : 1.0))}; },
       "Constraint 'g' is declared differently on process 1 than on process 0 ('upper' 1 on process 0, 2 on "
       "process 1): declare it alike on every process."},
      {"rank 2 gives it one value where the others give one per entry",
       [](int rank) {
         // One value and [1, 1] give the same bounds on two entries. Yet for a constraint that is
         // not distributed they count as different declarations.
         return MetaList{plain("g", rank == 2 ? MetaField::of(1.0) : MetaField::of(array({1.0, 1.0})))};
       },
       "Constraint 'g' is declared differently on process 2 than on process 0 ('upper' [1, 1] on process 0, 1 on "
       "process 2): declare it alike on every process."},
      {"rank 1 scales it",
       [](int rank) {
         VariableMeta g = plain("g", MetaField::of(1.0));
         // Only rank 1 has a total scaler, eight entries of 2. The message calls it 'scaler' and
         // gives the array by its shape.
         if (rank == 1) g.total_scaler = MetaField::of(NdArray::vector(Eigen::VectorXd::Constant(8, 2.0)));
         return MetaList{g};
       },
       "Constraint 'g' is declared differently on process 1 than on process 0 ('scaler' None on process 0, an "
       "array of shape (8,) on process 1): declare it alike on every process."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = join_on_three_ranks(c.constraints_of);
    // Every rank must raise the identical text, not only the rank that differs.
    for (const std::string& error : outcome.errors) EXPECT_EQ(error, c.error);
  }
}

// A constraint "g" of two entries declared with lower -1 (or the given
// lower) and the scaling given, stored as OpenMDAO stores it: the bound
// scaled, the scaler and adder derived from a ref, a units conversion folded
// into the total scaler only.
struct Scaling {
  // Either ref or scaler is set; scaled() prefers ref when both are.
  std::optional<double> ref, scaler;
  std::optional<std::string> units;
  double unit_factor = 1.0;  ///< from the declared units to the model's
  // The bound as the user declares it, before scaling.
  double lower = -1.0;

  static Scaling with_ref(double ref, double lower = -1.0) {
    Scaling declared;
    declared.ref = ref;
    declared.lower = lower;
    return declared;
  }
  static Scaling with_scaler(double scaler) {
    Scaling declared;
    declared.scaler = scaler;
    return declared;
  }
  static Scaling in_units(std::string units, double unit_factor) {
    Scaling declared;
    declared.units = std::move(units);
    declared.unit_factor = unit_factor;
    return declared;
  }
};

// Mirrors the stored form: scaler is 1/ref when a ref is given, else the given scaler or 1. For
// example, with_ref(2.0) stores ref 2, scaler 0.5, total scaler 0.5 and lower -1 × 0.5 = -0.5.
VariableMeta scaled(const Scaling& declared) {
  VariableMeta g = plain("g", MetaField::none_field());
  const double scaler = declared.ref ? 1.0 / *declared.ref : declared.scaler.value_or(1.0);
  g.ref = declared.ref ? MetaField::of(*declared.ref) : MetaField::none_field();
  g.ref0 = MetaField::none_field();
  // A scaler of 1 is stored as absent, so the default Scaling stores neither ref nor scaler.
  g.scaler = scaler == 1.0 ? MetaField::none_field() : MetaField::of(scaler);
  g.adder = MetaField::none_field();
  g.units = declared.units;
  const double total = scaler * declared.unit_factor;
  // Units change only the total: in_units("cm", 0.01) keeps scaler 1, stored as absent, but stores
  // total scaler 0.01.
  g.total_scaler = total == 1.0 ? MetaField::none_field() : MetaField::of(total);
  // The stored lower is scaled: with_ref(4.0) gives -0.25 and with_ref(4.0, -2.0) gives -0.5, yet
  // the expected message reports -1 and -2.
  g.lower = MetaField::of(declared.lower * scaler);
  return g;
}

TEST(DistributedMetadata, AScalingDeclaredOtherwiseIsNamedAsTheUserDeclaredIt) {
  struct Case {
    std::string what;
    Scaling others, rank_1;
    std::string named;
  };
  // Each expected text names only the declared fields that differ, not the scaled bounds or total
  // scaler they change. Several differing fields are joined with "; ".
  const std::vector<Case> cases{
      {"a ref on rank 1 only, the bound alike", {}, Scaling::with_ref(2.0),
       "'ref' None on process 0, 2 on process 1"},
      {"another scaler on rank 1, the bound alike", Scaling::with_scaler(3.0), Scaling::with_scaler(1.5),
       "'scaler' 3 on process 0, 1.5 on process 1"},
      {"a scaler on the others, a ref on rank 1", Scaling::with_scaler(3.0), Scaling::with_ref(4.0),
       "'ref' None on process 0, 4 on process 1; 'scaler' 3 on process 0, None on process 1"},
      {"other units", Scaling::in_units("cm", 0.01), Scaling::in_units("mm", 0.001),
       "'units' 'cm' on process 0, 'mm' on process 1"},
      {"the same ref, another bound, named as declared", Scaling::with_ref(4.0), Scaling::with_ref(4.0, -2.0),
       "'lower' -1 on process 0, -2 on process 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome outcome =
        join_on_three_ranks([&](int rank) { return MetaList{scaled(rank == 1 ? c.rank_1 : c.others)}; });
    // Rank 1 is the only one that differs, so every rank's message compares process 1 with process
    // 0.
    for (const std::string& error : outcome.errors)
      EXPECT_EQ(error, "Constraint 'g' is declared differently on process 1 than on process 0 (" + c.named +
                           "): declare it alike on every process.");
  }
  // A scaling declared otherwise to the same effect is the same declaration.
  const Outcome alike = join_on_three_ranks([](int rank) {
    // with_ref(2.0) and with_scaler(0.5) both store scaler 0.5, total scaler 0.5 and lower -0.5,
    // though only the first stores a ref. No rank is expected to raise.
    return MetaList{scaled(rank == 1 ? Scaling::with_ref(2.0) : Scaling::with_scaler(0.5))};
  });
  for (const std::string& error : alike.errors) EXPECT_EQ(error, "");
}

}  // namespace
}  // namespace tarnwick::ego
