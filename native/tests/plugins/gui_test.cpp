// Facilities that need a display: dialogs, windows and window state, and the
// store's save on the application's worker pool. The suite starts its own
// Xvfb on a free display and stops it (by pid) when it ends.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <set>

#include "framework/application.hpp"
#include "framework/image_resource.hpp"
#include "framework/permissions.hpp"
#include "framework/version.hpp"
#include "platform/png_codec.hpp"
#include "plugins/app/app.hpp"
#include "plugins/dialog/dialog.hpp"
#include "plugins/image/image.hpp"
#include "plugins/store/store.hpp"
#include "plugins/window-state/window_state.hpp"
#include "plugins/window/window.hpp"
#include "tests/plugins/plugin_call.hpp"
#include "tests/support/processes.hpp"

namespace snipdock::plugins {
namespace {

using framework::Json;

// The order in SetUp matters: the server starts, DISPLAY is set to its name, and only then does
// GTK initialise, because gtk_init_check opens the display the environment names. A failed
// assertion here is fatal for the global set-up, and googletest then runs none of the tests.
class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        display_.emplace("1280x800x24");
        display_env_.emplace("DISPLAY", display_->name());
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    }
    void TearDown() override {
        // Released in the reverse order of SetUp: the variable goes before the server whose name
        // it holds.
        display_env_.reset();
        display_.reset();
    }

private:
    std::optional<snipdock::testing::XvfbDisplay> display_;
    std::optional<snipdock::testing::ScopedEnv> display_env_;
};

// Runs the event loop until `done` holds or the deadline passes.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + deadline;
    // The condition is tested before the clock, so one that already holds returns true without a
    // turn of the loop, and a false result means it did not hold when last tested.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // FALSE makes the iteration return at once when nothing is pending. A blocking one could
        // sleep past the deadline without checking it. The pause of 1 ms keeps the wait from using
        // a whole core.
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

// Walks GTK's toplevel windows and returns a visible dialog of type T, or null when there is none.
// With several matches the last in the list wins, so a test that needs one certain box must have
// only that one open. Any T other than GtkMessageDialog takes the file chooser branch.
template <class T>
T* find_toplevel() {
    GList* all = gtk_window_list_toplevels();
    T* found = nullptr;
    for (GList* l = all; l; l = l->next) {
        if (!gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
        if constexpr (std::is_same_v<T, GtkMessageDialog>) {
            if (GTK_IS_MESSAGE_DIALOG(l->data)) found = GTK_MESSAGE_DIALOG(l->data);
        } else {
            if (GTK_IS_FILE_CHOOSER_DIALOG(l->data)) found = GTK_FILE_CHOOSER_DIALOG(l->data);
        }
    }
    // Only the list belongs to the caller; the windows in it stay GTK's and must not be
    // unreferenced here.
    g_list_free(all);
    return found;
}

std::string dialog_text(GtkMessageDialog* d) {
    // g_object_get hands out a copy of a string property, which the caller frees. A null text
    // becomes an empty string, since std::string cannot be built from null.
    gchar* text = nullptr;
    g_object_get(d, "text", &text, nullptr);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// Takes each case through the life of a box: the call is made, the box appears, the loop keeps
// turning, a response arrives and the reply follows. Closing the box without a button counts as
// false for ask, while message answers null whichever way it is closed.
TEST(DialogTest, AnswerComesWhenTheBoxCloses) {
    auto plugin = dialog::make_plugin();
    struct Case {
        const char* command;
        int response;
        Json answer;
    };
    const Case cases[] = {
        {"ask", GTK_RESPONSE_YES, true},
        {"ask", GTK_RESPONSE_NO, false},
        {"ask", GTK_RESPONSE_DELETE_EVENT, false},
        {"message", GTK_RESPONSE_OK, nullptr},
        {"message", GTK_RESPONSE_DELETE_EVENT, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.response));
        auto call = testing::call(*plugin, c.command,
                                  {{"message", "Delete 3 notes?"}, {"title", "Confirm"}, {"kind", "warning"}});
        ASSERT_TRUE(call.found);
        EXPECT_FALSE(call.answered()) << "answered before the user did anything";
        GtkMessageDialog* box = nullptr;
        // The condition assigns box as it searches, so after a successful wait it points to the
        // dialog that was found.
        ASSERT_TRUE(pump_until([&] { return (box = find_toplevel<GtkMessageDialog>()) != nullptr; }));
        EXPECT_TRUE(dialog::dialog_open());
        EXPECT_EQ(dialog_text(box), "Delete 3 notes?");
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "Confirm");
        // The event loop keeps running while the box is open.
        bool idle_ran = false;
        // The callback writes to a local variable. That is sound because the source removes itself
        // after one run and the next line waits for that run before the variable goes out of
        // scope.
        g_idle_add(+[](gpointer p) -> gboolean { *static_cast<bool*>(p) = true; return G_SOURCE_REMOVE; }, &idle_ran);
        ASSERT_TRUE(pump_until([&] { return idle_ran; }));
        EXPECT_FALSE(call.answered());

        // Emits the same response signal a click on the button would, so no pointer or keyboard
        // input has to be simulated.
        gtk_dialog_response(GTK_DIALOG(box), c.response);
        ASSERT_TRUE(pump_until([&] { return call.answered(); }));
        EXPECT_EQ(call.value(), c.answer);
        EXPECT_FALSE(dialog::dialog_open());
    }
}

