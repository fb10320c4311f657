/*
 * Streams an update into a hidden temporary file beside the program, has it checked there and
 * renames it over the program. install_over sets the order and calls the caller's fetch and verify
 * at their places in it. Staged owns the temporary file, so an exception from any step before the
 * rename, the caller's included, removes it.
 */
#include "plugins/updater/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace snipdock::plugins::updater {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int error) {
    if (error == ENOSPC || error == EDQUOT) return "there is not enough free disk space";
    return std::strerror(error);
}

// Creation and cleanup both build names from this prefix: the target "app" gives ".app.update-"
// and six characters chosen by mkstemp.
std::string staged_prefix(const fs::path& target) { return "." + target.filename().string() + ".update-"; }
constexpr std::size_t kStagedSuffixLength = 6;  // mkstemp's XXXXXX

// A download cut short by a kill leaves its temporary file behind (as large
// as the image); the next download clears what earlier ones left.
void remove_stale_staged_files(const fs::path& target) {
    const std::string prefix = staged_prefix(target);
    std::error_code ec;
    for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Prefix and exact length must both fit. For "app" the prefix has 12 characters, so only
        // names of 18 are considered.
        if (name.size() != prefix.size() + kStagedSuffixLength || !name.starts_with(prefix)) continue;
        std::error_code kind_ec;
        // symlink_status does not follow links, so a link with a fitting name is left alone. The
        // separate error code keeps a failure here from ending the loop.
        if (it->symlink_status(kind_ec).type() != fs::file_type::regular) continue;
        ::unlink(it->path().c_str());
    }
}

// The temporary file beside the target, removed unless it was moved into place.
class Staged {
public:
    explicit Staged(const fs::path& target) {
        std::string pattern = (target.parent_path() / (staged_prefix(target) + "XXXXXX")).string();
        // mkstemp writes the chosen name into its argument, so it needs a writable buffer with a
        // terminating null, and the path is taken from that buffer afterwards.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        fd_ = ::mkstemp(buffer.data());
        // A constructor that throws gets no destructor call, which suits this case: no file was
        // created.
        if (fd_ < 0)
            throw InstallError("Cannot create the update's temporary file in " + target.parent_path().string() +
                               ": " + errno_text(errno));
        path_ = buffer.data();
    }
    ~Staged() {
        close_fd();
        if (!moved_) ::unlink(path_.c_str());
    }
    Staged(const Staged&) = delete;
    Staged& operator=(const Staged&) = delete;

    int fd() const { return fd_; }
    const fs::path& path() const { return path_; }
    void close_fd() {
        if (fd_ >= 0) ::close(fd_);
        // Marks the descriptor as closed, so the destructor's call after an explicit close does
        // nothing.
        fd_ = -1;
    }
    void moved() { moved_ = true; }

private:
    int fd_ = -1;
    fs::path path_;
    bool moved_ = false;
};

void fsync_directory(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // The rename has happened; a directory that cannot be synced only makes
    // it less durable, not undone.
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

void install_over(const fs::path& target, const InstallSteps& steps) {
    struct stat old {};
    if (::stat(target.c_str(), &old) != 0)
        throw InstallError("Cannot find the program to update at " + target.string() + ": " + errno_text(errno));
    if (!S_ISREG(old.st_mode)) throw InstallError("The program to update at " + target.string() + " is not a file");

    remove_stale_staged_files(target);
    Staged staged(target);
    const WriteFn write = steps.write ? steps.write : WriteFn(&::write);
    steps.fetch([&](const char* data, std::size_t size) {
        while (size > 0) {
            ssize_t n = write(staged.fd(), data, size);
            if (n < 0 && errno == EINTR) continue;
            // A write that takes 0 bytes sets no errno and would repeat forever, so it is reported
            // as a full disk.
            if (n <= 0)
                throw InstallError("Cannot write the update next to " + target.string() + ": " +
                                   errno_text(n < 0 ? errno : ENOSPC));
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    });
    // Durable before it is checked, so what was checked is what survives a crash.
    if (::fsync(staged.fd()) != 0)
        throw InstallError("Cannot write the update next to " + target.string() + ": " + errno_text(errno));
    // mkstemp creates the file with mode 0600. Without the old permissions, say 0755, the updated
    // program could not be started.
    if (::fchmod(staged.fd(), old.st_mode & 07777) != 0)
        throw InstallError("Cannot give the update the program's permissions: " + errno_text(errno));
    // Closed before the file becomes the program, because Linux refuses to run a file that is
    // still open for writing.
    staged.close_fd();
    steps.verify(staged.path());
    if (::rename(staged.path().c_str(), target.c_str()) != 0)
        throw InstallError("Cannot move the update over " + target.string() + ": " + errno_text(errno));
    // The temporary name is gone after the rename, so the destructor must no longer unlink it.
    staged.moved();
    fsync_directory(target.parent_path());
}

}  // namespace snipdock::plugins::updater
