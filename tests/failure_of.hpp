// The failure that an action raises, for tests that check kinds and messages.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "runtime/failure.hpp"

namespace turtles::testing {

// Runs `action`; the failure it raised, or nothing when it returned.
inline std::optional<Failure> failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure;
  }
  return std::nullopt;
}

// Success when `failure` is one of `kind`, and with `message` when one is given; the result
// names what it got otherwise, so that EXPECT_TRUE(...) << context reports the difference at the
// caller's line.
inline ::testing::AssertionResult isFailure(const std::optional<Failure>& failure, FailureKind kind,
                                            const std::optional<std::string>& message = {}) {
  if (!failure) return ::testing::AssertionFailure() << "no failure raised";
  const bool same_kind = failure->kind() == kind;
  const bool same_message = !message || failure->message() == *message;
  if (same_kind && same_message) return ::testing::AssertionSuccess();
  ::testing::AssertionResult result = ::testing::AssertionFailure();
  result << "raised [" << failureKindName(failure->kind()) << "] \"" << failure->message()
         << "\", wanted [" << failureKindName(kind) << "]";
  if (message) result << " \"" << *message << "\"";
  return result;
}

// The same for the failure that `action` raises.
inline ::testing::AssertionResult failsWith(const std::function<void()>& action, FailureKind kind,
                                            const std::optional<std::string>& message = {}) {
  return isFailure(failureOf(action), kind, message);
}

}  // namespace turtles::testing
