/*
 * Starts child processes with piped input and output, runs a private X server, and reads this
 * process's memory figures. A ChildProcess gathers output in a buffer through fill, which
 * read_line and read_all both drain against a deadline. Its wait, running and stop share one pid
 * field, set to -1 once the child is reaped, so no later signal can reach a reused pid. An
 * XvfbDisplay is ready once its constructor returns, and its env string can be passed to a
 * ChildProcess.
 */
#pragma once
// Child processes and a private Xvfb display for the suites that need X.
// Every process is started here and stopped by its own pid.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace snipdock::testing {

// Owns the child and its pipe ends. It can be moved but not copied, so one object is responsible
// for stopping and reaping.
class ChildProcess {
public:
    ChildProcess() = default;
    // `env` entries ("NAME=value") are added to the inherited environment.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                 const std::string& stdin_data = {}, bool keep_stdin_open = false) {
        // Close-on-exec removes the original pipe descriptors in the child, while the dup2 copies
        // on 0 and 1 stay open. Without it the child would hold a write end of its own stdin and
        // never see end of file.
        int out[2], in[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(in[0], 0);
            int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 2);  // xclip chatters on stderr even with -quiet
            // putenv keeps the pointer rather than a copy; the strings live in the child's memory
            // until exec replaces it.
            for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(in[0]);
        out_fd_ = out[0];
        if (!stdin_data.empty()) (void)!::write(in[1], stdin_data.data(), stdin_data.size());
        // An open write end keeps the child from seeing end of input until stop closes it;
        // otherwise input ends right after stdin_data.
        if (keep_stdin_open) in_fd_ = in[1];
        else ::close(in[1]);
    }
    ChildProcess(ChildProcess&& o) noexcept { *this = std::move(o); }
    // Swapping hands this object's former process to the source, whose destructor then stops it.
    // The move constructor swaps with the default values, leaving the source with nothing to stop.
    ChildProcess& operator=(ChildProcess&& o) noexcept {
        std::swap(pid_, o.pid_);
        std::swap(out_fd_, o.out_fd_);
        std::swap(in_fd_, o.in_fd_);
        std::swap(buffer_, o.buffer_);
        return *this;
    }
    ~ChildProcess() { stop(); }

    pid_t pid() const { return pid_; }

    // Reads stdout until a full line arrives or the deadline passes.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                // The newline is dropped and the rest is kept for the next call: "a\nb" returns
                // "a" and leaves "b". An unfinished line stays in the buffer, where read_all can
                // still return it.
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            if (!fill(deadline)) return std::nullopt;
        }
    }

    // Reads stdout to its end (or the deadline) and reaps the process.
    std::string read_all(std::chrono::milliseconds timeout, int* status = nullptr) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (fill(deadline)) {
        }
        std::string all = std::move(buffer_);
        buffer_.clear();
        // Uses what is left of the same deadline, so a child that closes stdout but keeps running
        // gives status -1.
        int st = wait(deadline);
        if (status) *status = st;
        return all;
    }

    // Exit status, or -1 when it did not end before the deadline.
    int wait(std::chrono::steady_clock::time_point deadline) {
        while (pid_ > 0) {
            int st = 0;
            pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                // Death by a signal is reported the way shells do it: SIGTERM, 15, gives 143.
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            // Checked after waitpid, so even an expired deadline gets one attempt to reap.
            if (std::chrono::steady_clock::now() >= deadline) return -1;
            ::usleep(2000);
        }
        return -1;
    }

    // Reaps a child that has ended and discards its status, so a later wait returns -1.
    bool running() {
        if (pid_ <= 0) return false;
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // Asks politely first and kills after two seconds. The final waitpid can block without
            // a deadline because SIGKILL cannot be ignored.
            if (wait(std::chrono::steady_clock::now() + std::chrono::seconds(2)) == -1 && pid_ > 0) {
                ::kill(pid_, SIGKILL);
                int st;
                ::waitpid(pid_, &st, 0);
            }
            pid_ = -1;
        }
        if (out_fd_ >= 0) ::close(out_fd_);
        if (in_fd_ >= 0) ::close(in_fd_);
        // Resetting the descriptors makes a second stop harmless, as when the destructor follows
        // an explicit call.
        out_fd_ = in_fd_ = -1;
    }

private:
    // Appends one chunk of output to the buffer. False means the deadline passed, polling failed
    // or the output ended, so callers stop looping.
    bool fill(std::chrono::steady_clock::time_point deadline) {
        if (out_fd_ < 0) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The cast truncates, so less than one millisecond left counts as expired.
        if (left.count() <= 0) return false;
        pollfd p{out_fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[65536];
        ssize_t n = ::read(out_fd_, buf, sizeof buf);
        // A hangup also wakes poll, and read then returns 0. Marking the descriptor closed makes
        // later calls return at once.
        if (n <= 0) {
            ::close(out_fd_);
            out_fd_ = -1;
            return false;
        }
        buffer_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int in_fd_ = -1;
    std::string buffer_;
};

// Xvfb on a display number it picks itself (-displayfd), so parallel suites
// never share one.
class XvfbDisplay {
public:
    explicit XvfbDisplay(const char* screen = "640x480x24") {
        // Made without close-on-exec, because Xvfb must inherit the write end that -displayfd
        // names.
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 2);
            // -noreset: a server that resets when its last client leaves
            // refuses connections meanwhile, which would make a suite's next
            // client fail now and then.
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0", screen,
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // With the parent's write end closed, an Xvfb that exits early ends the read loop instead
        // of using up the ten seconds.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (::poll(&p, 1, 100) > 0) {
                char c;
                // Reads byte by byte up to the newline: "99\n" becomes the name ":99".
                ssize_t n = ::read(fds[0], &c, 1);
                if (n <= 0 || c == '\n') break;
                number.push_back(c);
            }
        }
        ::close(fds[0]);
        if (number.empty()) {
            // A constructor that throws does not run its own destructor, so the server must be
            // stopped here.
            stop();
            throw std::runtime_error("Xvfb did not report a display number");
        }
        name_ = ":" + number;
    }
    ~XvfbDisplay() { stop(); }
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    const std::string& name() const { return name_; }
    std::string env() const { return "DISPLAY=" + name_; }

private:
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st;
            ::waitpid(pid_, &st, 0);
            pid_ = -1;
        }
    }
    pid_t pid_ = -1;
    std::string name_;
};

// Peak resident memory of this process since the last reset, in bytes.
inline void reset_peak_rss() {
    int fd = ::open("/proc/self/clear_refs", O_WRONLY);
    if (fd >= 0) {
        (void)!::write(fd, "5", 1);
        ::close(fd);
    }
}
// The field must include its colon, as the number is parsed right after it. The kernel reports kB,
// so 2048 becomes 2097152 bytes; an absent field gives 0.
inline std::size_t rss_bytes(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    std::size_t kb = 0;
    std::size_t len = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, len) == 0) kb = std::strtoull(line + len, nullptr, 10);
    }
    std::fclose(f);
    return kb * 1024;
}
inline std::size_t peak_rss() { return rss_bytes("VmHWM:"); }

}  // namespace snipdock::testing
