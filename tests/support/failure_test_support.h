// For unit tests: the failure a call raised, as a value to compare.
#pragma once

#include <optional>
#include <utility>

#include "services/failure.h"

// The failure that call raised, or nothing when it returned.
template <typename Call>
std::optional<FailureSignal> raised_by(Call&& call) {
  try {
    std::forward<Call>(call)();
  } catch (const FailureSignal& failure) {
    return failure;
  }
  return std::nullopt;
}
