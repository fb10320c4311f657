// Building the tray step by step against a builder that can fail at any step:
// the error names the step, and the menu items stay stored when a later step
// fails, so relabelling still reaches them.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/tray.hpp"
#include "tests/lifecycle/failure_text.hpp"

namespace tray = snipdock::tray;
using snipdock::framework::Failure;
using snipdock::framework::Outcome;
using snipdock::testing::failure_text;

namespace {

// Holds the current label rather than a history, since the test looks at it once setup is over.
struct NamedItem : tray::MenuItem {
    std::string id, text;
    Outcome<void> set_text(const std::string& t) override {
        text = t;
        return snipdock::framework::success();
    }
};
struct SilentIcon : tray::TrayIcon {
    Outcome<void> set_title(const std::string&) override { return snipdock::framework::success(); }
};

enum class Step { None, ShowHideItem, QuitItem, Menu, Image, Icon };

class ScriptedBuilder : public tray::TrayBuilder {
public:
    explicit ScriptedBuilder(Step failing) : failing_(failing) {}
    Outcome<std::shared_ptr<tray::MenuItem>> create_item(const std::string& id, const std::string& label) override {
        // Each builder method records its call before it decides to fail, so the failing step is
        // the last entry in `calls` and anything attempted after it would show up as an extra one.
        calls.push_back("item " + id + " " + label);
        if ((id == "show_hide" && failing_ == Step::ShowHideItem) || (id == "quit" && failing_ == Step::QuitItem)) {
            return Failure{"no widget"};
        }
        auto item = std::make_shared<NamedItem>();
        item->id = id;
        item->text = label;
        return std::shared_ptr<tray::MenuItem>(item);
    }
    Outcome<void> build_menu() override {
        calls.push_back("menu");
        if (failing_ == Step::Menu) return Failure{"no menu"};
        return snipdock::framework::success();
    }
    Outcome<void> load_icon(std::string_view png) override {
        // The length stands for the image, so the test can tell that the built-in icon was passed
        // without comparing bytes.
        calls.push_back("image " + std::to_string(png.size()));
        if (failing_ == Step::Image) return Failure{"not a PNG"};
        return snipdock::framework::success();
    }
    Outcome<std::shared_ptr<tray::TrayIcon>> create_icon(std::function<void(const std::string&)> on_event) override {
        calls.push_back("icon");
        if (failing_ == Step::Icon) return Failure{"no indicator library"};
        // Fires one menu event while the icon is being created, after the failure check. The
        // handler must therefore already be usable at this point, and a failed icon leaves
        // `events` empty.
        on_event("quit");
        return std::shared_ptr<tray::TrayIcon>(std::make_shared<SilentIcon>());
    }
    std::vector<std::string> calls;

private:
    Step failing_;
};

// The cast holds because `ScriptedBuilder` creates only `NamedItem` objects; a missing item gives
// a text that no label uses.
std::string text_of(const std::shared_ptr<tray::MenuItem>& item) {
    return item ? static_cast<NamedItem&>(*item).text : "(none)";
}

}  // namespace

TEST(TraySetup, EachFailingStepIsNamedAndEarlierItemsStayStored) {
    // The expected entry follows the size of the built-in image, so a new image needs no change
    // here.
    const auto image = "image " + std::to_string(tray::builtin_icon_png().size());
    struct Case {
        Step failing;
        std::optional<std::string> error;
        std::vector<std::string> calls;
        bool items_stored, icon_stored;
    };
    // The items are stored together once both exist: when the quit item fails, the show/hide item
    // that was already created is not stored either. From the menu step on they stay, and the icon
    // is stored only when the last step succeeds. With the image failing, for example, the calls
    // end at the image entry, both labels are readable and `state.icon` is null.
    const Case cases[] = {
        {Step::None, std::nullopt, {"item show_hide Mostrar/Ocultar", "item quit Sair", "menu", image, "icon"}, true, true},
        {Step::ShowHideItem, "Failed to create show/hide tray menu item: no widget", {"item show_hide Mostrar/Ocultar"}, false, false},
        {Step::QuitItem, "Failed to create quit tray menu item: no widget",
         {"item show_hide Mostrar/Ocultar", "item quit Sair"}, false, false},
        {Step::Menu, "Failed to build tray menu: no menu", {"item show_hide Mostrar/Ocultar", "item quit Sair", "menu"}, true, false},
        {Step::Image, "Failed to load tray icon: not a PNG",
         {"item show_hide Mostrar/Ocultar", "item quit Sair", "menu", image}, true, false},
        {Step::Icon, "Failed to create tray icon: no indicator library",
         {"item show_hide Mostrar/Ocultar", "item quit Sair", "menu", image, "icon"}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.value_or("no failure"));
        // State and builder are new for each case, so items stored by an earlier case cannot
        // satisfy a later one.
        tray::TrayMenuState state;
        ScriptedBuilder builder(c.failing);
        std::vector<std::string> events;
        auto made = tray::setup_tray_icon(state, tray::AppLanguage::Pt, builder,
                                          [&](const std::string& id) { events.push_back(id); });
        EXPECT_EQ(failure_text(made), c.error);
        EXPECT_EQ(builder.calls, c.calls);
        EXPECT_EQ(text_of(state.show_hide), c.items_stored ? "Mostrar/Ocultar" : "(none)");
        EXPECT_EQ(text_of(state.quit), c.items_stored ? "Sair" : "(none)");
        EXPECT_EQ(state.icon != nullptr, c.icon_stored);
        // The builder's menu events reach the handler setup was given.
        EXPECT_EQ(events, c.icon_stored ? std::vector<std::string>{"quit"} : std::vector<std::string>{});
    }
}
