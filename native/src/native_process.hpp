#pragma once
// Running an external program until it exits or a deadline passes. Output is
// collected through temporary files rather than pipes, so a child that writes
// more than a pipe holds never blocks on a runner that is only polling it.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/outcome.hpp"

namespace snipdock::native_process {

using Clock = std::chrono::steady_clock;

inline constexpr const char* kTimedOutError = "native subprocess timed out";
inline constexpr const char* kNoUniqueFileError = "unable to allocate a unique native subprocess output file";
// Names tried per output file before giving up: the pid and the nanoseconds
// already make a clash unlikely, the attempt number covers a coarse clock.
inline constexpr int kOutputFileAttempts = 16;

// Started by its path as given, never through a shell or a search of PATH;
// the arguments reach it one by one as written.
struct Command {
    std::string program;
    std::vector<std::string> args;
};

struct CommandOutput {
    int wait_status = 0;  // as waitpid reports it; judging it is the caller's
    std::string stdout_bytes;
    std::string stderr_bytes;
    bool success() const;
};

// An open output file and its path; closes the file, and does not remove it.
class OutputFile {
public:
    OutputFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    ~OutputFile();
    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

private:
    int fd_;
    std::filesystem::path path_;
};

// "snipdock-native-{pid}-{nanoseconds}-{label}-{attempt}" in the system
// temporary directory, created new (never an existing file).
framework::Outcome<OutputFile> create_native_output_file(const std::string& label);
// Its whole content from the beginning.
framework::Outcome<std::string> read_native_output_file(const OutputFile& file);

// Runs `command` with this process's environment and standard input. At the
// deadline a running child is killed and reaped, and the run fails with
// kTimedOutError. The output files exist only while the command runs.
framework::Outcome<CommandOutput> command_output_until(const Command& command, Clock::time_point deadline);

}  // namespace snipdock::native_process
