#pragma once
// Collects the lines a logger writes, to assert on exact texts.

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace snipdock::testing {

class LogCapture {
public:
    explicit LogCapture(const std::string& pattern = "%l %v")
        : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)) {
        sink_->set_pattern(pattern);
    }
    ~LogCapture() {
        if (registered_) spdlog::drop(*registered_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    // A logger of its own that writes here.
    std::shared_ptr<spdlog::logger> logger(const std::string& name = "test") const {
        auto l = std::make_shared<spdlog::logger>(name, sink_);
        l->set_level(spdlog::level::trace);
        return l;
    }
    // For code that looks its logger up by name: registers one under `name`
    // (replacing any other) until this capture ends.
    void register_as(const std::string& name) {
        spdlog::drop(name);
        spdlog::register_logger(logger(name));
        registered_ = name;
    }
    std::vector<std::string> lines() const { return sink_->last_formatted(); }
    std::size_t count(const std::string& line) const {
        auto all = lines();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const std::string& l) {
            return l.find(line) != std::string::npos;
        }));
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    std::optional<std::string> registered_;
};

}  // namespace snipdock::testing
