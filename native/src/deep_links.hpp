#pragma once
// The queue of deep links waiting for the web client's handler, tied to the
// handler generation that every page load of the main webview renews.

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "framework/outcome.hpp"

namespace snipdock::deep_links {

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
    // A page load of the main webview started: not ready, next generation.
    std::uint64_t rearm();
    bool ready();

private:
    std::mutex mutex_;
    std::deque<std::string> pending_;
    std::uint64_t generation_;
    bool ready_ = false;
};

// The page-load handler's work for the main webview, with its log line.
void on_main_page_load_started(DeepLinkQueue& queue);

}  // namespace snipdock::deep_links
