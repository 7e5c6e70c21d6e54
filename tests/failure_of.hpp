// The failure that an action raises, for tests that check kinds and messages.
#pragma once

#include <functional>
#include <optional>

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

}  // namespace turtles::testing
