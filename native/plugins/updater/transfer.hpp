#pragma once
// HTTPS transfers of the updater over libcurl: certificate and host checks
// always on, https only (redirects too), bounded in time and size.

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

// The body of a 200 answer to GET `url`. Throws TransferError otherwise.
std::string fetch_text(const std::string& url, const Trust& trust, const TransferLimits& limits = {});

// GET `url`, handing the body to `sink` chunk by chunk; an exception thrown
// by `sink` ends the transfer and is passed on unchanged. Throws
// TransferError when the answer is not a 200 or the transfer ends early.
void download(const std::string& url, const Trust& trust, const std::function<void(const char*, std::size_t)>& sink,
              const TransferLimits& limits = {});

}  // namespace snipdock::plugins::updater