TEST(DialogTest, KindChoosesTheMessageType) {
    auto plugin = dialog::make_plugin();
    struct Case {
        Json kind;
        GtkMessageType type;
    };
    // A kind that is present but null gives the information box, the same as the explicit "info".
    const Case cases[] = {{nullptr, GTK_MESSAGE_INFO},
                          {"info", GTK_MESSAGE_INFO},
                          {"warning", GTK_MESSAGE_WARNING},
                          {"error", GTK_MESSAGE_ERROR}};
    for (const auto& c : cases) {
        auto call = testing::call(*plugin, "message", {{"message", "m"}, {"kind", c.kind}});
        GtkMessageDialog* box = nullptr;
        ASSERT_TRUE(pump_until([&] { return (box = find_toplevel<GtkMessageDialog>()) != nullptr; }));
        GtkMessageType type;
        g_object_get(box, "message-type", &type, nullptr);
        EXPECT_EQ(type, c.type) << c.kind.dump();
        // Each box is answered before the next turn, or find_toplevel could pick up the one from
        // an earlier case.
        gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
        ASSERT_TRUE(pump_until([&] { return call.answered(); }));
    }
}

TEST(DialogTest, BadArgumentsShowNothing) {
    auto plugin = dialog::make_plugin();
    struct Case {
        Json args;
        const char* key;
    };
    // The key column names the argument the error must blame. The kind is compared with case, so
    // "Warning" is refused although "warning" is accepted, and a null message is refused although
    // a null kind is not.
    const Case cases[] = {
        {Json::object(), "message"},
        {{{"message", 5}}, "message"},
        {{{"message", nullptr}}, "message"},
        {{{"message", "m"}, {"title", 3}}, "title"},
        {{{"message", "m"}, {"title", Json::array()}}, "title"},
        {{{"message", "m"}, {"kind", "fatal"}}, "kind"},
        {{{"message", "m"}, {"kind", "Warning"}}, "kind"},
        {{{"message", "m"}, {"kind", 2}}, "kind"},
    };
    for (const char* command : {"ask", "message"}) {
        for (const auto& c : cases) {
            auto call = testing::call(*plugin, command, c.args);
            // Searching backwards from position 0 can match only at the start, so a result of 0
            // means the error begins with this text. What follows the colon is left open. The
            // error is read without running the loop, so the refusal has to be there when the call
            // returns.
            EXPECT_EQ(call.error().rfind(std::string("invalid args `") + c.key + "` for command `plugin:dialog|" +
                                             command + "`: ",
                                         0),
                      0u)
                << call.error();
        }
    }
    EXPECT_FALSE(dialog::dialog_open());
    // An unknown command is a different outcome from a refused argument: the plugin does not take
    // these two at all, so found is false instead of an error being answered.
    EXPECT_FALSE(testing::call(*plugin, "open", Json::object()).found);
    EXPECT_FALSE(testing::call(*plugin, "save", Json::object()).found);
}

TEST(DialogTest, DialogsStillOpenAtExitAnswerAsClosed) {
    auto plugin = dialog::make_plugin();
    auto ask = testing::call(*plugin, "ask", {{"message", "Quit?"}});
    auto note = testing::call(*plugin, "message", {{"message", "Saved"}});
    // Waits only until one of the two boxes is visible; the other may or may not be on screen when
    // everything is closed.
    ASSERT_TRUE(pump_until([] { return find_toplevel<GtkMessageDialog>() != nullptr; }));
    dialog::close_all_dialogs();
    // The loop does not run between the closing and this check, so both replies must have been
    // given by the time close_all_dialogs returns. At exit there may be no loop left to deliver
    // them later.
    ASSERT_TRUE(ask.answered() && note.answered());
    EXPECT_EQ(ask.value(), false);
    EXPECT_TRUE(note.value().is_null());
    EXPECT_FALSE(dialog::dialog_open());
}

