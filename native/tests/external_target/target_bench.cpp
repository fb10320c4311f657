// Figures of the external target on a display of our own with openbox: what
// one xdotool call costs through the runner, beside the runner's own cost for
// a program that does nothing, and a whole paste-target lookup.
#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "src/native_process.hpp"
#include "src/selection_target.hpp"
#include "tests/support/files.hpp"
#include "tests/support/processes.hpp"

namespace np = snipdock::native_process;
namespace st = snipdock::selection_target;
using namespace std::chrono_literals;

namespace {

struct Figures {
    double median, p95;
};

template <class Fn>
Figures time_runs(int runs, Fn fn) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        fn();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

void print(const char* what, int runs, Figures f) {
    std::printf("%s, %d runs: median %.2f ms, p95 %.2f ms\n", what, runs, f.median, f.p95);
}

}  // namespace

int main() {
    snipdock::testing::XvfbDisplay display;
    snipdock::testing::ScopedEnv env("DISPLAY", display.name());
    snipdock::testing::ChildProcess openbox({"openbox"}, {display.env()});
    snipdock::testing::ChildProcess target({SNIPDOCK_PASTE_TARGET_FIXTURE, "Bench Target"},
                                           {display.env(), "GDK_BACKEND=x11", "NO_AT_BRIDGE=1"});
    if (!target.read_line(30s)) {
        std::fprintf(stderr, "the paste target did not start\n");
        return 1;
    }
    // Until openbox has the target active, so the lookups measure the real answer.
    for (auto until = st::Clock::now() + 30s; st::Clock::now() < until; std::this_thread::sleep_for(20ms)) {
        if (st::selection_capture_target(st::Clock::now() + 2s).ok()) break;
    }
    constexpr int kRuns = 50;
    print("runner alone (/bin/true)", kRuns, time_runs(kRuns, [] {
              (void)np::command_output_until({"/bin/true", {}}, np::Clock::now() + 5s);
          }));
    print("one xdotool call (getactivewindow) through the runner", kRuns, time_runs(kRuns, [] {
              (void)np::command_output_until({st::kXdotoolPath, {"getactivewindow"}}, np::Clock::now() + 5s);
          }));
    print("paste-target lookup (getactivewindow + getwindowpid)", kRuns, time_runs(kRuns, [] {
              (void)st::capture_paste_target_after_hide(st::Clock::now() + 5s);
          }));
    return 0;
}
