/*
 * Carries deep links from startup, open-URL payloads and second launches to the page, holding them
 * back while no page is ready. Calling take() with the current generation empties the queue and
 * switches later links to direct emission. A new page load rearms the queue, which makes the
 * earlier generation stale and sends links back to waiting. Delivery compares generations around
 * each emit to notice a page change in between. Log lines show links in a reduced form, without
 * their parameter values.
 */
#include "src/deep_links.hpp"

#include <algorithm>
#include <limits>

#include "framework/application.hpp"
#include "framework/json.hpp"
#include "src/desktop_window.hpp"
#include "src/log_target.hpp"

namespace snipdock::deep_links {

namespace {
auto log() { return logging::target("snipdock_lib::deep_links"); }
auto runtime_log() { return logging::target("snipdock_lib::runtime"); }
}  // namespace

std::uint64_t DeepLinkQueue::generation() {
    std::lock_guard lock(mutex_);
    return generation_;
}

framework::Outcome<std::vector<std::string>> DeepLinkQueue::take(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    // A page that has since been replaced fails here before anything changes, so it can neither
    // drain links meant for its successor nor mark the queue ready.
    if (generation != generation_) return framework::Failure{kStaleGenerationError};
    // Set under the same lock as the drain: a link arriving concurrently is either part of this
    // batch or finds the queue ready and is emitted, so none falls between the two.
    ready_ = true;
    std::vector<std::string> out(pending_.begin(), pending_.end());
    pending_.clear();
    return out;
}

// True means the link was not stored, because the page is ready and the caller has to deliver it;
// false means it now waits in the queue.
bool DeepLinkQueue::queue(const std::string& url) {
    std::uint64_t generation = 0;
    return admit(url, generation);
}

bool DeepLinkQueue::admit(const std::string& url, std::uint64_t& ready_generation) {
    std::lock_guard lock(mutex_);
    if (ready_) {
        // The caller keeps this generation and hands it to emitted_for after the emit. It is
        // written only when the result is true.
        ready_generation = generation_;
        return true;
    }
    push_locked(url, false);
    return false;
}

bool DeepLinkQueue::emitted_for(const std::string& url, std::uint64_t& generation) {
    std::lock_guard lock(mutex_);
    // An unchanged generation means no page load began during the emit, so the link is done. If it
    // was emitted under 3 and the queue is now at 4, it is either emitted again under 4 or put
    // back to wait for take().
    if (generation == generation_) return false;
    if (ready_) {
        generation = generation_;
        return true;
    }
    // Older than anything queued since the page load: it goes first.
    push_locked(url, true);
    return false;
}

// Takes no lock itself, so callers must already hold mutex_. Room is made before inserting, which
// keeps the queue within its bound.
void DeepLinkQueue::push_locked(const std::string& url, bool oldest) {
    if (pending_.size() >= kMaxPendingDeepLinks) {
        log()->warn("[DEEP_LINK] Pending callback queue reached its bound; dropping the oldest callback");
        if (oldest) return;  // the link itself is the oldest
        pending_.pop_front();
    }
    if (oldest) pending_.push_front(url);
    else pending_.push_back(url);
}

std::uint64_t DeepLinkQueue::rearm() {
    std::lock_guard lock(mutex_);
    // Pending links are left in place, so those the previous page never took carry over to the
    // next one.
    ready_ = false;
    // At the maximum the count restarts at 1 and skips 0.
    generation_ = generation_ == std::numeric_limits<std::uint64_t>::max() ? 1 : generation_ + 1;
    return generation_;
}

bool DeepLinkQueue::ready() {
    std::lock_guard lock(mutex_);
    return ready_;
}

void on_main_page_load_started(DeepLinkQueue& queue) {
    std::uint64_t generation = queue.rearm();
    runtime_log()->info("[DEEP_LINK] Main renderer page load started; rearmed callback queue generation {}", generation);
}

std::string SanitizedDeepLink::display() const {
    auto flag = [](bool b) { return b ? "true" : "false"; };
    return scheme + "://" + host + path + " [token:" + flag(has_token) + ", refresh:" + flag(has_refresh_token) +
           ", code:" + flag(has_code) + "]";
}

bool has_query_param(const platform::Url& url, std::string_view name) { return platform::has_query_param(url, name); }

SanitizedDeepLink sanitize_deep_link(std::string_view raw) {
    SanitizedDeepLink out;
    auto url = platform::parse_url(raw);
    if (!url) {
        out.scheme = out.host = out.path = "invalid";
        return out;
    }
    out.scheme = url->scheme;
    out.host = url->host.value_or("");
    // An opaque path is whatever follows the scheme, which may be anything
    // the sender chose: only hierarchical paths are route names.
    out.path = url->opaque_path ? "" : url->path;
    // The namespace is spelled out because argument-dependent lookup on the Url would also bring
    // in the platform function of the same name.
    out.has_token = deep_links::has_query_param(*url, "token");
    out.has_refresh_token = deep_links::has_query_param(*url, "refreshToken");
    out.has_code = deep_links::has_query_param(*url, "code");
    return out;
}

std::string sanitized_list(const std::vector<std::string>& urls) {
    std::string out = "[";
    for (std::size_t i = 0; i < urls.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + sanitize_deep_link(urls[i]).display() + "\"";
    }
    return out + "]";
}

std::optional<platform::Url> extract_deep_link_from_args(const std::vector<std::string>& args) {
    for (const auto& arg : args) {
        auto url = platform::parse_url(arg);
        // The first argument with the app's scheme wins. Others, such as a program path or a flag,
        // are passed over whether or not they parse as a URL.
        if (url && url->scheme == kScheme) return url;
    }
    return std::nullopt;
}

bool queue_deep_link(DeepLinkQueue& queue, const platform::Url& url) { return queue.queue(url.href()); }

void show_window_for_deep_link(framework::App& app) {
    // A failure may come back as an outcome or as an exception. Both are logged and go no further,
    // so the callers still deliver their links when the window cannot be shown.
    try {
        if (auto shown = desktop_window::show_main_window(app, "DEEP_LINK"); !shown.ok()) {
            log()->error("[DEEP_LINK] Failed to show window for deep link: {}", shown.error());
        }
    } catch (const std::exception& e) {
        log()->error("[DEEP_LINK] Failed to show window for deep link: {}", e.what());
    }
}

void deliver_link(DeepLinkQueue& queue, const std::string& url, const std::function<void(const std::string&)>& emit) {
    std::uint64_t generation = 0;
    if (!queue.admit(url, generation)) return;
    // The emit happens outside the queue's lock: a page load that starts
    // meanwhile may have taken the page the event was meant for. Such a
    // link waits for the next page, or goes to it when that one is ready.
    for (;;) {
        emit(url);
        // Each further round needs another page load during the emit and a page that is already
        // ready again; otherwise the loop ends with the link delivered or queued.
        if (!queue.emitted_for(url, generation)) return;
    }
}

void deliver(framework::App& app, const platform::Url& url, const char* emit_failure) {
    auto queue = app.state<DeepLinkQueue>();
    try {
        // The link travels as the event's data, never as script text.
        deliver_link(*queue, url.href(), [&app](const std::string& href) { app.emit("deep-link", framework::Json(href)); });
    } catch (const std::exception& e) {
        runtime_log()->error("{}: {}", emit_failure, e.what());
    }
}

void deliver_startup_links(framework::App& app, const std::vector<std::string>& urls) {
    std::vector<platform::Url> links;
    for (const auto& text : urls)
        if (auto url = platform::parse_url(text)) links.push_back(*url);
    if (links.empty()) return;
    runtime_log()->info("[DEEP_LINK] App started via deep link: {}", sanitized_list(urls));
    show_window_for_deep_link(app);
    for (const auto& url : links) deliver(app, url, "[DEEP_LINK] Failed to emit startup deep link");
}

void on_open_urls(framework::App& app, const std::string& payload) {
    std::vector<std::string> texts;
    std::vector<platform::Url> links;
    try {
        auto json = framework::Json::parse(payload);
        // The payload is checked completely before anything is logged, shown or emitted, so a bad
        // third entry also discards the two good ones before it. An empty array passes: the window
        // is shown and nothing is delivered.
        if (!json.is_array()) return;
        for (const auto& item : json) {
            if (!item.is_string()) return;
            auto url = platform::parse_url(item.get<std::string>());
            if (!url) return;
            texts.push_back(item.get<std::string>());
            links.push_back(*url);
        }
    } catch (const std::exception&) {
        return;
    }
    runtime_log()->info("[DEEP_LINK] Received deep link URLs: {}", sanitized_list(texts));
    show_window_for_deep_link(app);
    for (const auto& url : links) deliver(app, url, "[DEEP_LINK] Failed to emit deep link event");
}

void on_second_launch(framework::App& app, const std::vector<std::string>& args) {
    runtime_log()->info("App already running. Handling single-instance launch.");
    runtime_log()->info("[DEEP_LINK] Single-instance launch arguments received (count={})", args.size());
    auto link = extract_deep_link_from_args(args);
    // The flag counts only when there is no link: a launch carrying both still shows the window
    // and forwards the link.
    if (!link && std::find(args.begin(), args.end(), kAutostartFlag) != args.end()) {
        runtime_log()->info("[STARTUP] Autostart single-instance launch requested hidden window; skipping show/focus.");
        return;
    }
    try {
        if (auto shown = desktop_window::show_main_window(app, "SINGLE_INSTANCE"); !shown.ok()) {
            runtime_log()->error("[SINGLE_INSTANCE] Failed to show existing app instance: {}", shown.error());
        }
    } catch (const std::exception& e) {
        runtime_log()->error("[SINGLE_INSTANCE] Failed to show existing app instance: {}", e.what());
    }
    // Reached even when showing the window failed, since a link can be emitted or queued without
    // it.
    if (!link) return;
    runtime_log()->info("[DEEP_LINK] Forwarding deep link from single-instance launch: {}",
                        sanitize_deep_link(link->href()).display());
    deliver(app, *link, "[DEEP_LINK] Failed to forward single-instance deep link");
}

}  // namespace snipdock::deep_links
