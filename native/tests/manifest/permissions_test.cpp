// The permission table the description carries, and the table's own rules.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "manifest/description.hpp"
#include "manifest/permission_table.hpp"

namespace {

using namespace snipdock::manifest;

// The table is built on first use and then shared by the tests that check the generated grants. If
// its constructor throws, the static stays unset, so the next call tries again and fails in the
// same way, instead of handing out a half-made table.
const PermissionTable& table() {
    static const PermissionTable t(generated_description().permissions);
    return t;
}

// Splits on runs of whitespace. Command lists that span several adjacent literals are joined by
// the compiler with nothing between them, so each piece but the last must end in a space;
// otherwise two names merge into one word.
std::vector<std::string> words(const char* text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Exactly what window `main` may call, by facility.
const std::map<std::string, const char*> kGranted = {
    {"app", "bundle_type default_window_icon framework_version identifier name version"},
    {"autostart", "disable enable is_enabled"},
    {"clipboard-manager", "clear read_image read_text write_image write_text"},
    {"deep-link", "get_current"},
    {"dialog", "ask message"},
    {"event", "emit emit_to listen unlisten"},
    {"global-shortcut", "is_registered register unregister_all"},
    {"image", "from_bytes from_path new png rgba size"},
    {"log", "log"},
    {"menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
     "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu set_as_windows_menu_for_nsapp "
     "set_checked set_enabled set_icon set_text text"},
    {"opener", "open_url"},
    {"os", "hostname platform"},
    {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
    {"resources", "close"},
    {"store", "clear delete entries get get_store has keys length load reload reset save set values"},
    {"tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_menu set_show_menu_on_left_click "
     "set_temp_dir_path set_title set_tooltip set_visible"},
    {"updater", "check download download_and_install install"},
    {"webview", "get_all_webviews internal_toggle_devtools webview_position webview_size"},
    {"window",
     "available_monitors current_monitor cursor_position get_all_windows inner_position inner_size "
     "internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled is_focused is_fullscreen "
     "is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible monitor_from_point "
     "outer_position outer_size primary_monitor scale_factor theme title "
     "center close destroy hide minimize request_user_attention set_always_on_top set_badge_count set_badge_label "
     "set_focus set_position set_size show start_dragging toggle_maximize unminimize"},
    {"window-state", "filename restore_state save_window_state"},
};

// Compares the grants in both directions: a command missing from the table and one added to it
// both fail. A deliberate change to the permissions therefore needs the same change in kGranted
// and in the count below.
TEST(Grants, MainIsGrantedExactlyTheListedCommands) {
    std::set<std::string> expected;
    for (const auto& [facility, commands] : kGranted)
        for (const auto& c : words(commands)) expected.insert(facility + "|" + c);
    // Guards the expected list itself before it is compared. Repeating a name or losing the space
    // between two of them makes the set smaller, for example 142 where two names merged, and the
    // test stops here rather than reporting a confusing difference.
    ASSERT_EQ(expected.size(), 143u);
    auto granted = table().granted_commands();
    // Both sides are sets of "facility|command" keys such as "os|platform", so the order in which
    // the table lists its grants does not matter, nor would a key listed twice.
    EXPECT_EQ(std::set<std::string>(granted.begin(), granted.end()), expected);
    // Sends each key through check() as well, with the "plugin:" prefix a call carries, so that
    // the listing and the actual decision cannot drift apart. The second window shows that the
    // grants belong to `main` and not to the application as a whole.
    for (const auto& key : expected) {
        std::string full = "plugin:" + key;
        EXPECT_EQ(table().check("main", full), std::nullopt) << full;
        EXPECT_EQ(table().check("settings", full), "Command " + full + " not allowed by ACL") << full;
    }
}

// One call and its expected verdict. When `allowed` is false, the refusal text is derived from
// `command`, so a case never spells it out.
struct CallCase {
    const char* window;
    const char* command;
    bool allowed;
};

class Calls : public ::testing::TestWithParam<CallCase> {};

// An empty optional means the call may go ahead; otherwise it holds the refusal. The text must
// repeat the command exactly as it was asked for, even when the name is malformed, as in
// "plugin:clipboard-manager|".
TEST_P(Calls, AreAllowedOrRefusedWithTheAclText) {
    const auto& c = GetParam();
    auto verdict = table().check(c.window, c.command);
    if (c.allowed) {
        EXPECT_EQ(verdict, std::nullopt);
    } else {
        EXPECT_EQ(verdict, std::string("Command ") + c.command + " not allowed by ACL");
    }
}

// Pairs granted commands with refused ones of the same facility (dialog `ask` against `confirm`),
// so a grant cannot spread to a whole facility. Window names must match in full and in case:
// "Main", "main2" and the empty name are all refused. A name without the "plugin:" prefix passes
// from whichever window sends it.
INSTANTIATE_TEST_SUITE_P(
    Main, Calls,
    ::testing::Values(CallCase{"main", "plugin:clipboard-manager|write_html", false},
                      CallCase{"main", "plugin:clipboard-manager|read_text", true},
                      CallCase{"main", "plugin:dialog|confirm", false}, CallCase{"main", "plugin:dialog|open", false},
                      CallCase{"main", "plugin:dialog|save", false}, CallCase{"main", "plugin:dialog|ask", true},
                      CallCase{"main", "plugin:dialog|message", true},
                      CallCase{"main", "plugin:deep-link|register", false},
                      CallCase{"main", "plugin:opener|reveal_item_in_dir", false},
                      CallCase{"main", "plugin:opener|open_path", false}, CallCase{"main", "plugin:os|locale", false},
                      CallCase{"main", "plugin:os|hostname", true}, CallCase{"main", "plugin:os|platform", true},
                      CallCase{"main", "plugin:global-shortcut|register_all", false},
                      CallCase{"main", "plugin:global-shortcut|unregister", false},
                      CallCase{"main", "plugin:core:window|hide", false},  // the IPC name has no "core:"
                      CallCase{"main", "plugin:window|hide", true},
                      CallCase{"main", "plugin:store|set", true},
                      CallCase{"main", "plugin:nothing|set", false},
                      CallCase{"main", "plugin:clipboard-manager", false},
                      CallCase{"main", "plugin:clipboard-manager|", false},
                      CallCase{"Main", "plugin:store|set", false}, CallCase{"main2", "plugin:store|set", false},
                      CallCase{"", "plugin:store|set", false},
                      // The application's own commands never meet the table.
                      CallCase{"main", "show_app", true}, CallCase{"other", "take_pending_deep_links", true}));

TEST(OpenerScope, AdmitsOnlyTheWebsitesAndTheSignInPage) {
    const std::string site = MANIFEST_WEBSITE_URL, www = MANIFEST_WEBSITE_WWW_URL, sandbox = MANIFEST_SANDBOX_URL,
                      backend = MANIFEST_BACKEND_URL;
    // The patterns cover the address from its first character, and the slash after the host is
    // part of them. A host that merely begins with the site's name therefore fails, as does the
    // site's address inside another address's query. On the backend only the authorize page is
    // admitted, with or without a query; its neighbours under /auth/v1/ are not.
    const std::vector<std::pair<std::string, bool>> cases = {
        {site + "/", true},
        {site + "/support/", true},
        {site + "/es/releases/v0.4.9/?from=app#notes", true},
        {www + "/pricing", true},
        {sandbox + "/", true},
        {backend + "/auth/v1/authorize?provider=google&redirect_to=snipdock%3A%2F%2Fauth%2Fcallback", true},
        {backend + "/auth/v1/authorize", true},
        {backend + "/rest/v1/synced_items", false},
        {backend + "/auth/v1/token", false},
        {site, false},  // no path: not one of the patterns
        {site + ".evil.test/", false},
        {site + "@evil.test/", false},
        {"https://evil.test/?" + site + "/", false},
        {"mailto:someone@example.test", false},
        {"tel:+15550100", false},
        {"http://example.test/", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    for (const auto& [url, ok] : cases) {
        auto verdict = table().check_open_url("main", url);
        if (ok) {
            EXPECT_EQ(verdict, std::nullopt) << url;
        } else {
            // The refusal quotes the address unchanged, so for the empty one the text ends right
            // after "url ".
            EXPECT_EQ(verdict, "Not allowed to open url " + url) << url;
        }
    }
    // The window's right to the command is settled before the address: an address that `main` may
    // open gives the command refusal here, not the one about the url.
    EXPECT_EQ(table().check_open_url("other", site + "/"), "Command plugin:opener|open_url not allowed by ACL");
    const UrlScope* scope = table().url_scope("main", "opener", "open_url");
    ASSERT_NE(scope, nullptr);
    // Compared as a vector, so the order of the patterns counts as well as their text.
    EXPECT_EQ(scope->allow, (std::vector<std::string>{site + "/*", www + "/*", sandbox + "/*",
                                                        backend + "/auth/v1/authorize*"}));
    EXPECT_TRUE(scope->deny.empty());
    // A granted command that carries no scope gives a null pointer, so callers must test the
    // result before using it.
    EXPECT_EQ(table().url_scope("main", "store", "set"), nullptr);
}

TEST(UrlPatterns, StarStandsForAnyFurtherCharacters) {
    const std::vector<std::tuple<const char*, const char*, bool>> cases = {
        {"https://a.test/*", "https://a.test/", true},        {"https://a.test/*", "https://a.test", false},
        {"https://a.test/*", "https://a.test/x?y=[1]", true}, {"*", "", true},
        {"a*b*c", "aXXbYYc", true},                          {"a*b*c", "aXXbYY", false},
        {"a?c", "abc", false},                               {"a?c", "a?c", true},
        {"https://*.test/", "https://x.y.test/", true},      {"https://*.test/", "https://x.test/more", false},
    };
    for (const auto& [pattern, url, ok] : cases) EXPECT_EQ(matches_url_pattern(pattern, url), ok) << pattern << " ~ " << url;
}

// The defaults let a test name only the parts it needs. The last number in a grant picks its entry
// in `scopes`, counting from one, and 0 means the grant has no scope.
PermissionTable::Data data_with(std::vector<PermissionTable::Grant> grants,
                                std::vector<PermissionTable::Denial> denials = {},
                                std::vector<UrlScope> scopes = {}) {
    return PermissionTable::Data{std::move(grants), std::move(denials), std::move(scopes)};
}

TEST(PermissionRules, WindowPatternsDenialsAndScopes) {
    // Each grant exercises one rule: a star in a window name, a list with a character range, a
    // scope, and a grant to every window that a denial then narrows. With a single scope in the
    // list, the 1 on `open_url` refers to that scope.
    PermissionTable t(data_with(
        {{"store", "get", {"settings-*"}, true, 0},
         {"store", "set", {"main", "tool-[0-9]"}, true, 0},
         {"opener", "open_url", {"main"}, true, 1},
         {"dialog", "ask", {"*"}, true, 0}},
        {{"dialog", "ask", {"guest"}}},
        {UrlScope{{"https://ok.test/*"}, {"https://ok.test/private*"}}}));
    EXPECT_TRUE(t.allows("settings-1", "store", "get"));
    // The hyphen before the star is required, so the bare name "settings" stays outside
    // "settings-*".
    EXPECT_FALSE(t.allows("settings", "store", "get"));
    EXPECT_TRUE(t.allows("tool-3", "store", "set"));
    // Unlike address patterns, window patterns understand bracket ranges: "tool-[0-9]" takes
    // "tool-3" but not "tool-x".
    EXPECT_FALSE(t.allows("tool-x", "store", "set"));
    EXPECT_TRUE(t.allows("anyone", "dialog", "ask"));
    EXPECT_FALSE(t.allows("guest", "dialog", "ask")) << "a denial wins over a grant";
    EXPECT_EQ(t.check_open_url("main", "https://ok.test/page"), std::nullopt);
    // This address matches both the allow and the deny pattern of the scope, and the deny pattern
    // wins.
    EXPECT_EQ(t.check_open_url("main", "https://ok.test/private/1"), "Not allowed to open url https://ok.test/private/1");
}

// Bad data must stop the constructor, so a mistake cannot surface later as a puzzling verdict. The
// cases are an unclosed bracket, an empty window pattern, a scope number past the end of the list,
// and a grant whose flag is false.
TEST(PermissionRules, MalformedDataIsRefusedWhenTheTableIsMade) {
    EXPECT_THROW(PermissionTable(data_with({{"store", "get", {"main["}, true, 0}})), std::invalid_argument);
    EXPECT_THROW(PermissionTable(data_with({{"store", "get", {""}, true, 0}})), std::invalid_argument);
    // The list holds one scope, so 1 is the highest number a grant may use and 2 is the first that
    // points at nothing.
    EXPECT_THROW(PermissionTable(data_with({{"opener", "open_url", {"main"}, true, 2}}, {}, {UrlScope{}})),
                 std::invalid_argument);
    EXPECT_THROW(PermissionTable(data_with({{"store", "get", {"main"}, false, 0}})), std::invalid_argument);
}

}  // namespace