TEST(SaveFileDialogTest, ChoiceOrCancel) {
    testing::TempDir tmp;
    for (bool accept : {true, false}) {
        // The outer optional says whether the callback has run, the inner one what it was given.
        // While the dialog is open the outer is empty; after a cancel the outer is set and the
        // inner empty; after an accept both are set.
        std::optional<std::optional<dialog::SaveFileChoice>> result;
        dialog::show_save_file(nullptr, {"clipboard-image.png", "PNG Image", {"png"}, ""},
                               [&](std::optional<dialog::SaveFileChoice> choice) { result = std::move(choice); });
        GtkFileChooserDialog* chooser_dialog = nullptr;
        ASSERT_TRUE(pump_until([&] { return (chooser_dialog = find_toplevel<GtkFileChooserDialog>()) != nullptr; }));
        auto* chooser = GTK_FILE_CHOOSER(chooser_dialog);
        gchar* name = gtk_file_chooser_get_current_name(chooser);
        EXPECT_STREQ(name, "clipboard-image.png");
        g_free(name);
        EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
        GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
        ASSERT_NE(filter, nullptr);
        EXPECT_STREQ(gtk_file_filter_get_name(filter), "PNG Image");
        EXPECT_FALSE(result.has_value());

        // The upper-case extension has to come back untouched: an added ".png" or a changed case
        // would make the path differ from this one.
        auto target = tmp.path() / "Picture.PNG";
        ASSERT_TRUE(gtk_file_chooser_set_current_folder(chooser, tmp.path().c_str()));
        gtk_file_chooser_set_current_name(chooser, "Picture.PNG");
        // A condition that is always false turns the wait into 200 ms of plain loop running, so
        // the false it returns is expected and ignored.
        pump_until([] { return false; }, std::chrono::milliseconds(200));  // folder loading settles
        gtk_dialog_response(GTK_DIALOG(chooser_dialog), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
        ASSERT_TRUE(pump_until([&] { return result.has_value(); }));
        if (accept) {
            ASSERT_TRUE(result->has_value());
            EXPECT_EQ((*result)->path, target.string());
            EXPECT_EQ((*result)->uri.rfind("file://", 0), 0u);
        } else {
            EXPECT_FALSE(result->has_value());
        }
        // Holds for the accepted choice as well as for the cancelled one: writing to the chosen
        // path is left to the caller.
        EXPECT_FALSE(std::filesystem::exists(target)) << "the dialog itself writes nothing";
    }
}

// A real application with one hidden, borderless window.
class AppTest : public ::testing::Test {
protected:
    testing::TempDir tmp;
    // The config directory does not exist at first, so a save that follows build(false) has to
    // create it.
    std::filesystem::path state_file = tmp.path() / "config" / "window-state.json";
    std::vector<std::string> close_requests;
    // Declared last and so destroyed first: the run event handler set in build reaches
    // close_requests through the fixture, and the plugins were given paths inside tmp.
    std::unique_ptr<framework::App> app;

    // Builds a fresh application over the same temporary directory, so a second build within a
    // test finds the state file and the store data the first one left. Passing false writes no
    // state file but does not remove an existing one either. The adjust function runs after the
    // defaults are set and can therefore override any of them.
    void build(bool with_saved_state, const std::function<void(framework::Context&)>& adjust = {}) {
        if (with_saved_state) {
            std::filesystem::create_directories(state_file.parent_path());
            testing::write_text(state_file, R"({"main": {"x": 123, "y": 77, "width": 333, "height": 444,
                "maximized": false, "decorated": false, "fullscreen": false}})");
        }
        framework::Context context;
        context.package = {"SnipDock", "0.4.9", "dev.snipdock.app"};
        context.bridge.global_prefix = "SNIPDOCK";
        framework::WindowConfig main;
        main.label = "main";
        main.visible = false;
        main.decorations = false;
        context.windows.push_back(main);
        context.permissions = std::make_shared<framework::StaticPermissions>("main", std::set<std::string>{});
        if (adjust) adjust(context);
        // The old application is destroyed before the new one is made. The assignment at the end
        // alone would do it the other way round and have both alive at once, with two windows
        // labelled main.
        app.reset();
        framework::Builder builder;
        builder.plugin(window_state::make_plugin(state_file))
            .plugin(window::make_plugin())
            .plugin(app::make_plugin())
            .plugin(image::make_plugin())
            .plugin(store::make_plugin(tmp.path() / "data"))
            .on_run_event([this](framework::App&, const framework::RunEvent& e) {
                // Records the request and then refuses it, so the window outlives the close
                // command and the test can go on using the application.
                if (auto* close = std::get_if<framework::WindowCloseRequested>(&e)) {
                    close_requests.push_back(close->label);
                    close->prevent_close();
                }
            });
        app = builder.build(std::move(context));
    }
    // Looked up anew at each use, because build replaces the application and its window with it; a
    // reference kept from before a rebuild would dangle. Calling this before build dereferences a
    // null pointer.
    framework::Window& main_window() { return *app->window("main"); }
};

