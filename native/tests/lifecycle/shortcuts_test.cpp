#include <gtest/gtest.h>

#include "src/shortcuts.hpp"

namespace sc = snipdock::shortcuts;

namespace {
class Shortcuts : public ::testing::Test {
protected:
    void TearDown() override { sc::set_shortcut_service(nullptr); }
};
}  // namespace

TEST_F(Shortcuts, RefusedShortcutCostsOnlyItselfAndTheReplyKeepsItsKeyOrder) {
    std::vector<std::string> asked;
    sc::set_shortcut_service([&](const std::string& accelerator) -> std::optional<std::string> {
        asked.push_back(accelerator);
        if (accelerator == "alt+s") return std::string("already grabbed by another client");
        return std::nullopt;
    });
    snipdock::app_lifecycle::NativeSetupGate gate;
    auto result = sc::register_global_shortcuts(gate);
    ASSERT_TRUE(std::holds_alternative<sc::ShortcutRegistrationStatus>(result));
    EXPECT_EQ(sc::to_json(std::get<sc::ShortcutRegistrationStatus>(result)).dump(),
              R"({"showHide":{"shortcut":"alt+v","registered":true},"captureSelection":{"shortcut":"alt+s","registered":false}})");
    EXPECT_EQ(asked, (std::vector<std::string>{"alt+v", "alt+s"}));
}

TEST_F(Shortcuts, WithoutAServiceBothShowAsUnregistered) {
    snipdock::app_lifecycle::NativeSetupGate gate;
    auto result = sc::register_global_shortcuts(gate);
    ASSERT_TRUE(std::holds_alternative<sc::ShortcutRegistrationStatus>(result));
    auto status = std::get<sc::ShortcutRegistrationStatus>(result);
    EXPECT_FALSE(status.show_hide.registered);
    EXPECT_FALSE(status.capture_selection.registered);
}

TEST_F(Shortcuts, ClosedGateRefusesWithoutAskingTheService) {
    bool asked = false;
    sc::set_shortcut_service([&](const std::string&) -> std::optional<std::string> {
        asked = true;
        return std::nullopt;
    });
    snipdock::app_lifecycle::NativeSetupGate gate;
    gate.close();
    auto result = sc::register_global_shortcuts(gate);
    EXPECT_EQ(std::get<std::string>(result), "Native setup is closed during application shutdown");
    EXPECT_FALSE(asked);
    // The bindings need neither the gate nor the service.
    EXPECT_EQ(sc::global_shortcut_bindings().dump(), R"({"open":"alt+v","captureSelection":"alt+s"})");
}
