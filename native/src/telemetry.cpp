#include "src/telemetry.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/crash_report.hpp"
#include "src/log_target.hpp"

#ifndef SNIPDOCK_NATIVE_SENTRY_DSN
#define SNIPDOCK_NATIVE_SENTRY_DSN ""
#endif
#ifndef SNIPDOCK_VERSION
#define SNIPDOCK_VERSION "0.0.0"
#endif

namespace snipdock::telemetry {

namespace {

constexpr const char* kLogger = "snipdock_lib::telemetry";
constexpr const char* kPanicPrefix = "Native panic at ";
// A fatal report gets this long to leave before the process goes on ending.
constexpr std::chrono::milliseconds kFatalFlushLimit{2000};
constexpr std::chrono::milliseconds kStopLimit{2000};

// The reporter behind the guard; shared so a report racing the guard's end
// still holds what it uses.
std::mutex g_mutex;
std::shared_ptr<platform::CrashReporter> g_reporter;
std::atomic<bool> g_fatal_reported{false};

std::shared_ptr<platform::CrashReporter> reporter() {
    std::lock_guard lock(g_mutex);
    return g_reporter;
}

std::string trim(const std::string& s) {
    const char* blanks = " \t\n\r\f\v";
    auto first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

const char* arch_name() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#else
    return "unknown";
#endif
}

void report_fatal(const std::string& location, const std::string& payload) {
    if (g_fatal_reported.exchange(true)) return;
    auto r = reporter();
    if (!r) return;
    r->capture_message(platform::Level::Fatal, kPanicPrefix + location + ": " + payload, kLogger);
    r->flush(kFatalFlushLimit);
}

std::terminate_handler g_previous_terminate = nullptr;

void on_terminate() {
    std::string payload = "unknown panic payload";
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            payload = e.what();
        } catch (const std::string& s) {
            payload = s;
        } catch (const char* s) {
            payload = s;
        } catch (...) {
        }
    } else {
        payload = "std::terminate called without an active exception";
    }
    report_fatal("std::terminate", payload);
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

// A fatal signal cannot build or send a report where it strikes (nothing
// there is safe to call), so the handler hands the signal number to a
// watcher thread through a pipe and waits, bounded, for its answer.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
int g_signal_pipe[2] = {-1, -1};
int g_ack_pipe[2] = {-1, -1};
std::thread g_watcher;

void on_fatal_signal(int sig) {
    // SA_RESETHAND has put the default action back: raising again ends the process as it would have.
    if (!g_fatal_reported.load()) {
        unsigned char byte = static_cast<unsigned char>(sig);
        if (write(g_signal_pipe[1], &byte, 1) == 1) {
            pollfd fd{g_ack_pipe[0], POLLIN, 0};
            poll(&fd, 1, static_cast<int>(kFatalFlushLimit.count()) + 500);
        }
    }
    raise(sig);
}

void watch_signals() {
    while (true) {
        unsigned char byte = 0;
        ssize_t n = read(g_signal_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1 || byte == 0) return;  // closed, or asked to end
        const char* name = sigabbrev_np(byte);
        report_fatal("a fatal signal", std::string("signal SIG") + (name ? name : std::to_string(byte).c_str()));
        unsigned char ack = 1;
        (void)!write(g_ack_pipe[1], &ack, 1);
    }
}

void install_fatal_handlers() {
    g_previous_terminate = std::set_terminate(on_terminate);
    if (pipe2(g_signal_pipe, O_CLOEXEC) != 0 || pipe2(g_ack_pipe, O_CLOEXEC) != 0) return;
    g_watcher = std::thread([] {
        pthread_setname_np(pthread_self(), "snipdock-crash-w");
        // Fatal signals meant for the process are taken elsewhere.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        watch_signals();
    });
    for (int sig : kFatalSignals) {
        struct sigaction action {};
        action.sa_handler = on_fatal_signal;
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
}

void remove_fatal_handlers() {
    for (int sig : kFatalSignals) signal(sig, SIG_DFL);
    if (g_previous_terminate) std::set_terminate(g_previous_terminate);
    if (g_watcher.joinable()) {
        unsigned char stop = 0;
        (void)!write(g_signal_pipe[1], &stop, 1);
        g_watcher.join();
    }
}

}  // namespace

std::string build_destination() { return SNIPDOCK_NATIVE_SENTRY_DSN; }

std::optional<std::string> choose_destination(const std::string& built,
                                              const std::function<std::optional<std::string>(const char*)>& env) {
    if (auto b = trim(built); !b.empty()) return b;
    for (const char* name : {"SENTRY_DSN", "SENTRY_DSN_URL"}) {
        if (auto value = env(name)) {
            if (auto t = trim(*value); !t.empty()) return t;
        }
    }
    return std::nullopt;
}

const std::string& release_name() {
    static const std::string name = std::string("snipdock@") + SNIPDOCK_VERSION;
    return name;
}

SentryGuard::SentryGuard(std::shared_ptr<platform::CrashReporter> reporter) : reporter_(std::move(reporter)) {}

SentryGuard::SentryGuard(SentryGuard&& other) noexcept : reporter_(std::move(other.reporter_)) {}

SentryGuard::~SentryGuard() {
    if (!reporter_) return;
    remove_fatal_handlers();
    {
        std::lock_guard lock(g_mutex);
        g_reporter.reset();
    }
    reporter_->stop(kStopLimit);
}

std::optional<SentryGuard> init_sentry_guard() {
    auto chosen = choose_destination(build_destination(), [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    });
    if (!chosen) return std::nullopt;
    // A destination that is not a DSN leaves reporting off rather than
    // stopping the program.
    auto dsn = platform::parse_dsn(*chosen);
    if (!dsn) return std::nullopt;
    std::map<std::string, std::string> tags = {
        {"runtime", "native"}, {"app_version", SNIPDOCK_VERSION}, {"os", "linux"}, {"arch", arch_name()}};
    auto r = std::make_shared<platform::CrashReporter>(*dsn, release_name(), std::move(tags));
    {
        std::lock_guard lock(g_mutex);
        g_reporter = r;
    }
    install_fatal_handlers();
    return SentryGuard(r);
}

void capture_native_error(const std::string& step, const std::string& error) {
    try {
        std::string message = step + ": " + error;
        logging::target(kLogger)->error("[SENTRY] {}", message);
        if (auto r = reporter()) r->capture_message(platform::Level::Error, message, kLogger);
    } catch (...) {
        // Reporting a failure must never become a failure of its own.
    }
}

}  // namespace snipdock::telemetry