TEST_F(AppTest, SavedGeometryIsRestoredWithoutShowingTheWindow) {
    build(true);
    auto g = main_window().geometry();
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->x, 123);
    EXPECT_EQ(g->y, 77);
    EXPECT_EQ(g->width, 333);
    EXPECT_EQ(g->height, 444);
    EXPECT_FALSE(main_window().is_visible());

    // Moves the window away from the restored numbers, so the file read below cannot pass by being
    // the one the fixture wrote: x goes from 123 to 200 and the width from 333 to 500.
    main_window().set_geometry({200, 100, 500, 520});
    EXPECT_TRUE(window_state::save_window_state(*app).ok());
    auto saved = window_state::parse_state(testing::read_text(state_file));
    EXPECT_EQ(saved["main"].x, 200);
    EXPECT_EQ(saved["main"].width, 500);
    EXPECT_EQ(saved["main"].height, 520);
    EXPECT_FALSE(saved["main"].decorated);
    EXPECT_EQ(testing::mode_of(state_file), 0600u);
}

// Having been on screen when its size was changed must not make the window appear at the next
// start. Only the geometry carries over, seen here in the width of 400.
TEST_F(AppTest, ShownThenHiddenWindowIsRestoredHidden) {
    build(false);
    main_window().show();
    main_window().set_geometry({50, 60, 400, 450});
    // The new size takes effect through the event loop, not necessarily within set_geometry. The
    // geometry is an optional, so it is tested before its width is read.
    ASSERT_TRUE(pump_until([&] { return main_window().geometry() && main_window().geometry()->width == 400; }));
    main_window().hide();
    EXPECT_TRUE(window_state::save_window_state(*app).ok());
    app.reset();

    build(false);
    EXPECT_FALSE(main_window().is_visible());
    EXPECT_EQ(main_window().geometry()->width, 400);
}

TEST_F(AppTest, CorruptStateFileIsIgnored) {
    std::filesystem::create_directories(state_file.parent_path());
    testing::write_text(state_file, "{not json");
    build(false);
    EXPECT_FALSE(main_window().is_visible());
    EXPECT_TRUE(window_state::save_window_state(*app).ok());
    // The save replaces the broken text with a state that parses again and holds an entry for the
    // window.
    EXPECT_EQ(window_state::parse_state(testing::read_text(state_file)).count("main"), 1u);
}

TEST_F(AppTest, WindowCommandsActOnTheCallersWindow) {
    build(false);
    auto focused = testing::call(*app->plugin("window"), "is_focused", Json::object(), app.get());
    EXPECT_EQ(focused.value(), false);

    main_window().show();
    auto hide = testing::call(*app->plugin("window"), "hide", Json::object(), app.get());
    EXPECT_TRUE(hide.ok());
    EXPECT_FALSE(main_window().is_visible());

    auto close = testing::call(*app->plugin("window"), "close", Json::object(), app.get());
    EXPECT_TRUE(close.ok());
    EXPECT_EQ(close_requests, std::vector<std::string>{"main"}) << "close asks; the application decides";

    // Unlike call, make_call only prepares the call, which leaves room to change the window label
    // before the plugin handles it.
    auto other = testing::make_call("window", "hide", Json::object(), app.get());
    other.inv.window_label = "settings";
    // The handler returns true because it knows the command; that the window does not exist is
    // told in the reply, not in the return value.
    ASSERT_TRUE(app->plugin("window")->handle("hide", other.inv));
    EXPECT_EQ(other.error(), "Failed to get window settings");

    EXPECT_FALSE(testing::call(*app->plugin("window"), "set_size", Json::object(), app.get()).found);
}

// A 2 by 3 icon whose every byte differs, so a swapped channel or row shows.
const std::array<std::uint8_t, 24> kIconPixels = {10, 20, 30, 255, 40,  50,  60,  128, 70,  80,  90,  0,
                                                  15, 25, 35, 200, 45, 55, 65, 100, 75, 85, 95, 250};
// Two columns by three rows at four bytes a pixel use up the 24 bytes exactly. The alpha values
// run from 0 to 255, so code that multiplies colours by alpha, or drops the colour of the
// transparent pixel 70, 80, 90, is caught too.
const framework::Icon kIcon{2, 3, kIconPixels};

