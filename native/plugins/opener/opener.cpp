/*
 * Checks a URL from the page against allow and deny rules and, if it is admitted, passes it to the
 * desktop's default handler. Patterns are parsed into rules when the plugin is made, and a
 * requested URL goes through the same parse_url, so both sides are compared as scheme, host, port
 * and rest. The launcher receives the URL's original text and not the parsed form, which is why
 * text that parsers may read differently is refused first. The launch is asynchronous: the page's
 * reply is sent from the launcher's callback.
 */
#include "plugins/opener/opener.hpp"

#include <gio/gio.h>
#include <glib.h>
#include <spdlog/spdlog.h>

#include "framework/engine_settings.hpp"

#include "opener_page_script_js.hpp"  // generated from page_script.js

namespace snipdock::plugins::opener {

namespace {

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(g_ascii_tolower(c));
    return out;
}

int default_port(const std::string& scheme) {
    if (scheme == "https") return 443;
    if (scheme == "http") return 80;
    return -1;
}

// Characters on which URL parsers disagree (a browser reads "\" as "/", for
// instance), so a URL holding one could be checked as one place and opened as
// another. None of them belongs in a well-formed URL.
bool has_ambiguous_characters(std::string_view url) {
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7f || c == '\\') return true;
    }
    return false;
}

// A URL in comparable form: scheme and host in lower case, the port filled in where a default is
// known, and rest holding path, query and fragment joined together.
struct ParsedUrl {
    std::string scheme, host, rest;
    int port = -1;
};

std::optional<ParsedUrl> parse_url(std::string_view text) {
    std::string owned(text);
    GError* error = nullptr;
    GUri* uri = g_uri_parse(owned.c_str(), G_URI_FLAGS_NONE, &error);
    if (!uri) {
        g_clear_error(&error);
        return std::nullopt;
    }
    std::optional<ParsedUrl> out;
    const char* host = g_uri_get_host(uri);
    if (!g_uri_get_userinfo(uri) && host && *host) {
        ParsedUrl p;
        p.scheme = ascii_lower(g_uri_get_scheme(uri));
        p.host = ascii_lower(host);
        p.port = g_uri_get_port(uri) == -1 ? default_port(p.scheme) : g_uri_get_port(uri);
        // GUri has already removed dot segments (also percent-encoded ones).
        const char* path = g_uri_get_path(uri);
        p.rest = (path && *path) ? path : "/";
        if (const char* q = g_uri_get_query(uri)) p.rest += std::string("?") + q;
        if (const char* f = g_uri_get_fragment(uri)) p.rest += std::string("#") + f;
        out = std::move(p);
    }
    g_uri_unref(uri);
    return out;
}

bool rest_matches(const std::string& pattern, const std::string& rest) {
    if (!pattern.empty() && pattern.back() == '*') {
        std::string_view prefix(pattern.data(), pattern.size() - 1);
        // substr stops at the end of a shorter rest, which then simply compares unequal.
        return std::string_view(rest).substr(0, prefix.size()) == prefix;
    }
    return pattern == rest;
}

bool rule_matches(const UrlRule& rule, const ParsedUrl& url) {
    return rule.scheme == url.scheme && rule.host == url.host && rule.port == url.port &&
           rest_matches(rule.rest, url.rest);
}

}  // namespace

UrlRule parse_rule(std::string_view pattern) {
    auto bad = [&](const std::string& why) {
        return std::invalid_argument("URL pattern `" + std::string(pattern) + "` " + why);
    };
    auto sep = pattern.find("://");
    if (sep == std::string_view::npos || sep == 0) throw bad("has no scheme and host");
    auto path_start = pattern.find('/', sep + 3);
    if (path_start == std::string_view::npos) throw bad("has no path (write \"/*\" for any path)");
    std::string_view origin = pattern.substr(0, path_start);
    std::string_view rest = pattern.substr(path_start);
    if (origin.find('*') != std::string_view::npos) throw bad("has a wildcard in its scheme or host");
    if (auto star = rest.find('*'); star != std::string_view::npos && star + 1 != rest.size())
        throw bad("has a wildcard before its end");
    // Only the origin is parsed, with "/" standing in for the path. The rest is kept as written,
    // so a pattern has to spell it the way parse_url returns it for a URL.
    auto parsed = parse_url(std::string(origin) + "/");
    if (!parsed || has_ambiguous_characters(origin)) throw bad("does not name a scheme and host");
    UrlRule rule;
    rule.scheme = parsed->scheme;
    rule.host = parsed->host;
    rule.port = parsed->port;
    rule.rest = std::string(rest);
    return rule;
}

