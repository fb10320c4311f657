// Clipboard answers arrive as whatever bytes the owner chose: UTF8_STRING is
// only a claim, STRING is Latin-1.

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text_encoding.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

using snipdock::fuzz::expect;

// GLib's validator as the independent judge; it stops at NUL bytes, which are
// valid UTF-8, so each run between them is judged alone.
bool valid_utf8(std::string_view s) {
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t end = s.find('\0', start);
        if (end == std::string_view::npos) end = s.size();
        if (!g_utf8_validate(s.data() + start, static_cast<gssize>(end - start), nullptr)) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace snipdock::platform;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    std::string clean = sanitize_utf8(bytes);
    expect(valid_utf8(clean), "sanitize_utf8 answered invalid UTF-8", clean);
    expect(sanitize_utf8(clean) == clean, "sanitize_utf8 changed its own answer");
    if (valid_utf8(bytes)) expect(clean == bytes, "sanitize_utf8 changed valid UTF-8");
    expect(clean.size() <= size * 3, "sanitize_utf8 grew beyond one replacement per byte");

    std::string from_latin1 = latin1_to_utf8(bytes);
    expect(valid_utf8(from_latin1), "latin1_to_utf8 answered invalid UTF-8");
    expect(utf8_to_latin1(from_latin1) == bytes, "Latin-1 did not survive the way to UTF-8 and back");

    std::string to_latin1 = utf8_to_latin1(clean);
    expect(to_latin1.size() <= clean.size(), "utf8_to_latin1 answered more characters than it read");
    return 0;
}
