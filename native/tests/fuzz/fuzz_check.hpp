#pragma once
// What the fuzz targets share: a failed expectation ends the run the way a
// crash does, so libFuzzer keeps the input that broke it.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace snipdock::fuzz {

[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "fuzz expectation failed: %s\n", what);
    if (!detail.empty()) std::fprintf(stderr, "  with: %.*s\n", static_cast<int>(detail.size()), detail.data());
    std::abort();
}

inline void expect(bool ok, const char* what, std::string_view detail = {}) {
    if (!ok) fail(what, detail);
}

inline bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Printable ASCII only: what may reach a log line from outside input.
inline bool printable_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

}  // namespace snipdock::fuzz
