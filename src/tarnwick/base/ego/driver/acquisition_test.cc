/*
 * Tests acquisition_step with ScriptedServices, which replay queued draw and search outcomes and
 * record every seed, exclusion, cell placement and printed line. Each test then checks the exact
 * console text, the seeds and the returned payload. The helper step fixes seed 7 and n_multi_start
 * 4 and gives each call a fresh AcquisitionNotices, so every call through it is its own run.
 * Tables cover the start-set ladder, draws that fail at the cell centres, the confirmation search
 * and the cases that skip it. The last test round-trips InfillPayload through PayloadWriter and
 * PayloadReader.
 */
#include "tarnwick/base/ego/driver/acquisition.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <limits>

#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {
namespace {

// A search outcome: a selection, or an InfillSelectionError when empty.
using Outcome = std::optional<InfillSelection>;

// An SLSQP selection whose design is (ei, 1.0): the first coordinate repeats the EI, so a test can
// tell from the payload alone which selection the step retained.
Outcome slsqp(double ei, const std::string& label = "multistart point 01/04 (SLSQP result)") {
  return InfillSelection{Eigen::Vector2d(ei, 1.0), ei, true, label};
}
// A selection not marked as a successful SLSQP result, with second coordinate 2.0; the step never
// counts it as low, and a confirmation never replaces the base with it.
Outcome fallback(double ei) { return InfillSelection{Eigen::Vector2d(ei, 2.0), ei, false, "fallback start"}; }
// A search that finds nothing: find_infill turns it into an InfillSelectionError, which moves the
// ladder up a level or ends a confirmation as found nothing.
const Outcome kNone = std::nullopt;

// How a start set is drawn: unique, or the sampler's failure to avoid
// repeats, or another sampler error.
enum class Draw { unique, repeats, fails };

// Services that play a script: each draw and each search takes the next
// outcome (a draw is unique once its script has run out); the relative EI is
// the EI itself (objective scale 1) unless no sample is feasible. Every start
// set is a constant matrix holding its seed.
class ScriptedServices final : public AcquisitionServices {
 public:
  // Consumed from the front, one per sample_starts call; once empty every draw is unique, so a
  // test scripts only the draws up to the last one that fails.
  std::deque<Draw> draws;
  // One per find_infill call; when it is empty the search throws std::logic_error, which the step
  // does not retry, so an unexpected extra search shows up as an error payload.
  std::deque<Outcome> searches;
  // When false, relative_ei returns no value; the step then prints no check line and never counts
  // the iteration low.
  bool feasible_sample = true;
  std::function<void()> on_train = [] {};
  // Filled in call order, one entry per draw, so a test can compare the whole history against a
  // table.
  std::vector<long long> seeds;
  std::vector<std::optional<Eigen::MatrixXd>> excluded;
  std::vector<CellPosition> cells;
  std::vector<std::string> lines;

