#pragma once
// HTTPS transfers of the updater over libcurl: certificate and host checks
// always on, https only (redirects too), bounded in time and size.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace snipdock::plugins::updater {

class TransferError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TransferLimits {
    // A host that does not answer the handshake in this time is down for us.
    std::chrono::milliseconds connect_timeout{10'000};
    // The manifest is a few hundred bytes: anything slower is a broken host.
    std::chrono::milliseconds manifest_timeout{30'000};
    std::size_t manifest_max_bytes = 1 << 20;
    // Artifacts are large and links slow: the download ends only when it
    // stalls (below the floor for the whole window) or passes the hard bound.
    long stall_floor_bytes_per_second = 1024;
    std::chrono::seconds stall_window{60};
    std::chrono::minutes download_timeout{30};
    std::size_t artifact_max_bytes = std::size_t{1} << 30;
};

struct Trust {
    // Certificates to trust instead of the system's (the test executable's
    // stand-in CA); nothing: the system store.
    std::optional<std::filesystem::path> ca_file;
};

// Set from any thread, it ends a transfer under way within about a second
// (libcurl looks at it at least that often, also while nothing arrives).
using AbortFlag = std::atomic<bool>;
inline constexpr const char* kTransferAborted = "The update transfer was stopped because SnipDock is quitting";

// The body of a 200 answer to GET `url`. Throws TransferError otherwise, and
// with kTransferAborted once `abort` is set.
std::string fetch_text(const std::string& url, const Trust& trust, const TransferLimits& limits = {},
                       const AbortFlag* abort = nullptr);

// GET `url`, handing the body to `sink` chunk by chunk; an exception thrown
// by `sink` ends the transfer and is passed on unchanged. Throws
// TransferError when the answer is not a 200, the transfer ends early or
// `abort` is set.
void download(const std::string& url, const Trust& trust, const std::function<void(const char*, std::size_t)>& sink,
              const TransferLimits& limits = {}, const AbortFlag* abort = nullptr);

}  // namespace snipdock::plugins::updater
