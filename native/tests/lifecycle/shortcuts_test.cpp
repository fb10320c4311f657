#include <gtest/gtest.h>

#include "src/shortcuts.hpp"

namespace sc = snipdock::shortcuts;
using snipdock::framework::Failure;
using snipdock::framework::Outcome;

namespace {
// A shortcut service and gate of the test's own, as the application manages them.
class Shortcuts : public ::testing::Test {
protected:
    sc::ShortcutService service;
    snipdock::app_lifecycle::NativeSetupGate gate;
};
}  // namespace

TEST_F(Shortcuts, RefusedShortcutCostsOnlyItselfAndTheReplyKeepsItsKeyOrder) {
    std::vector<std::string> asked;
    service.register_accelerator = [&](const std::string& accelerator) -> Outcome<void> {
        asked.push_back(accelerator);
        if (accelerator == "alt+s") return Failure{"already grabbed by another client"};
        return snipdock::framework::success();
    };
    auto result = sc::register_global_shortcuts(&service, gate);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(sc::to_json(result.value()).dump(),
              R"({"showHide":{"shortcut":"alt+v","registered":true},"captureSelection":{"shortcut":"alt+s","registered":false}})");
    EXPECT_EQ(asked, (std::vector<std::string>{"alt+v", "alt+s"}));
}

TEST_F(Shortcuts, WithoutAServiceBothShowAsUnregistered) {
    const sc::ShortcutService* candidates[] = {nullptr, &service};
    for (const sc::ShortcutService* candidate : candidates) {
        SCOPED_TRACE(candidate ? "service without a registration function" : "no service");
        auto result = sc::register_global_shortcuts(candidate, gate);
        ASSERT_TRUE(result.ok());
        EXPECT_FALSE(result.value().show_hide.registered);
        EXPECT_FALSE(result.value().capture_selection.registered);
    }
}

TEST_F(Shortcuts, ClosedGateRefusesWithoutAskingTheService) {
    bool asked = false;
    service.register_accelerator = [&](const std::string&) -> Outcome<void> {
        asked = true;
        return snipdock::framework::success();
    };
    gate.close();
    auto result = sc::register_global_shortcuts(&service, gate);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Native setup is closed during application shutdown");
    EXPECT_FALSE(asked);
    // The bindings need neither the gate nor the service.
    EXPECT_EQ(sc::global_shortcut_bindings().dump(), R"({"open":"alt+v","captureSelection":"alt+s"})");
}
