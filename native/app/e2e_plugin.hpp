#pragma once
#include <array>

#include "framework/plugin.hpp"

namespace snipdock::e2e {

// Test-build-only commands: echo, fail, emit from a worker thread, binary
// replies, and failures forced for crash reporting (a reported native failure;
// a fatal error: an exception nobody catches, or a fatal signal), and URLs
// reported by the deep-link facility as if the desktop had opened them.
class ProbePlugin final : public framework::Plugin {
public:
    std::string name() const override { return "e2e"; }
    bool handle(const std::string& command, framework::Invocation& inv) override;
    static constexpr std::array<const char*, 9> commands() {
        return {"echo", "echo_u64", "fail", "emit_from_thread", "binary", "pid", "report_failure", "crash", "open_urls"};
    }
};

}  // namespace snipdock::e2e
