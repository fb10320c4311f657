#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "src/tray.hpp"

namespace tray = snipdock::tray;
using tray::AppLanguage;

namespace {
struct FakeItem : tray::MenuItem {
    std::vector<std::string> texts;
    std::optional<std::string> failure;
    std::optional<std::string> set_text(const std::string& text) override {
        if (failure) return failure;
        texts.push_back(text);
        return std::nullopt;
    }
};

class TrayLanguage : public ::testing::Test {
protected:
    void SetUp() override {
        tray::set_current_language(AppLanguage::En);
        state.show_hide = show_hide;
        state.quit = quit;
    }
    void TearDown() override { tray::set_current_language(AppLanguage::En); }

    std::shared_ptr<FakeItem> show_hide = std::make_shared<FakeItem>();
    std::shared_ptr<FakeItem> quit = std::make_shared<FakeItem>();
    tray::TrayMenuState state;
};
}  // namespace

TEST_F(TrayLanguage, OnlyExactLowerCaseCodesSelectSpanishOrPortuguese) {
    const std::pair<const char*, AppLanguage> cases[] = {
        {"es", AppLanguage::Es}, {"pt", AppLanguage::Pt}, {"en", AppLanguage::En}, {"ES", AppLanguage::En},
        {"pt-BR", AppLanguage::En}, {"", AppLanguage::En}, {"es ", AppLanguage::En}, {"fr", AppLanguage::En},
    };
    for (const auto& [code, want] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(tray::language_from_code(code), want);
    }
}

TEST_F(TrayLanguage, RelabelsBothItemsAndSkipsAnUnchangedLanguage) {
    EXPECT_EQ(tray::update_tray_language(&state, "es"), std::nullopt);
    EXPECT_EQ(tray::update_tray_language(&state, "es"), std::nullopt);  // no change, nothing relabelled
    EXPECT_EQ(tray::update_tray_language(&state, "pt"), std::nullopt);
    EXPECT_EQ(show_hide->texts, (std::vector<std::string>{"Mostrar/Ocultar", "Mostrar/Ocultar"}));
    EXPECT_EQ(quit->texts, (std::vector<std::string>{"Salir", "Sair"}));
    EXPECT_EQ(tray::get_current_language(), AppLanguage::Pt);

    EXPECT_EQ(tray::update_tray_language(&state, "PT"), std::nullopt);  // capitals mean English
    EXPECT_EQ(quit->texts.back(), "Quit");
    EXPECT_EQ(show_hide->texts.back(), "Show/Hide");
}

TEST_F(TrayLanguage, FailedRelabelKeepsTheLanguageSoTheSameCodeIsRetried) {
    show_hide->failure = "menu is gone";
    EXPECT_EQ(tray::update_tray_language(&state, "es"),
              std::optional<std::string>("Failed to update show/hide tray label: menu is gone"));
    EXPECT_TRUE(quit->texts.empty());  // not attempted after the first failure
    EXPECT_EQ(tray::get_current_language(), AppLanguage::En);

    show_hide->failure.reset();
    quit->failure = "menu is gone";
    EXPECT_EQ(tray::update_tray_language(&state, "es"),
              std::optional<std::string>("Failed to update quit tray label: menu is gone"));
    EXPECT_EQ(tray::get_current_language(), AppLanguage::En);

    quit->failure.reset();
    EXPECT_EQ(tray::update_tray_language(&state, "es"), std::nullopt);
    EXPECT_EQ(tray::get_current_language(), AppLanguage::Es);
}

TEST_F(TrayLanguage, WithoutTrayItemsOnlyTheLanguageChanges) {
    tray::TrayMenuState no_items;
    EXPECT_EQ(tray::update_tray_language(&no_items, "pt"), std::nullopt);
    EXPECT_EQ(tray::get_current_language(), AppLanguage::Pt);
}
