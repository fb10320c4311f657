#pragma once
// A clock that moves only when told to, so capture timing rules run exactly.

#include <chrono>

namespace snipdock::testing {

struct SimClock {
    using Clock = std::chrono::steady_clock;
    Clock::time_point t = Clock::time_point{} + std::chrono::hours(1);

    Clock::time_point now() const { return t; }
    void advance(Clock::duration d) { t += d; }
};

}  // namespace snipdock::testing
