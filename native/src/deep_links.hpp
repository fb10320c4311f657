#pragma once
// The queue of deep links waiting for the web client's handler, tied to the
// handler generation that every page load of the main webview renews.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/outcome.hpp"
#include "platform/url.hpp"

namespace snipdock::framework {
class App;
}

namespace snipdock::deep_links {

inline constexpr const char* kScheme = "snipdock";
inline constexpr const char* kAutostartFlag = "--snipdock-autostart";

inline constexpr std::size_t kMaxPendingDeepLinks = 32;
inline constexpr const char* kStaleGenerationError = "Deep-link renderer generation is stale";

// Managed state: the links waiting for the web client's handler, the handler's
// generation and whether the current generation's handler is ready.
class DeepLinkQueue {
public:
    explicit DeepLinkQueue(std::uint64_t generation = 1) : generation_(generation == 0 ? 1 : generation) {}
    // `prepare_deep_link_handler`: the current generation.
    std::uint64_t generation();
    // `take_pending_deep_links`: the queued links, oldest first, or the stale error.
    framework::Outcome<std::vector<std::string>> take(std::uint64_t generation);
    // True when the handler is ready (the caller emits the link itself);
    // false when the link was queued.
    bool queue(const std::string& url);
    // `queue`, telling the generation whose ready page is to get the link.
    bool admit(const std::string& url, std::uint64_t& ready_generation);
    // After the emit of a link admitted for `generation`: false when it
    // stands (the same page), or when a page load since then made it wait in
    // the queue again, oldest first; true when a newer page is ready and the
    // link must be emitted again, `generation` now that page's.
    bool emitted_for(const std::string& url, std::uint64_t& generation);
    // A page load of the main webview started: not ready, next generation.
    std::uint64_t rearm();
    bool ready();

private:
    void push_locked(const std::string& url, bool oldest);

    std::mutex mutex_;
    std::deque<std::string> pending_;
    std::uint64_t generation_;
    bool ready_ = false;
};

// The page-load handler's work for the main webview, with its log line.
void on_main_page_load_started(DeepLinkQueue& queue);

// What a log line may say about a link: never a query value.
struct SanitizedDeepLink {
    std::string scheme, host, path;
    bool has_token = false, has_refresh_token = false, has_code = false;
    // "{scheme}://{host}{path} [token:{..}, refresh:{..}, code:{..}]"
    std::string display() const;
};
SanitizedDeepLink sanitize_deep_link(std::string_view raw);
// The debug form of a list of links: ["<display>", ...].
std::string sanitized_list(const std::vector<std::string>& urls);
bool has_query_param(const platform::Url& url, std::string_view name);

// The first argument that parses as a URL of exactly our scheme.
std::optional<platform::Url> extract_deep_link_from_args(const std::vector<std::string>& args);

// `queue.queue` with the URL's serialisation.
bool queue_deep_link(DeepLinkQueue& queue, const platform::Url& url);

// Shows the main window for a link; a failure is logged, never passed on.
void show_window_for_deep_link(framework::App& app);

// Hands one link on: queued, or emitted with `emit` when the handler is
// ready; queued again when a page load started around the emit. An
// exception from `emit` reaches the caller.
void deliver_link(DeepLinkQueue& queue, const std::string& url, const std::function<void(const std::string&)>& emit);
// deliver_link with the `deep-link` event. A failed emit is logged with
// `emit_failure` and the link dropped.
void deliver(framework::App& app, const platform::Url& url, const char* emit_failure);

// The links the process was started with, from the setup step.
void deliver_startup_links(framework::App& app, const std::vector<std::string>& urls);
// URLs the deep-link facility reports while running: a JSON list of URL texts.
void on_open_urls(framework::App& app, const std::string& payload);
// The arguments of a second launch (program path included), on the
// single-instance guard's thread.
void on_second_launch(framework::App& app, const std::vector<std::string>& args);

}  // namespace snipdock::deep_links
