#pragma once
// Temporary directories, environment scopes and file helpers every suite uses.

#include <filesystem>
#include <optional>
#include <string>

namespace snipdock::testing {

// A private directory below the system's temporary directory, removed with
// everything in it (also where a test took its permissions away).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets (or, with no value, removes) one environment variable for its lifetime
// and puts back what was there before.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

std::string read_text(const std::filesystem::path& p);
void write_text(const std::filesystem::path& p, const std::string& text);
// Permission bits of `p`, 0 when it cannot be read.
unsigned mode_of(const std::filesystem::path& p);

}  // namespace snipdock::testing
