/*
 * Serves the front-end files that are stored Brotli-compressed in a sorted table. A request path
 * is decoded, tried under several names and decompressed. HTML pages then get fresh nonces in
 * place of their placeholders, and a Content-Security-Policy header that lists those nonces
 * together with the table's hashes. The nonces in the page and in the header come from the same
 * call, so the two have to be produced together for each response.
 */
#include "manifest/asset_table.hpp"

#include <brotli/decode.h>
#include <openssl/rand.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <memory>

#include "framework/directory_assets.hpp"
#include "platform/text_encoding.hpp"

namespace snipdock::manifest {
namespace {

// Looks the logger up by name and creates it on first use. It shares the default logger's sinks
// but copies its level once, so a later change to the default level does not reach it.
std::shared_ptr<spdlog::logger> logger() {
    if (auto l = spdlog::get(kAssetLogTarget)) return l;
    auto base = spdlog::default_logger();
    auto l = std::make_shared<spdlog::logger>(kAssetLogTarget, base->sinks().begin(), base->sinks().end());
    l->set_level(base->level());
    try {
        spdlog::register_logger(l);
    } catch (const spdlog::spdlog_ex&) {
        // Another thread registered it first; use that one.
        if (auto existing = spdlog::get(kAssetLogTarget)) return existing;
    }
    return l;
}

// Returns -1 for a character that is not a hex digit, which the caller tests before combining two
// digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Uses 64 random bits, written in decimal. When the generator fails it throws, because a
// predictable nonce would defeat the policy.
std::string fresh_nonce() {
    std::uint64_t n = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&n), sizeof n) != 1)
        throw std::runtime_error("no random bytes for a script nonce");
    return std::to_string(n);
}

// Replaces every placeholder in `doc` by a fresh nonce and returns the nonces.
std::vector<std::string> fill_nonces(std::string& doc, std::string_view placeholder) {
    std::vector<std::string> nonces;
    std::size_t at = 0;
    // Every occurrence gets its own nonce. The search resumes behind the inserted text, so a
    // replacement is not scanned again.
    while ((at = doc.find(placeholder, at)) != std::string::npos) {
        std::string n = fresh_nonce();
        doc.replace(at, placeholder.size(), n);
        at += n.size();
        nonces.push_back(std::move(n));
    }
    return nonces;
}

// With nothing to add the policy stays untouched, since creating an empty directive would block
// what it governs. Otherwise, nonce 42 on a policy without the directive gives "script-src 'self'
// 'nonce-42'".
void add_sources(SecurityPolicy& policy, std::string_view directive, const std::vector<std::string>& nonces,
                 const std::vector<std::string_view>& hashes) {
    if (nonces.empty() && hashes.empty()) return;
    auto& d = policy.get_or_add(directive);
    // A newly created script-src or style-src takes over from default-src in the browser, so
    // 'self' is needed to keep the application's own files loading.
    if (std::find(d.sources.begin(), d.sources.end(), "'self'") == d.sources.end())
        d.sources.emplace_back("'self'");
    for (const auto& n : nonces) d.sources.push_back("'nonce-" + n + "'");
    for (auto h : hashes) d.sources.emplace_back(h);
}

}  // namespace

// Decodes once: "%41" becomes 4 * 16 + 1 = 65, "A", and "%2541" becomes "%41". Incomplete or
// malformed escapes such as "%zz" stay as they are.
std::string percent_decode_lossy(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int h = hex_value(text[i + 1]), l = hex_value(text[i + 2]);
            if (h >= 0 && l >= 0) {
                bytes.push_back(static_cast<char>(h * 16 + l));
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    // The UTF-8 repair comes after all bytes are decoded, because one character may be spread over
    // several escapes.
    return platform::sanitize_utf8(bytes);
}

// Streams through two 4096-byte buffers, as the unpacked size isn't known beforehand. An empty
// optional means a decoder failure, a corrupt or truncated stream, or extra bytes after its end.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::string_view compressed) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(compressed.size());
    std::array<std::uint8_t, 4096> in_buf{};
    std::array<std::uint8_t, 4096> out_buf{};
    std::size_t fed = 0;
    std::size_t avail_in = 0;
    const std::uint8_t* next_in = in_buf.data();
    while (true) {
        // Refills once the decoder has used up the previous block. It advances `next_in` itself,
        // so the pointer must be set back to the buffer's start.
        if (avail_in == 0 && fed < compressed.size()) {
            std::size_t n = std::min(in_buf.size(), compressed.size() - fed);
            std::copy_n(compressed.data() + fed, n, in_buf.data());
            fed += n;
            avail_in = n;
            next_in = in_buf.data();
        }
        std::size_t avail_out = out_buf.size();
        std::uint8_t* next_out = out_buf.data();
        BrotliDecoderResult r =
            BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // Output is collected before the result is examined, since the call that reports success
        // can also deliver the last bytes. When the buffer was merely full, the loop goes round
        // with an empty one.
        out.insert(out.end(), out_buf.data(), next_out);
        if (r == BROTLI_DECODER_RESULT_SUCCESS) {
            // A complete stream followed by anything else is not what the table holds.
            if (avail_in != 0 || fed != compressed.size()) return std::nullopt;
            return out;
        }
        if (r == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && avail_in == 0 && fed == compressed.size())
            return std::nullopt;  // truncated
    }
}

