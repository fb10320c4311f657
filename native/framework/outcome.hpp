#pragma once
// The result of a native operation that either yields a value or fails with a
// text a person can read: the text a page's call rejects with, or a log line.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "framework/ipc.hpp"

namespace snipdock::framework {

// The failing side, so a function returning Outcome<T> can `return Failure{...}`
// whatever T is (also when T is itself a string).
struct Failure {
    std::string message;
};

template <class T>
class [[nodiscard]] Outcome {
public:
    Outcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Outcome(Failure failure) : state_(std::in_place_index<1>, std::move(failure.message)) {}

    bool ok() const { return state_.index() == 0; }
    // Only when ok(); std::bad_variant_access otherwise.
    const T& value() const& { return std::get<0>(state_); }
    T& value() & { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    // Only when !ok().
    const std::string& error() const { return std::get<1>(state_); }

private:
    std::variant<T, std::string> state_;
};

template <>
class [[nodiscard]] Outcome<void> {
public:
    Outcome() = default;  // success
    Outcome(Failure failure) : error_(std::move(failure.message)) {}

    bool ok() const { return !error_.has_value(); }
    const std::string& error() const { return *error_; }

private:
    std::optional<std::string> error_;
};

inline Outcome<void> success() { return {}; }

// Answers `responder` from `outcome`: the value as JSON (null for Outcome<void>),
// or the failure's text as the rejection.
template <class T>
void answer(const Responder& responder, Outcome<T> outcome) {
    if (!outcome.ok()) return responder.reject(outcome.error());
    if constexpr (std::is_void_v<T>) responder.resolve_null();
    else responder.resolve(std::move(outcome).value());
}

}  // namespace snipdock::framework
