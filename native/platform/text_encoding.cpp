/*
 * Repairs UTF-8 and converts it to and from Latin-1. Sanitizing copies ASCII runs whole and checks
 * the remaining sequences one at a time, putting U+FFFD in place of the broken ones. The
 * conversion to Latin-1 sanitizes first, and its decoding loop relies on that to step by the lead
 * byte alone.
 */
#include "platform/text_encoding.hpp"

#include <cstdint>

namespace snipdock::platform {

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Takes cp as given, without refusing surrogates or values above U+10FFFF. 0xE9 becomes C3 A9:
// 0xC0 | 3, then 0x80 | 0x29.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Length of the valid sequence at `i`, or 0 when it is not one. Follows the
// well-formed byte table of Unicode (no overlongs, no surrogates, <= U+10FFFF),
// so a bad lead byte or a broken sequence is replaced one maximal part at a time.
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t& bad_len) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    bad_len = 1;
    if (c < 0x80) return 1;
    std::size_t need;
    // These bounds apply to the second byte only, where overlongs (E0 80), surrogates (ED A0) and
    // values past U+10FFFF (F4 90) show themselves.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c == 0xE0) { need = 2; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) need = 2;
    else if (c == 0xED) { need = 2; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) need = 2;
    else if (c == 0xF0) { need = 3; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) need = 3;
    else if (c == 0xF4) { need = 3; hi = 0x8F; }
    else return 0;
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) { bad_len = k; return 0; }
        unsigned char cc = b(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (cc < l || cc > h) { bad_len = k; return 0; }
    }
    return need + 1;
}
}  // namespace

std::string sanitize_utf8(std::string_view bytes) {
    std::string out;
    // Only a first guess: a single bad byte grows to three.
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t run = i;
        while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
        if (run > i) {
            out.append(bytes.substr(i, run - i));
            i = run;
            continue;
        }
        std::size_t bad = 1;
        std::size_t n = valid_sequence(bytes, i, bad);
        if (n) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append(kReplacement);
            i += bad;
        }
    }
    return out;
}

std::string latin1_to_utf8(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (unsigned char c : latin1) append_utf8(out, c);
    return out;
}

std::string utf8_to_latin1(std::string_view utf8) {
    // After this every lead byte has its full tail, so reading clean[i + 1] and skipping 2, 3 or 4
    // bytes stay in bounds.
    std::string clean = sanitize_utf8(utf8);
    std::string out;
    out.reserve(clean.size());
    for (std::size_t i = 0; i < clean.size();) {
        unsigned char c = static_cast<unsigned char>(clean[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
        } else if ((c & 0xE0) == 0xC0) {
            // C3 A9 gives (3 << 6) | 0x29 = 0xE9, which fits; C4 80 gives 0x100 and becomes "?".
            std::uint32_t cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(clean[i + 1]) & 0x3F);
            out.push_back(cp <= 0xFF ? static_cast<char>(cp) : '?');
            i += 2;
        } else {
            // Three- and four-byte sequences start at U+0800, beyond Latin-1. U+FFFD is among
            // them, so a broken input sequence also ends as one "?".
            out.push_back('?');
            i += (c & 0xF0) == 0xE0 ? 3 : 4;
        }
    }
    return out;
}

}  // namespace snipdock::platform
