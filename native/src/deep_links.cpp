#include "src/deep_links.hpp"

#include <limits>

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
    if (generation != generation_) return framework::Failure{kStaleGenerationError};
    ready_ = true;
    std::vector<std::string> out(pending_.begin(), pending_.end());
    pending_.clear();
    return out;
}

bool DeepLinkQueue::queue(const std::string& url) {
    std::lock_guard lock(mutex_);
    if (ready_) return true;
    if (pending_.size() >= kMaxPendingDeepLinks) {
        pending_.pop_front();
        log()->warn("[DEEP_LINK] Pending callback queue reached its bound; dropping the oldest callback");
    }
    pending_.push_back(url);
    return false;
}

std::uint64_t DeepLinkQueue::rearm() {
    std::lock_guard lock(mutex_);
    ready_ = false;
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

}  // namespace snipdock::deep_links
