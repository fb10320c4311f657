#pragma once
// The compressed web-client files the build packed into the executable, and the
// embedded asset provider that serves them to the webview.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/assets.hpp"
#include "manifest/description.hpp"

namespace snipdock::manifest {

struct ScriptHash {
    enum class Kind { Script, Style };
    Kind kind = Kind::Script;
    std::string_view source;  // "'sha256-<base64>'"
};

struct AssetEntry {
    std::string_view path;        // "/index.html", "/assets/..."
    std::string_view compressed;  // one complete Brotli stream
};

struct DocumentHashes {
    std::string_view path;
    std::span<const ScriptHash> hashes;
};

// Constant data in the executable's read-only section. `entries` and
// `documents` are sorted by path (bytewise), paths are unique.
struct AssetTable {
    std::span<const AssetEntry> entries;
    std::span<const ScriptHash> global_hashes;
    std::span<const DocumentHashes> documents;
};

// The table of the built web client (generated).
const AssetTable& embedded_asset_table();

// Log target of the asset lookups.
inline constexpr const char* kAssetLogTarget = "snipdock::manifest::assets";

// Decompresses one complete Brotli stream; nothing when it is damaged,
// truncated or followed by stray bytes.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::string_view compressed);

// Percent-decodes `text`; the bytes that come out are read as UTF-8 with every
// invalid sequence replaced by U+FFFD.
std::string percent_decode_lossy(std::string_view text);

class EmbeddedAssets final : public framework::AssetProvider {
public:
    EmbeddedAssets(const AssetTable& table, SecurityPolicy policy);

    // Plain bytes of the file at `path` ("/" is put in front when missing).
    std::optional<std::vector<std::uint8_t>> read(std::string_view path) const;
    // The global script hashes followed by the document's own (none for a path
    // that is not an HTML document of the table).
    std::vector<ScriptHash> hashes_for(std::string_view path) const;
    // The policy header value for a served HTML document: the base policy with
    // the document's nonces and hashes added.
    std::string policy_for(std::string_view key, const std::vector<std::string>& script_nonces,
                           const std::vector<std::string>& style_nonces) const;

    std::optional<framework::AssetResponse> serve(std::string_view request_path) const override;

    const AssetTable& table() const { return table_; }

private:
    const AssetEntry* find(std::string_view key) const;

    const AssetTable& table_;
    SecurityPolicy policy_;
};

// Placeholders a document may carry where a fresh nonce belongs.
inline constexpr std::string_view kScriptNoncePlaceholder = "__SNIPDOCK_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__SNIPDOCK_STYLE_NONCE__";

}  // namespace snipdock::manifest
