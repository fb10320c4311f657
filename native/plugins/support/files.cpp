/*
 * Finds per-user directories and replaces, reads and cleans up whole files with plain POSIX calls.
 * A write goes to a temporary file beside the target and is renamed over it; the cleanup
 * recognises such files by the same mark and name shape, so the two must change together. Failed
 * system calls that are reported leave as std::system_error with errno kept in the code. A counter
 * for temporary names is the only state kept between calls.
 */
#include "plugins/support/files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace snipdock::plugins::support {

namespace fs = std::filesystem;

namespace {

// The kind of error stays apart from the text, which names the path: a
// caller that must not show paths can still say what went wrong.
[[noreturn]] void throw_sys(const std::string& what, int err) { throw std::system_error(err, std::generic_category(), what); }

fs::path home_dir() {
    // An empty or relative HOME counts as unset; the password database is asked next.
    if (const char* home = std::getenv("HOME"); home && *home && fs::path(home).is_absolute()) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    throw std::runtime_error("The home directory cannot be determined (HOME is not set)");
}

// Closes a descriptor on every path out of a function.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // Gives the descriptor up without closing it, so the destructor cannot close a number that may
    // by then belong to another open file.
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

}  // namespace

fs::path xdg_base_dir(const char* env_var, std::string_view fallback_under_home) {
    // The base-directory rules ignore relative values.
    if (const char* v = std::getenv(env_var); v && *v && fs::path(v).is_absolute()) return v;
    return home_dir() / fs::path(std::string(fallback_under_home));
}

fs::path user_data_dir(std::string_view identifier) {
    return xdg_base_dir("XDG_DATA_HOME", ".local/share") / std::string(identifier);
}

fs::path user_config_dir(std::string_view identifier) { return user_config_home() / std::string(identifier); }

fs::path user_config_home() { return xdg_base_dir("XDG_CONFIG_HOME", ".config"); }

fs::path user_state_dir(std::string_view identifier) {
    return xdg_base_dir("XDG_STATE_HOME", ".local/state") / std::string(identifier);
}

