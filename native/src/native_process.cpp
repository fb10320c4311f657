/*
 * Starts a program with posix_spawn, sends its standard output and error to two temporary files,
 * and waits for it up to a deadline. command_output_until drives the run: it creates the files,
 * spawns the child, then alternates a non-blocking waitpid with short waits on a pidfd. After the
 * exit it reads both files back and returns them with the raw wait status. Stack objects own the
 * descriptors and the file names, so early returns clean up as well.
 */
#include "src/native_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "framework/engine_settings.hpp"

namespace snipdock::native_process {

namespace {
using framework::Failure;
using framework::Outcome;

// Takes the error number as a parameter because the posix_spawn functions return it instead of
// setting errno.
std::string os_error(const std::string& what, int error) {
    return what + ": " + std::strerror(error) + " (os error " + std::to_string(error) + ")";
}

std::uint64_t wall_clock_ns() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 would wrap to a huge unsigned number, so it counts as 0.
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which the destructor of RunFiles
    // relies on.
    std::filesystem::remove(path, ignored);
}

// Both output files for one run, removed whatever way the run ends.
struct RunFiles {
    OutputFile out;
    OutputFile err;
    ~RunFiles() {
        remove_quietly(out.path());
        remove_quietly(err.path());
    }
};

// Readable once the child has exited, so a poll step ends the moment it does
// instead of sleeping its whole length; -1 where the kernel has no pidfd.
struct ExitNotice {
    int fd;
    // The pid must not have been reaped yet; until then the kernel cannot give the number to
    // another process.
    explicit ExitNotice(pid_t pid) : fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
    ~ExitNotice() {
        if (fd >= 0) ::close(fd);
    }
    void wait_at_most(Clock::duration step) const {
        if (fd < 0) return std::this_thread::sleep_for(step);
        pollfd p{fd, POLLIN, 0};
        // Rounded up, so 0.4 ms left becomes 1 ms; rounded down it would be 0, and the caller's
        // loop would spin until the deadline.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(step).count();
        (void)::poll(&p, 1, static_cast<int>(ms));
    }
};

// The wait after the kill collects the exit status, without which the child would remain as a
// zombie. It blocks, and starts again when a signal interrupts it.
void kill_and_reap(pid_t pid) {
    (void)::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}
}  // namespace

// The exit code has a meaning only after a normal exit, so that is tested first; a child ended by
// a signal is no success.
bool CommandOutput::success() const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

// The source is left with -1, so that only one of the two objects closes the descriptor.
OutputFile::OutputFile(OutputFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

Outcome<OutputFile> create_native_output_file(const std::string& label) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) return Failure{"no temporary directory: " + ec.message()};
    const std::string stem =
        "snipdock-native-" + std::to_string(::getpid()) + "-" + std::to_string(wall_clock_ns()) + "-" + label + "-";
    for (int attempt = 0; attempt < kOutputFileAttempts; ++attempt) {
        std::filesystem::path path = dir / (stem + std::to_string(attempt));
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return OutputFile{fd, std::move(path)};
        // Only a name already taken is worth another attempt; an error such as a missing
        // permission would meet the next name too.
        if (errno != EEXIST) return Failure{os_error("cannot create " + path.string(), errno)};
    }
    return Failure{kNoUniqueFileError};
}

Outcome<std::string> read_native_output_file(const OutputFile& file) {
    // The child's descriptor shares its file offset with this one: after it has written 300 bytes
    // the offset is 300, and reading without the rewind would find nothing.
    if (::lseek(file.fd(), 0, SEEK_SET) < 0) return Failure{os_error("cannot read " + file.path().string(), errno)};
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(file.fd(), buffer, sizeof buffer);
        if (n == 0) return content;
        if (n < 0) {
            if (errno == EINTR) continue;
            return Failure{os_error("cannot read " + file.path().string(), errno)};
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

Outcome<CommandOutput> command_output_until(const Command& command, Clock::time_point deadline) {
    if (Clock::now() >= deadline) return Failure{kTimedOutError};
    auto out = create_native_output_file("stdout");
    if (!out.ok()) return Failure{out.error()};
    auto err = create_native_output_file("stderr");
    if (!err.ok()) {
        // RunFiles does not exist yet at this point, so the first file has to be removed by hand.
        remove_quietly(out.value().path());
        return Failure{err.error()};
    }
    RunFiles files{std::move(out).value(), std::move(err).value()};
    if (Clock::now() >= deadline) return Failure{kTimedOutError};

    posix_spawn_file_actions_t actions;
    if (int e = posix_spawn_file_actions_init(&actions); e != 0) return Failure{os_error("cannot prepare the child", e)};
    // The originals are close-on-exec, but a dup2 copy does not inherit that flag, so the child
    // keeps the files only as its standard output and error.
    int e = posix_spawn_file_actions_adddup2(&actions, files.out.fd(), STDOUT_FILENO);
    if (e == 0) e = posix_spawn_file_actions_adddup2(&actions, files.err.fd(), STDERR_FILENO);
    if (e != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return Failure{os_error("cannot hand the output files to the child", e)};
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The child starts with no signal blocked and every signal at its default,
    // whatever the thread that runs it had set up for itself.
    posix_spawnattr_t attr;
    if (e = posix_spawnattr_init(&attr); e != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return Failure{os_error("cannot prepare the child", e)};
    }
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Ours without the engine's switches, which are no business of the programs we run.
    const std::vector<std::string> environment = framework::environment_for_programs();
    // These pointers borrow from the strings in environment, which must therefore live until
    // posix_spawn has returned.
    std::vector<char*> envp;
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    e = ::posix_spawn(&pid, command.program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (e != 0) return Failure{os_error("cannot start " + command.program, e)};
    const ExitNotice exited(pid);

    // Each round asks for the exit before it looks at the clock, so a child that finished right at
    // the deadline still has its output returned.
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            auto stdout_bytes = read_native_output_file(files.out);
            if (!stdout_bytes.ok()) return Failure{stdout_bytes.error()};
            auto stderr_bytes = read_native_output_file(files.err);
            if (!stderr_bytes.ok()) return Failure{stderr_bytes.error()};
            return CommandOutput{status, std::move(stdout_bytes).value(), std::move(stderr_bytes).value()};
        }
        if (r < 0 && errno != EINTR) {
            // Not killed: a pid we can no longer wait for may belong to someone else by now.
            return Failure{os_error("cannot ask the state of " + command.program, errno)};
        }
        auto now = Clock::now();
        if (now >= deadline) {
            kill_and_reap(pid);
            return Failure{kTimedOutError};
        }
        // Waits 10 ms at most, or less near the end: with 4 ms left the step is 4 ms.
        exited.wait_at_most(std::min<Clock::duration>(std::chrono::milliseconds(10), deadline - now));
    }
}

}  // namespace snipdock::native_process
