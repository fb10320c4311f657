#include <gtest/gtest.h>

#include "framework/application.hpp"

using snipdock::framework::StateRegistry;

namespace {
struct Interval {
    int ms;
};
struct Language {
    std::string code;
};
}  // namespace

// Commands and threads hold the first value they looked up; a later
// registration of the same type must not leave them holding a stale copy.
TEST(StateRegistry, RegisteringATypeAgainKeepsTheFirstValue) {
    StateRegistry registry;
    registry.manage(std::make_shared<Interval>(Interval{2000}));
    auto first = registry.get<Interval>();
    registry.manage(std::make_shared<Interval>(Interval{500}));
    EXPECT_EQ(registry.get<Interval>(), first);
    EXPECT_EQ(registry.get<Interval>()->ms, 2000);
}

TEST(StateRegistry, TypesAreKeptApartAndMissingOnesAreReported) {
    StateRegistry registry;
    EXPECT_EQ(registry.try_get<Interval>(), nullptr);
    EXPECT_THROW(registry.get<Interval>(), std::logic_error);
    registry.manage(std::make_shared<Language>(Language{"es"}));
    EXPECT_EQ(registry.try_get<Interval>(), nullptr);
    EXPECT_EQ(registry.get<Language>()->code, "es");
}
