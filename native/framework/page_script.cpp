/*
 * Fills two placeholders in the generated page script with quoted text.
 */
#include "framework/page_script.hpp"

#include "page_start_js.hpp"  // generated from page_start.js

namespace snipdock::framework {

namespace {

// Puts a backslash before a quote or a backslash, so a"b comes out as "a\"b" with its outer
// quotes.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

void replace_all(std::string& text, const std::string& token, const std::string& value) {
    // Resumes after the inserted value, so a value containing the token is not expanded again and
    // the loop ends.
    for (auto pos = text.find(token); pos != std::string::npos; pos = text.find(token, pos + value.size())) {
        text.replace(pos, token.size(), value);
    }
}

}  // namespace

std::string page_start_script(const BridgeNames& names, const std::string& os_platform) {
    std::string out(kPageStartJs);
    replace_all(out, "__GLOBAL_PREFIX__", quoted(names.global_prefix));
    replace_all(out, "__OS_PLATFORM__", quoted(os_platform));
    return out;
}

}  // namespace snipdock::framework