// A property of the window's X window as the numbers it holds (format 32).
std::vector<unsigned long> x_cardinals(framework::Window& w, const char* property) {
    // A widget has no GDK window until it is realized. That case, a missing property and a format
    // other than 32 all give an empty list.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
    if (!gdk) return {};
    GdkAtom type;
    gint format = 0, length = 0;
    guchar* data = nullptr;
    if (!gdk_property_get(gdk, gdk_atom_intern(property, FALSE), GDK_NONE, 0, 1 << 16, FALSE, &type, &format,
                          &length, &data))
        return {};
    std::vector<unsigned long> out;
    // GDK hands format-32 items over as C longs, as Xlib does.
    if (format == 32) {
        // The length is in bytes, so it is divided by the size of a long: with 8-byte longs, 24
        // bytes are three items. The mask removes a sign extended into the upper half, so that
        // 0xFF0A141E does not come out as 0xFFFFFFFFFF0A141E.
        const auto* items = reinterpret_cast<const long*>(data);
        for (gint i = 0; i < length / static_cast<gint>(sizeof(long)); ++i)
            out.push_back(static_cast<unsigned long>(items[i]) & 0xffffffffUL);
    }
    g_free(data);
    return out;
}

TEST_F(AppTest, AppFacilityAnswersFromTheContext) {
    struct Case {
        std::optional<std::string> bundle_type;
        const char* command;
        Json answer;
    };
    const Case cases[] = {
        {"appimage", "version", "0.4.9"},
        {"appimage", "name", "SnipDock"},
        {"appimage", "identifier", "dev.snipdock.app"},
        {"appimage", "framework_version", framework::kFrameworkVersion},
        {"appimage", "bundle_type", "appimage"},
        {"deb", "bundle_type", "deb"},
        {std::nullopt, "bundle_type", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " with bundle " + c.bundle_type.value_or("(none)"));
        // The bundle type is part of the context, which is fixed when the application is built, so
        // each case needs an application of its own.
        build(false, [&](framework::Context& ctx) { ctx.bundle_type = c.bundle_type; });
        auto call = testing::call(*app->plugin("app"), c.command, Json::object(), app.get());
        ASSERT_TRUE(call.found);
        ASSERT_TRUE(call.ok()) << call.error();
        EXPECT_EQ(call.value(), c.answer);
    }
    // Command names must match whole and with case: a capital letter or a trailing blank makes
    // them unknown.
    for (const char* unknown : {"set_app_theme", "Version", "default_window_icon "})
        EXPECT_FALSE(testing::call(*app->plugin("app"), unknown, Json::object(), app.get()).found) << unknown;
}

TEST_F(AppTest, DefaultWindowIconIsAnImageOfTheCallersWindow) {
    build(false, [](framework::Context& ctx) { ctx.default_window_icon = kIcon; });
    std::set<std::uint32_t> rids;
    for (int i = 0; i < 2; ++i) {
        auto call = testing::call(*app->plugin("app"), "default_window_icon", Json::object(), app.get());
        ASSERT_TRUE(call.ok()) << call.error();
        ASSERT_TRUE(call.value().is_number_unsigned()) << call.value().dump();
        auto rid = call.value().get<std::uint32_t>();
        rids.insert(rid);
        auto size = testing::call(*app->plugin("image"), "size", {{"rid", rid}}, app.get());
        // An icon names no file: a page has nothing to keep of it.
        EXPECT_EQ(size.value(), (Json{{"width", 2}, {"height", 3}, {"content", 0}}));
        auto rgba = testing::call(*app->plugin("image"), "rgba", {{"rid", rid}}, app.get());
        // The pixels may be answered after the call returns, so the loop runs until the reply is
        // in. The size above is read at once.
        ASSERT_TRUE(pump_until([&] { return rgba.answered(); }));
        ASSERT_EQ((*rgba.reply)->kind, framework::Reply::Kind::Binary);
        EXPECT_EQ(*(*rgba.reply)->bytes, std::vector<std::uint8_t>(kIconPixels.begin(), kIconPixels.end()));
    }
    EXPECT_EQ(rids.size(), 2u) << "each call hands out an image of its own";
    EXPECT_EQ(app->resources("main")->size(), 2u);

    // A call from a window that does not exist is still handled, since the command is known, but
    // it gets an error with a text and no image.
    auto other = testing::make_call("app", "default_window_icon", Json::object(), app.get());
    other.inv.window_label = "settings";
    ASSERT_TRUE(app->plugin("app")->handle("default_window_icon", other.inv));
    EXPECT_FALSE(other.ok());
    EXPECT_FALSE(other.error().empty());

    // Without an icon the answer is null instead of an error, and nothing is added to the window's
    // resources.
    build(false);
    auto none = testing::call(*app->plugin("app"), "default_window_icon", Json::object(), app.get());
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_TRUE(none.value().is_null());
    EXPECT_EQ(app->resources("main")->size(), 0u);
}

