#pragma once
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/plugin.hpp"

namespace snipdock::e2e {

// Test-build-only commands: echo, fail, emit from a worker thread, binary
// replies, and failures forced for crash reporting (a reported native failure;
// a fatal error: an exception nobody catches, or a fatal signal), and URLs
// reported by the deep-link facility as if the desktop had opened them; a
// second launch handed in while the application hears its exit, from a
// thread of its own as the single-instance guard would.
class ProbePlugin final : public framework::Plugin {
public:
    std::string name() const override { return "e2e"; }
    bool handle(const std::string& command, framework::Invocation& inv) override;
    // The page's console lines, kept in order from the document's start, so a
    // suite can read what the client logged before it could attach.
    std::string page_script() const override {
        return R"js((() => {
  const lines = [];
  Object.defineProperty(window, '__SNIPDOCK_E2E_CONSOLE__', { value: lines });
  for (const level of ['debug', 'info', 'warn', 'error']) {
    const original = console[level].bind(console);
    console[level] = (...args) => {
      // Start-up is what suites read; a long run keeps no more than this.
      if (lines.length < 5000) lines.push({ level, text: args.map((a) => (a instanceof Error ? a.message : String(a))).join(' ') });
      original(...args);
    };
  }
})();)js";
    }
    void on_run_event(framework::App& app, const framework::RunEvent& event) override;
    static constexpr std::array<const char*, 12> commands() {
        return {"echo", "echo_u64", "fail", "emit_from_thread", "binary", "pid", "report_failure", "crash", "open_urls",
                "second_launch_at_exit", "clipboard_polls", "image_requests"};
    }

private:
    std::mutex mutex_;
    std::optional<std::vector<std::string>> launch_at_exit_;
};

}  // namespace snipdock::e2e
