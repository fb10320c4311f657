/*
 * Checks the login entry from the quoting of a single argument up to the plugin commands that
 * write, read and remove the file. The quoting tests compare exact text and then parse whole
 * entries back into an argument list, so writer and reader must agree. Further tests decide when
 * an entry counts as on and which errors a broken one gives. The plugin tests work on a temporary
 * directory and reuse the same parser on the file that was written.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include "plugins/autostart/autostart.hpp"
#include "tests/plugins/plugin_call.hpp"

namespace snipdock::plugins {
namespace {

using framework::Json;

TEST(AutostartQuotingTest, ArgumentsAreQuotedOnlyWhenNeeded) {
    // Spaces and shell characters bring on the double quotes, but only the double quote, dollar,
    // backtick and backslash also get a backslash inside them. A percent sign is doubled without
    // needing quotes, and an empty argument must be quoted or it would vanish.
    struct Case {
        const char* arg;
        const char* quoted;
    };
    const Case cases[] = {
        {"/usr/bin/snipdock", "/usr/bin/snipdock"},
        {"--snipdock-autostart", "--snipdock-autostart"},
        {"/opt/Snip Dock/snipdock", "\"/opt/Snip Dock/snipdock\""},
        {"/opt/a$HOME/snipdock", "\"/opt/a\\$HOME/snipdock\""},
        {"/opt/say \"hi\"/snipdock", "\"/opt/say \\\"hi\\\"/snipdock\""},
        {"/opt/`id`/snipdock", "\"/opt/\\`id\\`/snipdock\""},
        {"/opt/back\\slash", "\"/opt/back\\\\slash\""},
        {"/opt/it's/snipdock", "\"/opt/it's/snipdock\""},
        {"/opt/a;b&c|d/snipdock", "\"/opt/a;b&c|d/snipdock\""},
        {"/opt/100%/snipdock", "/opt/100%%/snipdock"},
        {"/opt/%u dir/snipdock", "\"/opt/%%u dir/snipdock\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(autostart::quote_exec_argument(c.arg), c.quoted) << c.arg;
}

// Two layers each double the backslash: quoting turns one into two, and the key-file string escape
// turns those into four. The eight in the C++ literal stand for four in the file.
TEST(AutostartQuotingTest, LiteralBackslashIsFourBackslashesInTheFile) {
    EXPECT_EQ(autostart::exec_value({"/opt/back\\slash", "--snipdock-autostart"}),
              "\"/opt/back\\\\\\\\slash\" --snipdock-autostart");
}

// Reads the entry back the way GLib's desktop launcher does: key-file string
// escapes, then field codes ("%%" is a literal "%"), then the shell-like
// quoting rules.
std::vector<std::string> launch_argv(const std::string& entry) {
    GKeyFile* keys = g_key_file_new();
    EXPECT_TRUE(g_key_file_load_from_data(keys, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr));
    gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
    g_key_file_free(keys);
    std::string expanded;
    // The null check covers an entry without Exec: nothing is expanded, and the parse below then
    // fails on the empty text.
    for (const char* p = exec; p && *p; ++p) {
        // Skips the first sign of a pair so that only the second is copied: "100%%" becomes
        // "100%".
        if (p[0] == '%' && p[1] == '%') ++p;
        expanded += *p;
    }
    g_free(exec);
    gchar** argv = nullptr;
    std::vector<std::string> out;
    // When the quoting is malformed the result stays empty, which cannot equal the command a test
    // expects.
    if (g_shell_parse_argv(expanded.c_str(), nullptr, &argv, nullptr)) {
        for (gchar** a = argv; *a; ++a) out.emplace_back(*a);
        g_strfreev(argv);
    }
    return out;
}

TEST(AutostartQuotingTest, EntryStartsExactlyTheProgramWithTheFlag) {
    // The tab and newline paths need the key-file escapes, as a raw newline would end the Exec
    // line early. The third path combines the characters that need quoting or a backslash.
    const std::vector<std::vector<std::string>> commands = {
        {"/usr/bin/snipdock", "--snipdock-autostart"},
        {"/home/ana/Apps/Snip Dock/snipdock", "--snipdock-autostart"},
        {"/home/o'brien/$bin/\"odd\" `dir`/snip\\dock", "--snipdock-autostart"},
        {"/opt/100% done/tab\there/snipdock", "--snipdock-autostart"},
        {"/opt/new\nline/snipdock", "--snipdock-autostart"},
    };
    for (const auto& argv : commands) {
        SCOPED_TRACE(argv[0]);
        EXPECT_EQ(launch_argv(autostart::desktop_entry("SnipDock", argv)), argv);
    }
}

TEST(AutostartEntryTest, HiddenTrueCountsAsOff) {
    struct Case {
        const char* text;
        bool enabled;
    };
    // A missing Hidden key counts as on. The last row shows that comments before the group and
    // spaces around '=' are accepted.
    const Case cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=snipdock\n", true},
        {"[Desktop Entry]\nExec=snipdock\nHidden=false\n", true},
        {"[Desktop Entry]\nExec=snipdock\nHidden=true\n", false},
        {"# comment\n[Desktop Entry]\nHidden = true\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(autostart::entry_enables(c.text, "/x/SnipDock.desktop"), c.enabled) << c.text;
}

TEST(AutostartEntryTest, UnusableEntriesAreClearErrors) {
    struct Case {
        const char* text;
        const char* problem;
    };
    const Case cases[] = {
        {"[Desktop Entry]\nHidden=maybe\n", "Hidden is not true or false"},
        {"[Desktop Entry]\nHidden=\n", "Hidden is not true or false"},
        {"[Other Group]\nHidden=false\n", "no [Desktop Entry] group"},
        {"this is not a desktop entry\n", "not a valid desktop entry"},
    };
    for (const auto& c : cases) {
        try {
            autostart::entry_enables(c.text, "/x/SnipDock.desktop");
            // Reached only if nothing was thrown, so an entry that is wrongly accepted cannot pass
            // unnoticed.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::runtime_error& e) {
            std::string what = e.what();
            // The message must name the file as well as the problem. The path is only a label
            // here, since the content is passed in as text.
            EXPECT_NE(what.find("/x/SnipDock.desktop"), std::string::npos) << what;
            EXPECT_NE(what.find(c.problem), std::string::npos) << what;
        }
    }
}

class AutostartPluginTest : public ::testing::Test {
protected:
    testing::TempDir tmp;
    // Members are initialized in the order they are declared, and each of these uses the one
    // before it. The directory does not exist yet, so enabling has to create it.
    std::filesystem::path dir = tmp.path() / "config" / "autostart";
    std::filesystem::path entry = dir / "SnipDock.desktop";
    std::shared_ptr<framework::Plugin> plugin = autostart::make_plugin(
        {{"--snipdock-autostart"}, std::string("SnipDock"), std::string("/opt/Snip Dock/snipdock"), dir});

    Json run_ok(const std::string& command) {
        auto c = testing::call(*plugin, command, Json::object());
        EXPECT_TRUE(c.ok()) << command << ": " << c.error();
        // Returns a null value after a failure, so the caller's comparison fails too instead of
        // reading a value that is not there.
        return c.ok() ? c.value() : Json();
    }
};

TEST_F(AutostartPluginTest, EnableQueryDisable) {
    EXPECT_EQ(run_ok("is_enabled"), false);
    run_ok("enable");
    EXPECT_EQ(run_ok("is_enabled"), true);
    EXPECT_EQ(launch_argv(testing::read_text(entry)),
              (std::vector<std::string>{"/opt/Snip Dock/snipdock", "--snipdock-autostart"}));

    // The desktop's own settings switch an entry off by hiding it.
    testing::write_text(entry, testing::read_text(entry) + "Hidden=true\n");
    EXPECT_EQ(run_ok("is_enabled"), false);
    run_ok("enable");
    EXPECT_EQ(run_ok("is_enabled"), true) << "enable rewrites a hidden entry";

    run_ok("disable");
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(run_ok("is_enabled"), false);
    // Disabling twice must succeed: a file that is already gone is the wanted state, not an error.
    run_ok("disable");
}

TEST_F(AutostartPluginTest, BrokenEntryIsReportedAndLeftAlone) {
    std::filesystem::create_directories(dir);
    const std::string broken = "[Desktop Entry]\nExec=snipdock\nHidden=yes please\n";
    testing::write_text(entry, broken);
    auto c = testing::call(*plugin, "is_enabled", Json::object());
    EXPECT_NE(c.error().find("Hidden is not true or false"), std::string::npos) << c.error();
    // Asking for the state must not repair or remove an entry it cannot understand.
    EXPECT_EQ(testing::read_text(entry), broken);
}

TEST_F(AutostartPluginTest, DefaultDirectoryFollowsTheConfigHome) {
    // Set before the plugin is made and kept until the test ends, so the lookup sees it whether it
    // happens at creation or at the first command. The empty last field asks for the default
    // directory.
    testing::ScopedEnv xdg("XDG_CONFIG_HOME", (tmp.path() / "xdg").string());
    auto p = autostart::make_plugin({{"--snipdock-autostart"}, std::string("SnipDock"), std::string("/usr/bin/snipdock"), {}});
    ASSERT_TRUE(testing::call(*p, "enable", Json::object()).ok());
    EXPECT_TRUE(std::filesystem::exists(tmp.path() / "xdg" / "autostart" / "SnipDock.desktop"));
}

}  // namespace
}  // namespace snipdock::plugins