// The page takes a clipboard image's own PNG file instead of encoding the
// pixels again; an image decoded from nothing has no file to give.
TEST_F(AppTest, ImagePngAnswersTheFileTheImageWasDecodedFrom) {
    build(false, [](framework::Context& ctx) { ctx.default_window_icon = kIcon; });
    platform::RgbaImage pixels{2, 3, {kIconPixels.begin(), kIconPixels.end()}};
    const std::vector<std::uint8_t> file = platform::encode_png(pixels);
    // Puts an image straight into the window's resources, holding its pixels, its PNG bytes and
    // the content number 42, so no clipboard is needed. The returned number is what a page would
    // pass as rid.
    const auto decoded = app->resources("main")->add(std::make_shared<framework::ImageResource>(
        std::make_shared<const platform::EncodedImage>(platform::EncodedImage{pixels, std::make_shared<const std::vector<std::uint8_t>>(file), 42})));
    auto icon = testing::call(*app->plugin("app"), "default_window_icon", Json::object(), app.get());
    ASSERT_TRUE(icon.ok()) << icon.error();
    const auto plain = icon.value().get<std::uint32_t>();

    auto png = testing::call(*app->plugin("image"), "png", {{"rid", decoded}}, app.get());
    ASSERT_TRUE(pump_until([&] { return png.answered(); }));
    ASSERT_EQ((*png.reply)->kind, framework::Reply::Kind::Binary);
    EXPECT_EQ(*(*png.reply)->bytes, file);
    auto rgba = testing::call(*app->plugin("image"), "rgba", {{"rid", decoded}}, app.get());
    ASSERT_TRUE(pump_until([&] { return rgba.answered(); }));
    EXPECT_EQ(*(*rgba.reply)->bytes, pixels.rgba) << "the pixels are those of the same image";

    // An image without a file is a valid one, so the answer is a successful null, which a page can
    // tell apart from the errors below.
    auto none = testing::call(*app->plugin("image"), "png", {{"rid", plain}}, app.get());
    ASSERT_TRUE(pump_until([&] { return none.answered(); }));
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_TRUE(none.value().is_null());

    // The size names the file, so that a page can tell an image it already worked on.
    auto size = testing::call(*app->plugin("image"), "size", {{"rid", decoded}}, app.get());
    ASSERT_TRUE(size.ok()) << size.error();
    EXPECT_EQ(size.value(), (Json{{"width", 2}, {"height", 3}, {"content", 42}}));

    struct Refusal {
        Json args;
        std::vector<std::string> says;
    };
    // The first three fail while the argument is read. The number 9999 is a well-formed rid, so it
    // passes that stage and fails at the lookup, with a different text. For -1 only the blamed
    // argument is checked, not the wording of the reason.
    const std::vector<Refusal> refusals = {
        {Json::object(), {"invalid args `rid`", "missing required key rid"}},
        {{{"rid", "seven"}}, {"invalid args `rid`", "invalid type"}},
        {{{"rid", -1}}, {"invalid args `rid`"}},
        {{{"rid", 9999}}, {"image resource 9999 not found"}},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.args.dump());
        auto refused = testing::call(*app->plugin("image"), "png", r.args, app.get());
        ASSERT_TRUE(refused.answered());
        ASSERT_EQ((*refused.reply)->kind, framework::Reply::Kind::Error);
        for (const auto& text : r.says) EXPECT_NE(refused.error().find(text), std::string::npos) << refused.error();
    }
}

