#pragma once
// One instance per user: the first process owns the application's name on
// the session bus; a later launch hands its arguments and working directory
// to that owner over the bus and ends. The owner takes launches on a thread
// of its own ("snipdock-single-instance" in logs; the kernel name is cut to
// 15 bytes), which stops, bounded, at the application's exit.
//
// No session bus: there is nobody to ask, so the launch runs on as an
// instance of its own (the caller warns). With a bus, a launch that neither
// owns the name nor hands itself over (an owner that is hung, or busy past
// the limit) must not run: two instances would both write the user's store.
// A launch driven by test automation never hands itself over (its driver
// would wait for a browser that is gone): it owns the name when it is free,
// and otherwise runs on beside the owner.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/plugin.hpp"

namespace snipdock::plugins::single_instance {

inline constexpr const char* kThreadName = "snipdock-single-instance";

struct Options {
    // The bus name (the application identifier); the object path derives from it.
    std::string name;
    // False under test automation (see above).
    bool hand_over = true;
    // How long a later launch waits for the owner to take its arguments.
    std::chrono::milliseconds hand_over_limit{5000};
};

// The arguments of a later launch (program path included) and its working directory.
using LaunchHandler = std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;

class Guard;

struct Claim {
    enum class Kind {
        Primary,     // this process owns the name: `guard` takes later launches
        HandedOver,  // the owner took this launch: end the process now
        Unguarded,   // runs on without the guard; `reason` says why
        Refused,     // must not run: `reason` says why, for the user
    };
    Kind kind = Kind::Unguarded;
    std::shared_ptr<Guard> guard;
    std::string reason;
    bool no_bus = false;  // Unguarded because the session bus is unreachable
};

// Asks the bus for `options.name`. `args` is this launch's argument list.
Claim claim(const Options& options, const std::vector<std::string>& args);

class Guard {
public:
    ~Guard();
    // Starts taking launches; those that arrived before wait for this.
    void attach(LaunchHandler handler);
    // Stops taking launches and gives up the name. Waits at most `limit`
    // for a launch being handled.
    void stop(std::chrono::milliseconds limit);

    struct Impl;
    explicit Guard(std::unique_ptr<Impl> impl);

private:
    friend Claim claim(const Options& options, const std::vector<std::string>& args);
    std::unique_ptr<Impl> impl_;
};

// The facility, first in the order: it holds the guard of a primary process
// (none when unguarded), hands launches to `on_launch` once the application
// exists, and stops the guard at the exit.
using AppLaunchHandler =
    std::function<void(framework::App&, const std::vector<std::string>& args, const std::string& cwd)>;
std::shared_ptr<framework::Plugin> make_plugin(std::shared_ptr<Guard> guard, AppLaunchHandler on_launch,
                                               std::chrono::milliseconds stop_limit = std::chrono::milliseconds{1500});

}  // namespace snipdock::plugins::single_instance
