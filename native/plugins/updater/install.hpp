#pragma once
// Replacing a program file with a downloaded update without ever leaving it
// half written: the new bytes go to a temporary file in the same directory,
// are checked and made durable there, take the old file's permissions, and
// only then move over the old file with one rename. Whatever fails before the
// rename leaves the old file exactly as it was and removes the temporary one.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <stdexcept>

namespace snipdock::plugins::updater {

class InstallError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How bytes reach the temporary file; ::write, except in tests that need a
// disk that fills up.
using WriteFn = std::function<ssize_t(int fd, const void* data, std::size_t size)>;

struct InstallSteps {
    // Receives the sink for the new file's bytes; throws to give up.
    std::function<void(const std::function<void(const char*, std::size_t)>& sink)> fetch;
    // Checks the complete temporary file before anything is replaced; throws to refuse it.
    std::function<void(const std::filesystem::path& staged)> verify;
    WriteFn write;  // empty: ::write
};

// Replaces the regular file `target` as described above, after removing the
// temporary files earlier attempts left beside it. Throws InstallError
// for its own failures, and passes on those of `fetch` and `verify`.
void install_over(const std::filesystem::path& target, const InstallSteps& steps);

}  // namespace snipdock::plugins::updater
