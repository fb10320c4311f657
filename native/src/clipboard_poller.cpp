// The pure half of the poller: the interval command, the fingerprints and
// what one poll's parts amount to, and which read failures are expected. No
// threads and no display, so the rules here are tested as plain functions.

#include "src/clipboard_poller.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace snipdock::clipboard_poller {

namespace {

// Only A to Z change, so the bytes of multi-byte UTF-8 characters pass through intact and the
// result does not depend on the locale.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool contains(const std::string& haystack, std::string_view needle) { return haystack.find(needle) != std::string::npos; }

}  // namespace

std::uint64_t current_polling_interval(const PollingState& state) { return state.interval_ms(); }

void set_polling_interval(PollingState& state, std::uint64_t interval_ms) {
    // Out-of-range values are moved to the nearest bound, not refused: 100 is stored as 500 and
    // 60000 as 50000.
    state.store(std::clamp(interval_ms, kMinIntervalMs, kMaxIntervalMs));
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr)) {
        throw std::runtime_error("SHA-256 digest failed");
    }
    static const char* hex = "0123456789abcdef";
    std::string out(len * 2, '0');
    for (unsigned i = 0; i < len; ++i) {
        // High half first, so the byte 0xA7 becomes "a7"; the 32 bytes of a SHA-256 digest give 64
        // characters.
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 0xF];
    }
    return out;
}

std::string text_fingerprint_part(std::string_view utf8) {
    // full_read_period takes the byte count from between the last two colons, so "hi" must give
    // "text:2:" and then the digest.
    return "text:" + std::to_string(utf8.size()) + ":" + sha256_hex(utf8);
}

std::string image_fingerprint_part(std::uint32_t width, std::uint32_t height, std::string_view rgba) {
    // With a single colon, this part yields no byte count to full_read_period, which then falls
    // back to its shortest period.
    if (rgba.empty()) return "image:empty";
    return "image:" + std::to_string(width) + "x" + std::to_string(height) + ":" + std::to_string(rgba.size()) + ":" +
           sha256_hex(rgba);
}

bool is_valid_clipboard_image(std::uint32_t width, std::uint32_t height, std::size_t rgba_bytes) {
    if (width < 1 || width > 8000 || height < 1 || height > 8000) return false;
    // Both sides are at most 8000, so the product fits comfortably in 64 bits.
    return rgba_bytes == std::uint64_t{width} * height * 4;
}

std::string image_fingerprint(const platform::RgbaImage& image) {
    // An invalid image gives an empty part, which combine_source_fingerprints drops, so it counts
    // as no image at all.
    if (!is_valid_clipboard_image(image.width, image.height, image.rgba.size())) return {};
    return image_fingerprint_part(
        image.width, image.height,
        std::string_view(reinterpret_cast<const char*>(image.rgba.data()), image.rgba.size()));
}

std::string combine_source_fingerprints(const std::optional<std::string>& text_part,
                                        const std::optional<std::string>& image_part) {
    std::string out;
    // Text always comes before image, so the same content combines to the same string on every
    // poll; absent and empty parts add no separator.
    for (const auto* part : {&text_part, &image_part}) {
        if (!*part || (*part)->empty()) continue;
        if (!out.empty()) out += "_";
        out += **part;
    }
    return out;
}

ClipboardPollDecision clipboard_poll_decision(std::optional<std::string> text_part,
                                              std::optional<std::string> image_part, bool skip) {
    // Checked before the parts, so a skipped poll is never taken for an empty clipboard.
    if (skip) return Skip{};
    std::string combined = combine_source_fingerprints(text_part, image_part);
    if (combined.empty()) return Empty{};
    return Fingerprint{std::move(combined)};
}

// On a match the read in clipboard_poller_reuse.cpp remembers an empty part as a complete read,
// not a failure. The phrases must stay lower case, as they are compared with the lowered error.
bool is_expected_clipboard_content_miss(std::string_view error) {
    std::string e = lower_ascii(error);
    return contains(e, "requested format") || contains(e, "clipboard is empty") || contains(e, "contents were not available");
}

bool is_expected_clipboard_image_miss(std::string_view error) {
    if (is_expected_clipboard_content_miss(error)) return true;
    std::string e = lower_ascii(error);
    return contains(e, "could not be converted") || contains(e, "unsupported image") ||
           (contains(e, "image format") && contains(e, "not supported"));
}

bool is_permission_error(std::string_view error) {
    std::string e = lower_ascii(error);
    for (const char* word : {"permission denied", "removable volume", "sandboxed", "access denied", "not allowed"}) {
        if (contains(e, word)) return true;
    }
    return false;
}

}  // namespace snipdock::clipboard_poller
