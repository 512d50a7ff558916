#pragma once
// The case prefixes under which OpenMDAO's recorders name the analyses.
//
// OpenMDAO names a recorded case "<prefix>_rank0:<iteration coordinate>",
// e.g. "sample_3_doe_rank0:root._solve_nonlinear|3". The prefix says which
// analysis the case belongs to: the history record that analysis makes
// (its sample_id and source), or the final verification, which makes none.
// The iteration counts that follow are never reset during a run, so that
// names stay distinct where prefixes repeat.

#include <cstddef>
#include <string>

namespace tarnwick::ego {

// The prefix of the analysis recorded as sample_id from source:
// "sample_<sample_id>_<source>".
std::string sample_case_prefix(std::size_t sample_id, const std::string& source);

// The prefix of the final verification of x_opt.
inline constexpr const char* kVerificationCasePrefix = "final_verification";

}  // namespace tarnwick::ego
