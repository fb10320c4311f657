/*
 * Answers asset requests with files read from a root directory. serve() decodes the path, makes it
 * relative to the root, reads the file whole into memory and labels it through content_type_for().
 * A path that cannot be decoded, leads upwards or names no readable regular file gets no answer.
 */
#include "framework/directory_assets.hpp"

#include <glib.h>

#include <fstream>
#include <iterator>

namespace snipdock::framework {

std::string content_type_for(std::string_view path) {
    // Looks for the last dot of the whole path, not of the file name: "v1.2/LICENSE" gives
    // "2/LICENSE", which matches no entry and gets the default type.
    auto dot = path.rfind('.');
    std::string ext = dot == std::string_view::npos ? "" : std::string(path.substr(dot + 1));
    for (auto& c : ext) c = static_cast<char>(g_ascii_tolower(c));
    if (ext == "html" || ext == "htm") return "text/html";
    if (ext == "js" || ext == "mjs") return "text/javascript";
    if (ext == "css") return "text/css";
    if (ext == "json" || ext == "map") return "application/json";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "gif") return "image/gif";
    if (ext == "webp") return "image/webp";
    if (ext == "ico") return "image/x-icon";
    if (ext == "woff2") return "font/woff2";
    if (ext == "woff") return "font/woff";
    if (ext == "ttf") return "font/ttf";
    if (ext == "txt") return "text/plain";
    if (ext == "wasm") return "application/wasm";
    return "application/octet-stream";
}

std::optional<AssetResponse> DirectoryAssets::serve(std::string_view request_path) const {
    char* decoded = g_uri_unescape_string(std::string(request_path).c_str(), nullptr);
    if (!decoded) return std::nullopt;
    std::string path(decoded);
    g_free(decoded);
    if (path.empty() || path == "/") path = "/index.html";
    // The leading slash must go, because joining an absolute path would replace the root.
    // Normalizing folds inner steps, so "/a/../b.js" becomes "b.js", and a ".." that remains leads
    // above the root.
    std::filesystem::path rel = std::filesystem::path(path).relative_path().lexically_normal();
    // Never step outside the root, whatever the request says.
    for (const auto& part : rel)
        if (part == "..") return std::nullopt;
    auto full = root_ / rel;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(full, ec)) return std::nullopt;
    std::ifstream in(full, std::ios::binary);
    if (!in) return std::nullopt;
    AssetResponse r;
    r.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    r.content_type = content_type_for(full.string());
    return r;
}

}  // namespace snipdock::framework
