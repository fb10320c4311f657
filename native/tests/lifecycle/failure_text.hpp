#pragma once
// An outcome as the text it fails with, or nothing when it succeeded, so a
// test can compare the whole answer in one expectation.

#include <optional>
#include <string>

#include "framework/outcome.hpp"

namespace snipdock::testing {

template <class T>
std::optional<std::string> failure_text(const framework::Outcome<T>& outcome) {
    if (outcome.ok()) return std::nullopt;
    return outcome.error();
}

}  // namespace snipdock::testing