// A clipboard image handed out by its identity alone (sides and content id)
// answers its size as it is, and is made whole once, by one read, the first
// time its pixels or its file are asked for; a read that fails is that ask's
// answer, and the next ask reads again.
TEST_F(AppTest, AnImageHandedOutByItsIdentityIsReadWholeWhenItsBytesAreAsked) {
    build(false, [](framework::Context& ctx) { ctx.default_window_icon = kIcon; });
    platform::RgbaImage pixels{2, 3, {kIconPixels.begin(), kIconPixels.end()}};
    const auto file = std::make_shared<const std::vector<std::uint8_t>>(platform::encode_png(pixels));
    const auto whole = std::make_shared<const platform::EncodedImage>(platform::EncodedImage{pixels, file, 42});
    // Has the sides and the content number of the whole image but neither pixels nor file, so
    // those can only come from the completing read.
    const auto identity =
        std::make_shared<const platform::EncodedImage>(platform::EncodedImage{platform::RgbaImage{2, 3, {}}, nullptr, 42});
    // The last column is the number of reads expected for the whole row of asks. An image that is
    // already whole needs none, and neither does a size; pixels and file together cost one.
    struct Case {
        const char* name;
        std::shared_ptr<const platform::EncodedImage> handed;
        int failures;  // reads that fail before one succeeds
        std::vector<const char*> asks;
        int reads;
    } cases[] = {
        {"whole already", whole, 0, {"size", "rgba", "png"}, 0},
        {"identity, its size", identity, 0, {"size"}, 0},
        {"identity, pixels then file", identity, 0, {"size", "rgba", "png"}, 1},
        {"identity, file first", identity, 0, {"png", "rgba"}, 1},
        {"identity, a read that fails first", identity, 1, {"rgba", "png"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter is shared because the resource keeps its own copy of the function; a plain
        // captured int would count in that copy, out of the test's sight.
        auto reads = std::make_shared<int>(0);
        auto complete = [reads, failures = c.failures, whole]() -> std::shared_ptr<const platform::EncodedImage> {
            // Compares the count from before this read. With one failure the first read sees 0 < 1
            // and throws, the second sees 1 < 1 and succeeds, which makes the 2 reads the last
            // case expects.
            if ((*reads)++ < failures) throw std::runtime_error("the clipboard owner went away during the transfer");
            return whole;
        };
        const auto rid = app->resources("main")->add(std::make_shared<framework::ImageResource>(c.handed, complete));
        for (std::size_t i = 0; i < c.asks.size(); ++i) {
            const std::string ask = c.asks[i];
            auto answer = testing::call(*app->plugin("image"), ask, {{"rid", rid}}, app.get());
            ASSERT_TRUE(pump_until([&] { return answer.answered(); }));
            if (ask == "size") {
                ASSERT_TRUE(answer.ok()) << answer.error();
                EXPECT_EQ(answer.value(), (Json{{"width", 2}, {"height", 3}, {"content", 42}}));
                continue;
            }
            // Expects the failure on the first ask alone, which fits a count of one. A case with
            // two failures would also need its second ask to be expected to fail.
            if (i == 0 && c.failures > 0) {
                EXPECT_EQ(answer.error(), "the clipboard owner went away during the transfer");
                continue;
            }
            ASSERT_EQ((*answer.reply)->kind, framework::Reply::Kind::Binary) << ask << ": " << answer.error();
            EXPECT_EQ(*(*answer.reply)->bytes, ask == "rgba" ? pixels.rgba : *file) << ask;
        }
        // Counted after all the asks, so a second read hidden behind correct bytes still fails the
        // case.
        EXPECT_EQ(*reads, c.reads);
    }
}

TEST_F(AppTest, DefaultIconIsSetOnTheWindowAtCreation) {
    build(false, [](framework::Context& ctx) { ctx.default_window_icon = kIcon; });
    GdkPixbuf* icon = gtk_window_get_icon(main_window().gtk_window());
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 2);
    EXPECT_EQ(gdk_pixbuf_get_height(icon), 3);
    // What the window manager reads: width, height, then ARGB words from the top row.
    std::vector<unsigned long> expected = {2, 3};
    // Each step of four bytes packs one pixel, the first one, 10, 20, 30 with alpha 255, into
    // 0xFF0A141E. Alpha is widened before the shift because 255 shifted by 24 does not fit a
    // 32-bit int.
    for (std::size_t i = 0; i < kIconPixels.size(); i += 4)
        expected.push_back((static_cast<unsigned long>(kIconPixels[i + 3]) << 24) | (kIconPixels[i] << 16) |
                           (kIconPixels[i + 1] << 8) | kIconPixels[i + 2]);
    EXPECT_EQ(x_cardinals(main_window(), "_NET_WM_ICON"), expected);

    // With no icon configured the property must be absent from the X window, not present and empty
    // of pixels; the helper answers an empty list for it.
    build(false);
    EXPECT_EQ(gtk_window_get_icon(main_window().gtk_window()), nullptr);
    EXPECT_TRUE(x_cardinals(main_window(), "_NET_WM_ICON").empty());
}

TEST_F(AppTest, WindowSettingsReachTheWindowManager) {
    struct Case {
        const char* name;
        bool focus, focusable, resizable, maximizable, minimizable, closable;
    };
    // Most rows switch off a single setting, so a bit wired to the wrong one shows up. The row
    // that is never focusable asks for the focus as well, to show which of the two wins.
    const Case cases[] = {
        {"everything allowed", false, true, true, true, true, true},
        {"takes the focus when shown", true, true, true, true, true, true},
        {"never focusable", true, false, true, true, true, true},
        {"not maximizable", false, true, true, false, true, true},
        {"not minimizable", false, true, true, true, false, true},
        {"not closable", false, true, true, true, true, false},
        {"nothing but moving", false, false, false, false, false, false},
    };
    // The window manager hints' function bits.
    constexpr unsigned long kResize = 2, kMove = 4, kMinimize = 8, kMaximize = 16, kClose = 32, kFunctions = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build(false, [&](framework::Context& ctx) {
            auto& w = ctx.windows.at(0);
            w.focus = c.focus;
            w.focusable = c.focusable;
            w.resizable = c.resizable;
            w.maximizable = c.maximizable;
            w.minimizable = c.minimizable;
            w.closable = c.closable;
        });
        GtkWindow* gtk = main_window().gtk_window();
        EXPECT_EQ(gtk_window_get_accept_focus(gtk), c.focusable);
        // Both settings are needed: a window that wants the focus but may not have it must not be
        // given it when it is mapped.
        EXPECT_EQ(gtk_window_get_focus_on_map(gtk), c.focus && c.focusable);
        EXPECT_EQ(gtk_window_get_deletable(gtk), c.closable);

        auto hints = x_cardinals(main_window(), "_MOTIF_WM_HINTS");
        // The items are read by position: 0 says which of the others count, 1 holds the functions
        // and 2 the decorations.
        ASSERT_GE(hints.size(), 3u);
        EXPECT_EQ(hints[0] & kFunctions, kFunctions);
        // Moving stays allowed in each case. With everything allowed the sum is 4 + 2 + 8 + 16 +
        // 32 = 62, without maximizing it is 46, and with nothing but moving it is 4.
        unsigned long expected = kMove | (c.resizable ? kResize : 0) | (c.minimizable ? kMinimize : 0) |
                                 (c.maximizable ? kMaximize : 0) | (c.closable ? kClose : 0);
        EXPECT_EQ(hints[1], expected);
        EXPECT_EQ(hints[2], 0u) << "still without decorations";

        // The page must be told the same as the window manager, so the plugin's answers are
        // compared with the settings the hints were checked against.
        for (auto [command, value] : {std::pair{"is_closable", c.closable}, std::pair{"is_maximizable", c.maximizable},
                                      std::pair{"is_minimizable", c.minimizable}}) {
            auto answer = testing::call(*app->plugin("window"), command, Json::object(), app.get());
            ASSERT_TRUE(answer.ok()) << command << ": " << answer.error();
            EXPECT_EQ(answer.value(), value) << command;
        }
    }
}