UrlAllowList::UrlAllowList(const std::vector<std::string>& allow, const std::vector<std::string>& deny) {
    for (const auto& p : allow) allow_.push_back(parse_rule(p));
    for (const auto& p : deny) deny_.push_back(parse_rule(p));
}

bool UrlAllowList::admits(std::string_view url) const {
    if (has_ambiguous_characters(url)) return false;
    auto parsed = parse_url(url);
    if (!parsed) return false;
    // Deny rules come first, so a match there wins over any allow rule. With no allow rules
    // nothing is admitted.
    for (const auto& rule : deny_)
        if (rule_matches(rule, *parsed)) return false;
    for (const auto& rule : allow_)
        if (rule_matches(rule, *parsed)) return true;
    return false;
}

std::string refusal(std::string_view url) { return "Not allowed to open url " + std::string(url); }

Launcher default_launcher() {
    return [](const std::string& url, std::function<void(framework::Outcome<void>)> done) {
        using Done = std::function<void(framework::Outcome<void>)>;
        // The C callback carries a single pointer, so the function moves to the heap until the
        // callback takes ownership and deletes it.
        auto* pending = new Done(std::move(done));
        // The browser is none of the engine's business: it starts without our switches.
        GAppLaunchContext* context = g_app_launch_context_new();
        // Changes the environment of the launched program, not that of this process.
        for (const auto& name : framework::added_engine_switches()) g_app_launch_context_unsetenv(context, name.c_str());
        g_app_info_launch_default_for_uri_async(
            url.c_str(), context, nullptr,
            [](GObject*, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Done> done(static_cast<Done*>(data));
                GError* error = nullptr;
                if (g_app_info_launch_default_for_uri_finish(result, &error)) {
                    (*done)(framework::success());
                } else {
                    // The message is copied before g_clear_error frees it.
                    std::string why = error ? error->message : "unknown error";
                    g_clear_error(&error);
                    (*done)(framework::Failure{why});
                }
            },
            pending);
        // Drops this function's own reference; the launch still under way holds another.
        g_object_unref(context);
    };
}

namespace {
class OpenerPlugin final : public framework::Plugin {
public:
    OpenerPlugin(UrlAllowList allow, Launcher launcher) : allow_(std::move(allow)), launcher_(std::move(launcher)) {}

    std::string name() const override { return "opener"; }
    std::string page_script() const override { return kOpenerPageScriptJs; }

    bool handle(const std::string& command, framework::Invocation& inv) override {
        if (command != "open_url") return false;
        auto url = inv.args().get<std::string>("url");
        if (!allow_.admits(url)) {
            // The URL itself may carry query values: it stays out of the log.
            spdlog::warn("[OPENER] refused a URL outside the allow-list");
            inv.responder.reject(refusal(url));
            return true;
        }
        // The callback may run after handle has returned, so it holds its own copies of the
        // responder and the URL.
        launcher_(url, [responder = inv.responder, url](framework::Outcome<void> launched) {
            if (!launched.ok()) responder.reject("Failed to open url " + url + ": " + launched.error());
            else responder.resolve_null();
        });
        return true;
    }

private:
    UrlAllowList allow_;
    Launcher launcher_;
};
}  // namespace

std::shared_ptr<framework::Plugin> make_plugin(const std::vector<std::string>& allow,
                                               const std::vector<std::string>& deny, Launcher launcher) {
    // The rules are parsed here, so an unusable pattern throws before a plugin exists and not at
    // the page's first request.
    return std::make_shared<OpenerPlugin>(UrlAllowList(allow, deny), std::move(launcher));
}

}  // namespace snipdock::plugins::opener
