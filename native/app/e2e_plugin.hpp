#pragma once
#include <array>

#include "framework/plugin.hpp"

namespace snipdock::e2e {

// Test-build-only commands: echo, fail, emit from a worker thread, binary replies.
class ProbePlugin final : public framework::Plugin {
public:
    std::string name() const override { return "e2e"; }
    bool handle(const std::string& command, framework::Invocation& inv) override;
    static constexpr std::array<const char*, 6> commands() {
        return {"echo", "echo_u64", "fail", "emit_from_thread", "binary", "pid"};
    }
};

}  // namespace snipdock::e2e
