#pragma once
// Collects the lines a logger writes, to assert on exact texts.

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace snipdock::testing {

class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)) {
        sink_->set_pattern("%l %v");
    }
    // A logger of its own that writes here.
    std::shared_ptr<spdlog::logger> logger(const std::string& name = "test") const {
        auto l = std::make_shared<spdlog::logger>(name, sink_);
        l->set_level(spdlog::level::trace);
        return l;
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
};

}  // namespace snipdock::testing
