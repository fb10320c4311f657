/*
 * Checks the decision whether a WebDriver started the application, first as a pure function of the
 * inspector address and the parent's path, then for the running test process with its real
 * environment and parent.
 */
#include "framework/webdriver_launch.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace snipdock::framework {
namespace {

TEST(WebDriverLaunch, NeedsBothTheInspectorAddressAndTheDriverAsParent) {
    struct Case {
        const char* name;
        std::optional<std::string> server;
        std::optional<std::filesystem::path> parent;
        bool driven;
    };
    // The parent is matched by its whole file name in any directory:
    // /opt/webkit/bin/WebKitWebDriver counts, NotWebKitWebDriver does not. An empty address counts
    // as none.
    const Case cases[] = {
        {"the driver's own launch", "127.0.0.1:46115", "/usr/bin/WebKitWebDriver", true},
        {"a driver installed elsewhere", "127.0.0.1:1", "/opt/webkit/bin/WebKitWebDriver", true},
        // A link opened by a program the driven app started: the variable is inherited.
        {"the variable inherited through xdg-open", "127.0.0.1:46115", "/usr/bin/dash", false},
        {"a launch by the desktop", std::nullopt, "/usr/lib/systemd/systemd", false},
        {"the driver's parent without the variable", std::nullopt, "/usr/bin/WebKitWebDriver", false},
        {"an empty variable", "", "/usr/bin/WebKitWebDriver", false},
        {"an unreadable parent", "127.0.0.1:46115", std::nullopt, false},
        {"a program whose name only ends like the driver's", "127.0.0.1:46115", "/usr/bin/NotWebKitWebDriver", false},
    };
    for (const auto& c : cases) EXPECT_EQ(launched_by_webdriver(c.server, c.parent), c.driven) << c.name;
}

TEST(WebDriverLaunch, ThisTestIsNoDriverLaunchEvenWithTheVariableSet) {
    ASSERT_EQ(setenv(kInspectorServerVariable, "127.0.0.1:46115", 1), 0);
    const bool driven = this_process_launched_by_webdriver();
    // The answer is taken first and the variable removed before the check, so later tests in this
    // process do not see it.
    unsetenv(kInspectorServerVariable);
    EXPECT_FALSE(driven);
}

}  // namespace
}  // namespace snipdock::framework
