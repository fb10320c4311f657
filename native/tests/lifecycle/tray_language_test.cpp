/*
 * Checks how a language code becomes tray labels and a stored language. The fixture shares two
 * fake menu items with the tray state, so a test can read the labels they received or make one
 * refuse. An update maps the code to a language, relabels show/hide and then quit, and stores the
 * language only after both succeed. That order lets a failed update be repeated with the same
 * code, while a repeated code after success changes nothing.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/lifecycle/failure_text.hpp"
#include "src/tray.hpp"
#include "tests/support/log_capture.hpp"

namespace tray = snipdock::tray;
using snipdock::framework::Failure;
using snipdock::framework::Outcome;
using snipdock::testing::failure_text;
using tray::AppLanguage;

namespace {
struct FakeItem : tray::MenuItem {
    std::vector<std::string> texts;
    std::optional<std::string> failure;
    Outcome<void> set_text(const std::string& text) override {
        // A refused label is not recorded, so `texts` holds only those that were accepted.
        if (failure) return Failure{*failure};
        texts.push_back(text);
        return snipdock::framework::success();
    }
};

class TrayLanguage : public ::testing::Test {
protected:
    void SetUp() override {
        state.show_hide = show_hide;
        state.quit = quit;
    }
    // An empty result means success; otherwise it is the error text.
    std::optional<std::string> update(tray::TrayMenuState* menu, const std::string& code) {
        return failure_text(tray::update_tray_language(menu, language, code));
    }

    std::shared_ptr<FakeItem> show_hide = std::make_shared<FakeItem>();
    std::shared_ptr<FakeItem> quit = std::make_shared<FakeItem>();
    tray::TrayMenuState state;
    tray::TrayLanguage language;  // English, as a fresh application starts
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
    snipdock::testing::LogCapture capture;
    capture.register_as("snipdock_lib::tray");
    EXPECT_EQ(update(&state, "es"), std::nullopt);
    EXPECT_EQ(update(&state, "es"), std::nullopt);  // no change, nothing relabelled
    EXPECT_EQ(update(&state, "pt"), std::nullopt);
    // Both languages share the show/hide label, so the two equal entries are one per change; a
    // third would mean that the repeated `es` had relabelled it.
    EXPECT_EQ(show_hide->texts, (std::vector<std::string>{"Mostrar/Ocultar", "Mostrar/Ocultar"}));
    EXPECT_EQ(quit->texts, (std::vector<std::string>{"Salir", "Sair"}));
    EXPECT_EQ(language.get(), AppLanguage::Pt);
    // One line per change of language, none for the repeated code.
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"info [TRAY] Updated tray language to Es\n",
                                                         "info [TRAY] Updated tray language to Pt\n"}));

    EXPECT_EQ(update(&state, "PT"), std::nullopt);  // capitals mean English
    EXPECT_EQ(quit->texts.back(), "Quit");
    EXPECT_EQ(show_hide->texts.back(), "Show/Hide");
}

TEST_F(TrayLanguage, FailedRelabelKeepsTheLanguageSoTheSameCodeIsRetried) {
    show_hide->failure = "menu is gone";
    EXPECT_EQ(update(&state, "es"),
              std::optional<std::string>("Failed to update show/hide tray label: menu is gone"));
    EXPECT_TRUE(quit->texts.empty());  // not attempted after the first failure
    EXPECT_EQ(language.get(), AppLanguage::En);

    show_hide->failure.reset();
    quit->failure = "menu is gone";
    EXPECT_EQ(update(&state, "es"),
              std::optional<std::string>("Failed to update quit tray label: menu is gone"));
    // The show/hide item has already taken the Spanish label here. Since the language still reads
    // English, the next `es` is not skipped and labels both items again.
    EXPECT_EQ(language.get(), AppLanguage::En);

    quit->failure.reset();
    EXPECT_EQ(update(&state, "es"), std::nullopt);
    EXPECT_EQ(language.get(), AppLanguage::Es);
}

TEST_F(TrayLanguage, WithoutTrayItemsOnlyTheLanguageChanges) {
    // A state without items is no error: there is nothing to relabel and the language is still
    // stored.
    tray::TrayMenuState no_items;
    EXPECT_EQ(update(&no_items, "pt"), std::nullopt);
    EXPECT_EQ(language.get(), AppLanguage::Pt);
}
