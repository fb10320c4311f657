#pragma once
// What the asset scheme asks of whoever holds the web client's files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace snipdock::framework {

struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::vector<std::uint8_t> body;
    // Extra response headers (for example Content-Security-Policy on documents).
    std::vector<std::pair<std::string, std::string>> headers;
};

class AssetProvider {
public:
    virtual ~AssetProvider() = default;
    // `request_path` is the path of an app://localhost/ URL exactly as the
    // webview sent it (still percent-encoded, query stripped). No answer means 404.
    virtual std::optional<AssetResponse> serve(std::string_view request_path) const = 0;
};

}  // namespace snipdock::framework