// Walks the path from its first component and checks or creates each prefix in turn: /a/b/c is
// handled as /, /a, /a/b, /a/b/c.
void ensure_dir(const fs::path& dir, unsigned mode, bool restrict_existing) {
    fs::path current;
    for (const auto& part : dir) {
        current /= part;
        struct stat st {};
        // stat follows links, so a link to a directory passes as a directory.
        if (::stat(current.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                throw_sys("Cannot create directory " + dir.string() + " (" + current.string() + " is in the way)", ENOTDIR);
            continue;
        }
        if (errno != ENOENT)
            throw_sys("Cannot create directory " + dir.string(), errno);
        if (::mkdir(current.c_str(), mode) != 0) {
            // Another process or thread may create the directory between the stat and the mkdir;
            // that is no failure.
            if (errno == EEXIST) continue;
            throw_sys("Cannot create directory " + current.string(), errno);
        }
        // A new directory's entry lives in its parent: make it durable too.
        Fd parent;
        parent.fd = ::open(current.has_parent_path() ? current.parent_path().c_str() : ".",
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Syncing the parent is best effort: if it cannot be opened or synced, the directory still
        // counts as created.
        if (parent.fd >= 0) ::fsync(parent.fd);
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0)
        throw_sys("Cannot create directory " + dir.string(), errno);
    // The mask drops the file type bits, so 040755 is compared as 0755. Only the owner's
    // directories are touched. Since mkdir applies the umask, a directory created just above can
    // be corrected here as well.
    if (restrict_existing && (st.st_mode & 07777) != mode && st.st_uid == getuid()) {
        if (::chmod(dir.c_str(), mode) != 0)
            throw_sys("Cannot restrict directory " + dir.string(), errno);
    }
}

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<name>.tmp-<pid>-<counter>": what write_file_durably names its temporary files.
bool is_temporary_of(std::string_view candidate, std::string_view name) {
    // Something must follow the mark. For the name "notes.json", the candidate
    // "notes.json.tmp-812-3" is cut down to "812-3", whose two halves around the dash must both be
    // digits.
    if (candidate.size() <= name.size() + kTemporaryMark.size()) return false;
    if (candidate.substr(0, name.size()) != name) return false;
    candidate.remove_prefix(name.size());
    if (candidate.substr(0, kTemporaryMark.size()) != kTemporaryMark) return false;
    candidate.remove_prefix(kTemporaryMark.size());
    auto dash = candidate.find('-');
    return dash != std::string_view::npos && all_digits(candidate.substr(0, dash)) &&
           all_digits(candidate.substr(dash + 1));
}

}  // namespace

void write_file_durably(const fs::path& file, std::string_view content, unsigned mode) {
    static std::atomic<unsigned long> counter{0};
    const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
    // The process id keeps processes apart and the counter keeps writes within one process apart,
    // so simultaneous writes of one file never share a temporary file.
    const fs::path temp = dir / (file.filename().string() + std::string(kTemporaryMark) + std::to_string(::getpid()) +
                                 "-" + std::to_string(counter.fetch_add(1)));
    // The error number comes in as an argument, taken before unlink runs, because unlink may
    // overwrite errno.
    auto fail = [&](const std::string& step, int err) {
        ::unlink(temp.c_str());
        throw_sys("Cannot " + step + " " + file.string(), err);
    };

    Fd out;
    // O_EXCL refuses a name that already exists, so a leftover is never written into. If this open
    // fails there is nothing of ours to unlink, hence the plain throw below instead of fail.
    out.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (out.fd < 0) throw_sys("Cannot write " + file.string(), errno);
    // The umask may have narrowed the mode given to open; fchmod sets it exactly.
    if (::fchmod(out.fd, mode) != 0) fail("set the mode of", errno);
    const char* p = content.data();
    std::size_t left = content.size();
    // write may take fewer bytes than offered, so the loop moves on by what was taken. Empty
    // content skips it and leaves an empty file.
    while (left > 0) {
        ssize_t n = ::write(out.fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write", errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The content must reach the disk before the rename; otherwise a crash could leave the
    // target's name on a file whose data was never stored.
    if (::fsync(out.fd) != 0) fail("flush", errno);
    // Released first, so the descriptor is closed once even when close reports an error.
    if (::close(out.release()) != 0) fail("close", errno);
    if (::rename(temp.c_str(), file.c_str()) != 0) fail("replace", errno);

    // The rename itself is only durable once the directory entry is on disk.
    Fd d;
    // The new content is already in place by now, so a throw from here is about its durability
    // only.
    d.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d.fd < 0 || ::fsync(d.fd) != 0)
        throw_sys("Cannot flush the directory of " + file.string(), errno);
}

std::size_t remove_leftover_temporaries(const fs::path& file) {
    const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const std::string name = file.filename().string();
    std::size_t removed = 0;
    // A directory that cannot be opened ends the loop at once and gives 0 instead of throwing.
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string candidate = it->path().filename().string();
        if (!is_temporary_of(candidate, name)) continue;
        // Only plain files: a directory or a link of that name is not ours.
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

std::optional<std::string> read_file_if_exists(const fs::path& file) {
    Fd in;
    in.fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) {
        // Only a missing file is answered with nothing. Other reasons, such as missing rights,
        // throw, so a caller does not mistake an unreadable file for an absent one.
        if (errno == ENOENT) return std::nullopt;
        throw_sys("Cannot read " + file.string(), errno);
    }
    std::string out;
    // One allocation for the whole file: a store file can be hundreds of megabytes.
    if (struct stat st {}; ::fstat(in.fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    // The size from fstat only served to reserve memory. Reading goes on until read returns 0, so
    // a file that has grown since is still read to its end.
    for (;;) {
        ssize_t n = ::read(in.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_sys("Cannot read " + file.string(), errno);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace snipdock::plugins::support