TEST_F(AppTest, FunctionHintsSurviveShowingTheWindow) {
    build(false, [](framework::Context& ctx) { ctx.windows.at(0).maximizable = false; });
    main_window().show();
    // Waits until the window is really mapped, so that the hints read next are those in force
    // after showing and not the ones set at creation.
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(main_window().gtk_window())); }));
    auto hints = x_cardinals(main_window(), "_MOTIF_WM_HINTS");
    ASSERT_GE(hints.size(), 2u);
    // 16 is the maximize bit and 32 the close bit. The second check makes sure that the hint still
    // lists functions, since a value of 0 would pass the first one.
    EXPECT_EQ(hints[1] & 16, 0u) << "maximize came back";
    EXPECT_NE(hints[1] & 32, 0u);
    main_window().hide();
}

TEST_F(AppTest, StoreSaveOnTheWorkerPoolAnswersAfterTheWrite) {
    build(false);
    auto* store = app->plugin("store");
    ASSERT_TRUE(testing::call(*store, "set", {{"path", "app-store.json"}, {"key", "k"}, {"value", "v"}}, app.get()).ok());
    auto save = testing::call(*store, "save", {{"path", "app-store.json"}}, app.get());
    // The set above is answered at once, but the save's reply arrives through the event loop, so
    // the loop has to run for it.
    ASSERT_TRUE(pump_until([&] { return save.answered(); }));
    EXPECT_TRUE(save.ok()) << save.error();
    // Reads the value from the disk and not from the plugin's memory. No further waiting happens
    // after the reply, so a reply sent ahead of the write could fail here.
    EXPECT_EQ(store::read_store_value(tmp.path() / "data" / "app-store.json", "k"), Json("v"));
}

}  // namespace
}  // namespace snipdock::plugins

// A main of its own is needed to register the display environment before the tests run. Googletest
// takes ownership of the object and deletes it, so it must come from new and must not be freed
// here.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new snipdock::plugins::XvfbEnvironment);
    return RUN_ALL_TESTS();
}
