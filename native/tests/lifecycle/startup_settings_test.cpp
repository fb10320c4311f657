#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "src/settings.hpp"
#include "src/tray.hpp"
#include "tests/support/files.hpp"

using snipdock::settings::parse_startup_settings;
using snipdock::settings::StartupSettings;

namespace {
std::string store_with(const std::string& settings_store_member) {
    return "{\"settings-store\": " + settings_store_member + ", \"prompts-store-v4\": \"{}\"}";
}
}  // namespace

TEST(StartupSettings, ReadsOnlyCorrectlyTypedMembersOfTheNestedSettingsText) {
    struct Case {
        const char* name;
        std::string file;
        std::optional<bool> stay_on_top;
        std::optional<std::string> language;
    };
    const Case cases[] = {
        {"both members", store_with(R"("{\"state\":{\"stayOnTop\":false,\"language\":\"pt\"},\"version\":0}")"), false,
         "pt"},
        {"stayOnTop as a string", store_with(R"("{\"state\":{\"stayOnTop\":\"false\"}}")"), std::nullopt,
         std::nullopt},
        {"language kept as read", store_with(R"("{\"state\":{\"language\":\"PT-br\"}}")"), std::nullopt, "PT-br"},
        {"language as a number", store_with(R"("{\"state\":{\"language\":7,\"stayOnTop\":true}}")"), true,
         std::nullopt},
        {"settings-store is an object, not a text", store_with(R"({"state":{"stayOnTop":false}})"), std::nullopt,
         std::nullopt},
        {"settings text is not JSON", store_with(R"("{state")"), std::nullopt, std::nullopt},
        {"no state member", store_with(R"("{\"version\":0}")"), std::nullopt, std::nullopt},
        {"development key only", R"({"dev-settings-store": "{\"state\":{\"stayOnTop\":false}}"})", std::nullopt,
         std::nullopt},
        {"file is not JSON", "not json at all", std::nullopt, std::nullopt},
        {"file is a JSON array", "[1,2]", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartupSettings got = parse_startup_settings(c.file);
        EXPECT_EQ(got.stay_on_top, c.stay_on_top);
        EXPECT_EQ(got.language, c.language);
    }
}

TEST(StartupSettings, StoreFileRestoresStayOnTopAndTrayLanguage) {
    namespace fs = std::filesystem;
    snipdock::testing::TempDir tmp;
    fs::path file = tmp.path() / "app-store.json";

    // The settings a fresh application starts with; a missing file leaves them.
    snipdock::settings::StayOnTop stay_on_top;
    snipdock::tray::TrayLanguage language;
    snipdock::settings::load_settings_from_store_file(file, stay_on_top, language);
    EXPECT_TRUE(stay_on_top.get());
    EXPECT_EQ(language.get(), snipdock::tray::AppLanguage::En);

    std::ofstream(file) << store_with(R"("{\"state\":{\"stayOnTop\":false,\"language\":\"es\"},\"version\":0}")");
    snipdock::settings::load_settings_from_store_file(file, stay_on_top, language);
    EXPECT_FALSE(stay_on_top.get());
    EXPECT_EQ(language.get(), snipdock::tray::AppLanguage::Es);
}