  void train_surrogates() override { on_train(); }
  Eigen::MatrixXd sample_starts(long long count, long long seed, const std::optional<Eigen::MatrixXd>& excluded_points,
                                CellPosition placement) override {
    // Recorded before the outcome is chosen, so a draw that then throws still leaves its seed,
    // exclusion and placement behind.
    seeds.push_back(seed);
    excluded.push_back(excluded_points);
    cells.push_back(placement);
    const Draw draw = draws.empty() ? Draw::unique : draws.front();
    if (!draws.empty()) draws.pop_front();
    // Only SampleUniquenessError means a set cannot be drawn free of repeats; the RuntimeError
    // below is any other sampler failure, which ends the step instead of being retried.
    if (draw == Draw::repeats)
      throw SampleUniquenessError("Unable to create a unique conditional LHS after 10 complete-design attempts.");
    if (draw == Draw::fails) throw RuntimeError("Conditional LHS completion LP failed for sample 1: 'infeasible'.");
    // Each set is count rows holding its seed, so a later exclusion can be matched to the set that
    // produced it: the confirmation's excluded rows equal the base level's set.
    return Eigen::MatrixXd::Constant(count, 2, static_cast<double>(seed));
  }
  InfillSelection find_infill(const Eigen::MatrixXd&) override {
    if (searches.empty()) throw std::logic_error("unscripted search");
    Outcome next = searches.front();
    searches.pop_front();
    if (!next) throw InfillSelectionError("No predicted-feasible multistart design is available.");
    return *next;
  }
  // Relative EI equals the maximum EI with objective scale 1, so the check line repeats the EI and
  // ego_tol is compared with the EI itself.
  RelativeEi relative_ei(double maximum_ei) override {
    if (!feasible_sample) return {};
    return {maximum_ei, 1.0};
  }
  // Fixed, so every time in the printed lines reads 0.250 s.
  double elapsed_phase_time() override { return 0.25; }
  void print(const std::string& line) override { lines.push_back(line); }
};

struct StepOutcome {
  InfillPayload payload;
  long long counter;
};

// The trailing 3 and 2 are low_ei_iteration_limit and low_ei_retry_multiplier: a confirmation uses
// 2*4 = 8 starts and a third confirmed iteration converges. The counter goes in by value and comes
// back as the step left it.
StepOutcome step(ScriptedServices& services, long long counter, double ego_tol = 1e-3, long long iteration = 2) {
  AcquisitionSettings settings{7, 4, ego_tol, 3, 2};  // seed 7, n_multi_start 4
  AcquisitionNotices notices;                         // a step of its own run
  InfillPayload payload = acquisition_step(services, settings, iteration, counter, notices);
  return {payload, counter};
}

// The notice of the first start set drawn away from the cell centres in a run.
std::string random_positions_notice(const std::string& what) {
  // Must match the text draw_starts prints word for word, since the tests compare whole lines.
  return "Unable to draw " + what +
         " free of known designs at the cell centres; drawing them at random positions within their cells. Later "
         "start sets that cannot be drawn at the cell centres are drawn the same way without this notice.";
}

bool has_line_starting(const std::vector<std::string>& lines, const std::string& start) {
  for (const auto& line : lines)
    if (line.rfind(start, 0) == 0) return true;
  return false;
}

TEST(AcquisitionStep, OrdinaryIterationPrintsEveryLineAndReturnsTheDesign) {
  ScriptedServices services;
  services.searches = {slsqp(0.5)};
  // EI 0.5 is above ego_tol 1e-3, so no confirmation runs; with the counter already 0, no
  // interruption line is printed.
  const auto [payload, counter] = step(services, 0);
  EXPECT_EQ(services.lines, (std::vector<std::string>{
                                "Generating 4 conditional-transform EI start points...",
                                "EI start-point generation complete: 4 points; cumulative iteration time=0.250 s",
                                "EI convergence check at 1*n_multi_start: maximum EI=5.000000e-01, objective "
                                "scale=1.000000e+00, relative EI=5.000000e-01, ego_tol=1.000000e-03",
                                "Retained multistart point 01/04 (SLSQP result) across the cumulative acquisition "
                                "search: EI=5.000000e-01.",
                            }));
  // Level 1 at iteration 2 offsets seed 7 by 1000 + 2 + 10000*1, giving 11009.
  EXPECT_EQ(services.seeds, (std::vector<long long>{7 + 1000 + 2 + 10000}));
  ASSERT_TRUE(payload.x_infill);
  EXPECT_EQ(*payload.x_infill, Eigen::Vector2d(0.5, 1.0));
  EXPECT_FALSE(payload.error_message);
  EXPECT_FALSE(payload.ego_converged);
  EXPECT_EQ(counter, 0);
}

TEST(AcquisitionStep, LadderDrawsFreshSetsUnderTheirOwnSeedsAndIsNotLow) {
  ScriptedServices services;
  // Levels 1 and 2 find nothing and level 4 finds EI 1e-9.
  services.searches = {kNone, kNone, slsqp(1e-9)};
  const auto [payload, counter] = step(services, 2);
  // 7 + 1000 + 2 plus 10000, 20000 and 40000 for levels 1, 2 and 4.
  EXPECT_EQ(services.seeds, (std::vector<long long>{11009, 21009, 41009}));
  EXPECT_TRUE(has_line_starting(services.lines, "No acceptable predicted-feasible infill found with 4 starts; "
                                                "retrying with 2*n_multi_start=8."));
  EXPECT_TRUE(has_line_starting(services.lines, "No acceptable predicted-feasible infill found with 8 starts; "
                                                "retrying with 4*n_multi_start=16."));
  EXPECT_TRUE(has_line_starting(services.lines, "Generating 16 conditional-transform EI start points..."));
  EXPECT_TRUE(has_line_starting(services.lines, "EI convergence check at 4*n_multi_start: maximum EI=1.000000e-09"));
  // Tiny EI, but found after a retry: no confirmation, the sequence breaks.
  EXPECT_FALSE(has_line_starting(services.lines, "Relative EI is below ego_tol"));
  // Found at level 4, so not reliable however small the EI; the counter went in at 2, so resetting
  // it prints this line.
  EXPECT_TRUE(has_line_starting(services.lines, "Low-EI sequence interrupted; resetting the consecutive counter"));
  EXPECT_TRUE(payload.x_infill);
  EXPECT_EQ(counter, 0);
}

TEST(AcquisitionStep, SeedsNearTheIntegerLimitWrapAround) {
  ScriptedServices services;
  services.searches = {slsqp(0.5)};
  const long long seed = std::numeric_limits<long long>::max();
  long long counter = 0;
  AcquisitionNotices notices;
  acquisition_step(services, AcquisitionSettings{seed, 4, 1e-3, 3, 2}, 2, counter, notices);
  // Level 1 at iteration 2 adds 11002, and max + 11002 wraps to min + 11001 instead of failing.
  EXPECT_EQ(services.seeds, (std::vector<long long>{std::numeric_limits<long long>::min() + 11001}));
}

TEST(AcquisitionStep, ExhaustedLadderBecomesThePayloadText) {
  ScriptedServices services;
  // Levels 1, 2, 4, 8 and 16 all find nothing. The last level throws instead of printing a retry
  // line, so only four retry lines appear and the level-16 completion line is the last one
  // printed.
  services.searches = {kNone, kNone, kNone, kNone, kNone};
  const auto [payload, counter] = step(services, 1);
  EXPECT_FALSE(payload.x_infill);
  EXPECT_FALSE(payload.ego_converged);
  // The error text is returned in the payload; it is not printed as a line.
  EXPECT_EQ(payload.error_message,
            "No acceptable predicted-feasible infill was found after trying up to 16*n_multi_start=64 starts.");
  int retries = 0;
  for (const auto& line : services.lines) retries += line.rfind("No acceptable", 0) == 0;
  EXPECT_EQ(retries, 4);
  EXPECT_EQ(services.lines.back(), "EI start-point generation complete: 64 points; cumulative iteration time=0.250 s");
  EXPECT_EQ(counter, 1);  // kept after a failure
}

// A level whose start set cannot be drawn free of known designs at the cell
// centres draws it, under the same seed, at random positions within its
// cells; only when that fails too does the ladder move up, like after a
// search that found nothing. Past level 16 the ladder fails when some search
// found nothing, and ends the loop when no set was drawn.
TEST(AcquisitionStep, StartSetsThatCannotBeDrawnTable) {
  constexpr CellPosition c = CellPosition::centre, r = CellPosition::random;
  constexpr Draw unique = Draw::unique, repeats = Draw::repeats;
  auto generating = [](long long count) {
    return fmt::format("Generating {} conditional-transform EI start points...", count);
  };
  auto notice = [](long long count) { return random_positions_notice(fmt::format("{} EI start points", count)); };
  // The next multiplier is written 2*count/4 because n_multi_start is 4: count 8 gives
  // 4*n_multi_start=16.
  auto no_draw = [](long long count) {
    return fmt::format("Unable to draw {} EI start points free of known designs; retrying with {}*n_multi_start={}.",
                       count, 2 * count / 4, 2 * count);
  };
  auto complete = [](long long count) {
    return fmt::format("EI start-point generation complete: {} points; cumulative iteration time=0.250 s", count);
  };
  auto retry = [](long long count) {
    return fmt::format("No acceptable predicted-feasible infill found with {} starts; retrying with "
                       "{}*n_multi_start={}.",
                       count, 2 * count / 4, 2 * count);
  };
  // Seed of a level at iteration 2; both placements of a level share it, so the seeds columns
  // below show repeated pairs.
  auto seed = [](long long level) { return 7 + 1000 + 2 + 10000 * level; };
  const std::string nothing_left =
      "No set of EI start points free of known designs could be drawn at any level up to 16*n_multi_start=64; "
      "nothing is left to search, so EGO stops here and skips the next CFD evaluation. Total terminal-iteration "
      "time=0.250 s.";
  const std::string exhausted =
      "No acceptable predicted-feasible infill was found after trying up to 16*n_multi_start=64 starts.";
  // One scripted run per case: draws and searches go into the services, and the recorded lines,
  // placements and seeds must equal the case's expectations.
  struct Case {
    std::string name;
    std::deque<Draw> draws;
    std::deque<Outcome> searches;
    std::vector<std::string> ladder_lines;  ///< the lines before the check line, or all lines when none found
    std::vector<CellPosition> cells;
    std::vector<long long> seeds;
    long long level;  ///< the level that found the design; 0: the step fails; -1: it stops
  };
  // The notice line appears at most once per case, at the first draw that falls back to random
  // positions; later fallbacks in the same step stay silent, as case four shows with one notice
  // for ten failed draws.
  const std::vector<Case> cases{
      {"the first level's centres are known: its cells at random positions",
       {repeats, unique},
       {slsqp(0.5)},
       {generating(4), notice(4), complete(4)},
       {c, r},
       {seed(1), seed(1)},
       1},
      {"the first level at neither placement",
       {repeats, repeats},
       {slsqp(1e-9)},
       {generating(4), notice(4), no_draw(4), generating(8), complete(8)},
       {c, r, c},
       {seed(1), seed(1), seed(2)},
       2},
      {"a search that finds nothing, then a set that cannot be drawn",
       {unique, repeats, repeats},
       {kNone, slsqp(1e-9)},
       {generating(4), complete(4), retry(4), generating(8), notice(8), no_draw(8), generating(16), complete(16)},
       {c, c, r, c},
       {seed(1), seed(2), seed(2), seed(4)},
       4},
      {"no level can be drawn at either placement",
       std::deque<Draw>(10, repeats),
       {},
       {generating(4), notice(4), no_draw(4), generating(8), no_draw(8), generating(16), no_draw(16),
        generating(32), no_draw(32), generating(64), nothing_left},
       {c, r, c, r, c, r, c, r, c, r},
       {seed(1), seed(1), seed(2), seed(2), seed(4), seed(4), seed(8), seed(8), seed(16), seed(16)},
       -1},
      {"a search that finds nothing, and no other level can be drawn",
       {repeats, repeats, repeats, repeats, unique, repeats, repeats, repeats, repeats},
       {kNone},
       {generating(4), notice(4), no_draw(4), generating(8), no_draw(8), generating(16), complete(16), retry(16),
        generating(32), no_draw(32), generating(64)},
       {c, r, c, r, c, c, r, c, r},
       {seed(1), seed(1), seed(2), seed(2), seed(4), seed(8), seed(8), seed(16), seed(16)},
       0},
      {"the last level cannot be drawn",
       {unique, unique, unique, unique, repeats, repeats},
       {kNone, kNone, kNone, kNone},
       {generating(4), complete(4), retry(4), generating(8), complete(8), retry(8), generating(16), complete(16),
        retry(16), generating(32), complete(32), retry(32), generating(64), notice(64)},
       {c, c, c, c, c, r},
       {seed(1), seed(2), seed(4), seed(8), seed(16), seed(16)},
       0},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    ScriptedServices services;
    services.draws = t.draws;
    services.searches = t.searches;
    const auto [payload, counter] = step(services, 2);
    // Empty deques show that every scripted outcome was used; extra draws would pass as unique,
    // which the cells and seeds checks catch instead.
    EXPECT_TRUE(services.searches.empty()) << "every scripted search ran";
    EXPECT_TRUE(services.draws.empty()) << "every scripted draw was made";
    EXPECT_EQ(services.cells, t.cells);
    EXPECT_EQ(services.seeds, t.seeds);
    // Level -1: no level drew a set at all, so the step ends the loop as convergence does, with no
    // error text and the counter left at 2.
    if (t.level == -1) {
      EXPECT_EQ(services.lines, t.ladder_lines);
      EXPECT_TRUE(payload.ego_converged);
      EXPECT_FALSE(payload.x_infill);
      EXPECT_FALSE(payload.error_message);
      EXPECT_EQ(counter, 2);
      continue;
    }
    // Level 0: some search found nothing before the ladder ran out, so the step returns the
    // exhausted error text and keeps the counter.
    if (t.level == 0) {
      EXPECT_EQ(services.lines, t.ladder_lines);
      EXPECT_EQ(payload.error_message, exhausted);
      EXPECT_FALSE(payload.x_infill);
      EXPECT_EQ(counter, 2);
      continue;
    }
    // Checked; above level 1 never low however small its EI, and at level 1
    // not low here because its EI is above ego_tol.
    std::vector<std::string> lines = t.ladder_lines;
    // A case found at level 1 scripted EI 0.5, and every other found case scripted 1e-9.
    const double ei = t.level == 1 ? 0.5 : 1e-9;
    lines.push_back(fmt::format("EI convergence check at {}*n_multi_start: maximum EI={:.6e}, objective "
                                "scale=1.000000e+00, relative EI={:.6e}, ego_tol=1.000000e-03",
                                t.level, ei, ei));
    // Every found case enters with counter 2 and is not low, so the interruption line always
    // follows the check line.
    lines.push_back("Low-EI sequence interrupted; resetting the consecutive counter to zero.");
    lines.push_back(fmt::format("Retained multistart point 01/04 (SLSQP result) across the cumulative acquisition "
                                "search: EI={:.6e}.",
                                ei));
    EXPECT_EQ(services.lines, lines);
    EXPECT_FALSE(payload.error_message);
    EXPECT_TRUE(payload.x_infill);
    EXPECT_EQ(counter, 0);
  }
}

// A first-level set at random positions within its cells counts as the first
// level, so its design may be confirmed low; a confirmation set that cannot
// be drawn at the centres is drawn so too. The notice comes with the first
// such set of a run only: not for the confirmation set after it, not in the
// run's later steps, and again in the next run.
TEST(AcquisitionStep, RandomCellPositionsCanBeConfirmedLowAndAreAnnouncedOncePerRun) {
  const AcquisitionSettings settings{7, 4, 1e-3, 3, 2};  // seed 7, n_multi_start 4
  auto one_step = [&](AcquisitionNotices& notices, long long iteration,
                      long long& counter) -> std::vector<std::string> {
    ScriptedServices services;
    // The base set fails at the centres and is drawn at random positions, then the confirmation
    // set does the same: four draws under two seeds.
    services.draws = {Draw::repeats, Draw::unique, Draw::repeats, Draw::unique};
    // The confirmation's 1e-5 is below the base's 1e-4, so the base is kept and the payload is
    // (1e-4, 1.0).
    services.searches = {slsqp(1e-4), slsqp(1e-5, "confirmation")};
    const InfillPayload payload = acquisition_step(services, settings, iteration, counter, notices);
    EXPECT_TRUE(services.draws.empty());
    EXPECT_TRUE(services.searches.empty());
    EXPECT_TRUE(payload.x_infill && *payload.x_infill == Eigen::Vector2d(1e-4, 1.0));
    constexpr CellPosition centre = CellPosition::centre, random = CellPosition::random;
    EXPECT_EQ(services.cells, (std::vector<CellPosition>{centre, random, centre, random}));
    // For iteration 1 these are 11008 and 51007.
    const long long base_seed = 7 + 1000 + iteration + 10000, confirmation_seed = 7 + 50000 + 1000 * iteration;
    EXPECT_EQ(services.seeds, (std::vector<long long>{base_seed, base_seed, confirmation_seed, confirmation_seed}));
    // The confirmation's random-position draw excludes the base set, which the scripted sampler
    // built from rows holding the base seed.
    EXPECT_EQ(services.excluded[3], Eigen::MatrixXd::Constant(4, 2, static_cast<double>(base_seed)));
    return services.lines;
  };
  const std::vector<std::string> tail{
      "EI start-point generation complete: 4 points; cumulative iteration time=0.250 s",
      "EI convergence check at 1*n_multi_start: maximum EI=1.000000e-04, objective scale=1.000000e+00, relative "
      "EI=1.000000e-04, ego_tol=1.000000e-03",
      "Relative EI is below ego_tol; adding 8 fresh starts for an additional 2*n_multi_start confirmation search.",
      "Generating 8 fresh conditional-transform EI confirmation starts...",
      "EI confirmation start-point generation complete: 8 fresh points; cumulative iteration time=0.250 s",
      "EI convergence confirmation after the additional 2*n_multi_start search: maximum EI=1.000000e-04, objective "
      "scale=1.000000e+00, relative EI=1.000000e-04, ego_tol=1.000000e-03",
  };
  // The notice sits right after the first generating line and before the level-1 completion line.
  auto expected = [&](bool with_notice, const std::string& last) {
    std::vector<std::string> lines{"Generating 4 conditional-transform EI start points..."};
    if (with_notice) lines.push_back(random_positions_notice("4 EI start points"));
    lines.insert(lines.end(), tail.begin(), tail.end());
    lines.push_back(last);
    lines.push_back("Retained multistart point 01/04 (SLSQP result) across the cumulative acquisition search: "
                    "EI=1.000000e-04.");
    return lines;
  };
  // Two steps share one AcquisitionNotices as one run: the first prints the notice and sets the
  // flag, and the second prints none though it again draws at random positions.
  AcquisitionNotices run;
  long long counter = 0;
  EXPECT_EQ(one_step(run, 1, counter), expected(true, "Confirmed low-EI iteration 1/3."));
  EXPECT_TRUE(run.random_cell_positions);
  EXPECT_EQ(one_step(run, 2, counter), expected(false, "Confirmed low-EI iteration 2/3."));
  EXPECT_EQ(counter, 2);

  // A fresh AcquisitionNotices starts a new run, so the notice is printed again.
  AcquisitionNotices next_run;
  long long next_counter = 0;
  EXPECT_EQ(one_step(next_run, 1, next_counter), expected(true, "Confirmed low-EI iteration 1/3."));
}

TEST(AcquisitionStep, OtherErrorsAreNotRetriedAndPrintNothing) {
  ScriptedServices services;
  // Training throws before any line is printed, so the payload carries the text and the counter
  // stays at 2.
  services.on_train = [] { throw RuntimeError("At least two successful analyses are required."); };
  const auto [payload, counter] = step(services, 2);
  EXPECT_EQ(payload.error_message, "At least two successful analyses are required.");
  EXPECT_TRUE(services.lines.empty());
  EXPECT_EQ(counter, 2);

  ScriptedServices search_fails;
  // std::logic_error is not an InfillSelectionError, so the ladder does not move up and only one
  // draw is made.
  search_fails.searches = {};  // a logic error inside the search
  EXPECT_EQ(step(search_fails, 0).payload.error_message, "unscripted search");
  EXPECT_EQ(search_fails.seeds.size(), 1u);

  ScriptedServices sampler_fails;
  // A RuntimeError from the sampler is not a SampleUniquenessError: no retry at random positions,
  // no next level, and only the generating line is printed.
  sampler_fails.draws = {Draw::fails};
  EXPECT_EQ(step(sampler_fails, 0).payload.error_message,
            "Conditional LHS completion LP failed for sample 1: 'infeasible'.");
  EXPECT_EQ(sampler_fails.lines, (std::vector<std::string>{"Generating 4 conditional-transform EI start points..."}));

  ScriptedServices confirmation_sampler_fails;
  // A low base at level 1 leads into the confirmation draw, where a sampler error likewise ends
  // the step instead of counting as found nothing.
  confirmation_sampler_fails.searches = {slsqp(1e-4)};
  confirmation_sampler_fails.draws = {Draw::unique, Draw::fails};
  EXPECT_EQ(step(confirmation_sampler_fails, 1).payload.error_message,
            "Conditional LHS completion LP failed for sample 1: 'infeasible'.");
}

TEST(AcquisitionStep, StopRequestLeavesTheStep) {
  ScriptedServices services;
  // acquisition_step rethrows a HostInterrupt instead of turning it into payload text.
  services.on_train = [] { throw HostInterrupt("KeyboardInterrupt", nullptr); };
  EXPECT_THROW(step(services, 0), HostInterrupt);
}

// The confirmation path: base EI at or below ego_tol from level 1.
struct ConfirmationCase {
  std::string name;
  Outcome base;
  Outcome confirmation;
  long long counter_before;
  long long counter_after;
  std::string retained_label;  ///< empty: converged
  std::string last_confirmation_line;
  // The draws after the base draw; two repeats mean the confirmation set could be drawn at neither
  // placement.
  std::deque<Draw> confirmation_draws = {Draw::unique};
};

TEST(AcquisitionStep, ConfirmationTable) {
  const std::string base_label = "multistart point 01/04 (SLSQP result)";
  // Every base comes from level 1 with EI at most ego_tol, so each case reaches the confirmation.
  // Only a strictly larger SLSQP EI replaces the base, so an equal 1e-3 keeps it and is still low.
  // A replacing 0.5 is returned though above ego_tol and ends the sequence. A fallback is not
  // retained and makes the iteration not low despite the base's EI.
  const std::vector<ConfirmationCase> cases{
      {"equal EI keeps the base and is low", slsqp(1e-3), slsqp(1e-3, "confirmation"), 0, 1, base_label,
       "EI convergence confirmation after the additional 2*n_multi_start search: maximum EI=1.000000e-03, "
       "objective scale=1.000000e+00, relative EI=1.000000e-03, ego_tol=1.000000e-03"},
      {"larger low EI replaces the base", slsqp(1e-4), slsqp(5e-4, "confirmation"), 1, 2, "confirmation",
       "EI convergence confirmation after the additional 2*n_multi_start search: maximum EI=5.000000e-04, "
       "objective scale=1.000000e+00, relative EI=5.000000e-04, ego_tol=1.000000e-03"},
      {"larger EI above ego_tol ends the sequence", slsqp(1e-4), slsqp(0.5, "confirmation"), 2, 0, "confirmation",
       "EI convergence confirmation after the additional 2*n_multi_start search: maximum EI=5.000000e-01, "
       "objective scale=1.000000e+00, relative EI=5.000000e-01, ego_tol=1.000000e-03"},
      {"a fallback confirmation is never retained", slsqp(1e-4), fallback(0.9), 1, 0, base_label,
       "EI convergence confirmation after the additional 2*n_multi_start search: maximum EI=1.000000e-04, "
       "objective scale=1.000000e+00, relative EI=1.000000e-04, ego_tol=1.000000e-03"},
      {"a failed confirmation resets the counter", slsqp(1e-4), kNone, 1, 0, base_label,
       "EI confirmation found no acceptable infill; the low-EI counter will be reset."},
      {"a confirmation set that cannot be drawn at either placement runs no search and resets the counter",
       slsqp(1e-4), slsqp(1e-5, "offered, never to be drawn"), 2, 0, base_label,
       "Unable to draw 8 fresh EI confirmation starts free of known designs; no confirmation search ran, and the "
       "low-EI counter will be reset.",
       {Draw::repeats, Draw::repeats}},
      {"the third confirmed iteration converges", slsqp(1e-4), slsqp(1e-5), 2, 3, "",
       "EI convergence confirmation after the additional 2*n_multi_start search: maximum EI=1.000000e-04, "
       "objective scale=1.000000e+00, relative EI=1.000000e-04, ego_tol=1.000000e-03"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServices services;
    services.searches = {c.base, c.confirmation};
    services.draws = {Draw::unique};
    services.draws.insert(services.draws.end(), c.confirmation_draws.begin(), c.confirmation_draws.end());
    // At iteration 3 the confirmation seed is 7 + 50000 + 3000 = 53007 and the base seed is 7 +
    // 1000 + 3 + 10000 = 11010.
    const auto [payload, counter] = step(services, c.counter_before, 1e-3, 3);
    EXPECT_EQ(counter, c.counter_after);
    // When the last confirmation draw failed, no confirmation search ran, so its scripted outcome
    // stays queued.
    const bool drawn = c.confirmation_draws.back() == Draw::unique;
    EXPECT_EQ(services.searches.size(), drawn ? 0u : 1u);
    ASSERT_EQ(services.seeds.size(), 1 + c.confirmation_draws.size());
    for (std::size_t draw = 1; draw < services.seeds.size(); ++draw) {
      EXPECT_EQ(services.seeds[draw], 7 + 50000 + 1000 * 3);
      ASSERT_TRUE(services.excluded[draw]);
      EXPECT_EQ(*services.excluded[draw], Eigen::MatrixXd::Constant(4, 2, 7 + 1000 + 3 + 10000));  // the base set
    }
    EXPECT_TRUE(has_line_starting(services.lines, "Relative EI is below ego_tol; adding 8 fresh starts for an "
                                                  "additional 2*n_multi_start confirmation search."));
    EXPECT_EQ(has_line_starting(services.lines, "EI confirmation start-point generation complete: 8 fresh points"),
              drawn);
    EXPECT_TRUE(has_line_starting(services.lines, c.last_confirmation_line));
    // Said only after a confirmation search has run.
    if (!drawn) {
      EXPECT_FALSE(has_line_starting(services.lines, "EI confirmation found no acceptable infill"));
    }
    // A rising counter prints the confirmed line; every case whose counter drops starts from a
    // nonzero value, so it prints the interruption line.
    const std::string counter_line = c.counter_after > c.counter_before
                                         ? "Confirmed low-EI iteration " + std::to_string(c.counter_after) + "/3."
                                         : "Low-EI sequence interrupted";
    EXPECT_TRUE(has_line_starting(services.lines, counter_line));
    // Reaching the limit of 3 converges: no design is returned and the converged line comes last.
    if (c.retained_label.empty()) {
      EXPECT_TRUE(payload.ego_converged);
      EXPECT_FALSE(payload.x_infill);
      EXPECT_EQ(services.lines.back(),
                "EGO converged after 3 consecutive confirmed low-EI iterations; skipping the next CFD evaluation. "
                "Total terminal-iteration time=0.250 s.");
    } else {
      EXPECT_FALSE(payload.ego_converged);
      ASSERT_TRUE(payload.x_infill);
      EXPECT_EQ(services.lines.back().rfind("Retained " + c.retained_label + " across", 0), 0u)
          << services.lines.back();
    }
  }
}

// When the first low-EI test fails: no confirmation, the check line only when
// some sample is feasible.
TEST(AcquisitionStep, NoConfirmationTable) {
  struct Case {
    std::string name;
    Outcome base;
    double ego_tol;
    bool feasible_sample;
    bool check_line;
  };
  // Each case fails the first low-EI test for a different reason, so no confirmation draw is made
  // and a single seed is recorded.
  const std::vector<Case> cases{
      {"ego_tol 0 switches the rule off", slsqp(0.0), 0.0, true, true},
      {"a fallback base is never low", fallback(1e-9), 1e-3, true, true},
      {"just above ego_tol", slsqp(1.0000001e-3), 1e-3, true, true},
      {"no feasible sample: no relative EI", slsqp(1e-9), 1e-3, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServices services;
    services.searches = {c.base};
    services.feasible_sample = c.feasible_sample;
    const auto [payload, counter] = step(services, 0, c.ego_tol);
    EXPECT_EQ(services.seeds.size(), 1u);
    EXPECT_EQ(has_line_starting(services.lines, "EI convergence check at 1*n_multi_start"), c.check_line);
    EXPECT_FALSE(has_line_starting(services.lines, "Low-EI sequence interrupted"));  // counter was 0
    EXPECT_EQ(services.lines.back().rfind("Retained ", 0), 0u);
    EXPECT_TRUE(payload.x_infill);
    EXPECT_EQ(counter, 0);
  }
}

// A design that only a retried, larger start set found never counts toward
// the low-EI stop, however small its EI: no confirmation search, and the
// sequence breaks.
TEST(AcquisitionStep, DesignFromARetryLevelIsNeverLow) {
  // Each level is preceded by log2(level) failed searches: level 8 takes three kNone entries
  // before its hit.
  for (const long long level : {2, 8, 16}) {
    SCOPED_TRACE("level " + std::to_string(level));
    ScriptedServices services;
    for (long long failed = 1; failed < level; failed *= 2) services.searches.push_back(kNone);
    services.searches.push_back(slsqp(1e-12));
    services.searches.push_back(slsqp(1e-12, "confirmation"));  // offered, never to be drawn
    const auto [payload, counter] = step(services, 2);
    EXPECT_TRUE(has_line_starting(services.lines, "EI convergence check at " + std::to_string(level) +
                                                      "*n_multi_start: maximum EI=1.000000e-12"));
    EXPECT_FALSE(has_line_starting(services.lines, "Relative EI is below ego_tol"));
    // The confirmation outcome stays queued because a design from a multiplier above 1 is not
    // reliable, so confirm never runs.
    EXPECT_EQ(services.searches.size(), 1u);
    EXPECT_TRUE(has_line_starting(services.lines, "Low-EI sequence interrupted"));
    EXPECT_FALSE(payload.ego_converged);
    ASSERT_TRUE(payload.x_infill);
    EXPECT_EQ(*payload.x_infill, Eigen::Vector2d(1e-12, 1.0));
    EXPECT_EQ(counter, 0);
  }
}

TEST(InfillPayload, RoundTripsThroughBytes) {
  // One payload per shape the broadcast can carry: a design, a converged stop, and an error text
  // with quotes and a newline.
  for (const InfillPayload& payload : {InfillPayload{Eigen::Vector3d(1, -0.0, 1e-300), std::nullopt, false},
                                       InfillPayload{std::nullopt, std::nullopt, true},
                                       InfillPayload{std::nullopt, std::string("no \"infill\"\n"), false}}) {
    PayloadWriter out;
    encode(out, payload);
    PayloadReader in(out.bytes());
    InfillPayload back;
    decode(in, back);
    EXPECT_EQ(back.x_infill.has_value(), payload.x_infill.has_value());
    if (payload.x_infill) {
      // 24 bytes are the three doubles; comparing bytes also checks that the sign of -0.0
      // survives, which a comparison by value would not.
      EXPECT_EQ(std::memcmp(back.x_infill->data(), payload.x_infill->data(), 24), 0);
    }
    EXPECT_EQ(back.error_message, payload.error_message);
    EXPECT_EQ(back.ego_converged, payload.ego_converged);
  }
}

}  // namespace
}  // namespace tarnwick::ego
