#include "framework/engine_settings.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/files.hpp"

namespace snipdock::framework {
namespace {

using snipdock::testing::ScopedEnv;

bool has(const std::vector<std::string>& environment, const std::string& entry) {
    return std::find(environment.begin(), environment.end(), entry) != environment.end();
}
bool names(const std::vector<std::string>& environment, const std::string& name) {
    return std::any_of(environment.begin(), environment.end(), [&](const std::string& e) { return e.starts_with(name + "="); });
}

// One process, one call: the switches are set once, as main() sets them.
TEST(EngineSwitches, SetForTheEngineOnceAndKeptFromTheProgramsWeStart) {
    ScopedEnv user_choice{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0"};
    ScopedEnv unset{"WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", std::nullopt};
    ScopedEnv unrelated{"SNIPDOCK_TEST_UNRELATED", "kept"};
    ASSERT_TRUE(added_engine_switches().empty());
    set_engine_switches();
    // The engine and its web processes find both in the environment.
    EXPECT_STREQ(g_getenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR"), "1");
    EXPECT_STREQ(g_getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "0") << "a switch the user set is left alone";
    EXPECT_EQ(added_engine_switches(), std::vector<std::string>{"WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR"});
    // A program we start gets what the user gave us, and nothing we added.
    const auto environment = environment_for_programs();
    EXPECT_FALSE(names(environment, "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR"));
    EXPECT_TRUE(has(environment, "WEBKIT_SKIA_ENABLE_CPU_RENDERING=0"));
    EXPECT_TRUE(has(environment, "SNIPDOCK_TEST_UNRELATED=kept"));
}

}  // namespace
}  // namespace snipdock::framework