EmbeddedAssets::EmbeddedAssets(const AssetTable& table, SecurityPolicy policy)
    : table_(table), policy_(std::move(policy)) {}

// Binary search, so the entries must be sorted by path in byte order; in an unsorted table
// existing assets could be missed.
const AssetEntry* EmbeddedAssets::find(std::string_view key) const {
    auto it = std::lower_bound(table_.entries.begin(), table_.entries.end(), key,
                               [](const AssetEntry& e, std::string_view k) { return e.path < k; });
    if (it == table_.entries.end() || it->path != key) return nullptr;
    return &*it;
}

// Adds a missing leading "/", so "index.html" and "/index.html" name the same entry. The caller
// cannot tell an absent asset from one that fails to decompress; both come back empty.
std::optional<std::vector<std::uint8_t>> EmbeddedAssets::read(std::string_view path) const {
    std::string key = platform::sanitize_utf8(path);
    if (key.empty() || key.front() != '/') key.insert(key.begin(), '/');
    const AssetEntry* e = find(key);
    if (!e) return std::nullopt;
    return brotli_decompress(e->compressed);
}

// Global hashes come first, then those of the document. Unlike read(), this adds no slash: `path`
// must equal the stored one, and a page without an entry gets the global hashes alone.
std::vector<ScriptHash> EmbeddedAssets::hashes_for(std::string_view path) const {
    std::vector<ScriptHash> out(table_.global_hashes.begin(), table_.global_hashes.end());
    auto it = std::lower_bound(table_.documents.begin(), table_.documents.end(), path,
                               [](const DocumentHashes& d, std::string_view k) { return d.path < k; });
    if (it != table_.documents.end() && it->path == path) out.insert(out.end(), it->hashes.begin(), it->hashes.end());
    return out;
}

std::string EmbeddedAssets::policy_for(std::string_view key, const std::vector<std::string>& script_nonces,
                                       const std::vector<std::string>& style_nonces) const {
    std::vector<std::string_view> scripts, styles;
    for (const auto& h : hashes_for(key)) (h.kind == ScriptHash::Kind::Script ? scripts : styles).push_back(h.source);
    // Works on a copy, so the nonces of one response do not pile up in the stored policy.
    SecurityPolicy policy = policy_;
    add_sources(policy, "script-src", script_nonces, scripts);
    add_sources(policy, "style-src", style_nonces, styles);
    return policy.text();
}

// Tries the exact name, then ".html", then "/index.html", then the root page. "/notes/" leads to
// "notes", "notes.html", "notes/index.html" and finally "index.html".
std::optional<framework::AssetResponse> EmbeddedAssets::serve(std::string_view request_path) const {
    std::string_view trimmed = request_path;
    // One trailing slash is removed before decoding, so an escaped "%2F" at the end survives this
    // step. A bare "/" becomes empty and selects index.html.
    if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    std::string path = percent_decode_lossy(trimmed);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(path.begin());
    }

    std::string key = path;
    std::optional<std::vector<std::uint8_t>> bytes = read(key);
    if (!bytes) {
        logger()->debug("Asset `{}` not found; fallback to {}.html", path, path);
        key = path + ".html";
        bytes = read(key);
    }
    if (!bytes) {
        logger()->debug("Asset `{}` not found; fallback to {}/index.html", path, path);
        key = path + "/index.html";
        bytes = read(key);
    }
    // An unknown path still ends at the root page with status 200. The error below is therefore
    // reached just when index.html itself cannot be read.
    if (!bytes) {
        logger()->debug("Asset `{}` not found; fallback to index.html", path);
        key = "index.html";
        bytes = read(key);
    }
    if (!bytes) {
        logger()->error("asset not found: {}", path);
        return std::nullopt;
    }
    // `key` now names the asset that was found, not the one requested. It needs the slash because
    // hashes_for() compares paths exactly.
    if (key.front() != '/') key.insert(key.begin(), '/');

    framework::AssetResponse response;
    response.status = 200;
    response.content_type = framework::content_type_for(key);
    if (ends_with(key, ".html")) {
        std::string doc = platform::sanitize_utf8(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        std::vector<std::string> script_nonces, style_nonces;
        // Both fills must run before policy_for(), which puts the returned nonces into the header.
        script_nonces = fill_nonces(doc, kScriptNoncePlaceholder);
        style_nonces = fill_nonces(doc, kStyleNoncePlaceholder);
        response.headers.emplace_back("Content-Security-Policy", policy_for(key, script_nonces, style_nonces));
        response.body.assign(doc.begin(), doc.end());
    } else {
        response.body = std::move(*bytes);
    }
    return response;
}

}  // namespace snipdock::manifest
