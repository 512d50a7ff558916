#pragma once
// expect_error<ValueError>([&] { ... }, "message"): the call raises exactly
// that kind of error with exactly that text.

#include <gtest/gtest.h>

#include <string>

#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego::testing {

template <class Kind, class Call>
void expect_error(Call&& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no error; expected: " << message;
  } catch (const Kind& error) {
    EXPECT_EQ(error_text(error), message);
  } catch (const std::exception& error) {
    ADD_FAILURE() << "another kind of error: " << error.what() << "; expected: " << message;
  }
}

}  // namespace tarnwick::ego::testing
