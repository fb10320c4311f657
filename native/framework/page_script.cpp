#include "framework/page_script.hpp"

#include "page_start_js.hpp"  // generated from page_start.js

namespace snipdock::framework {

std::string page_start_script(const std::string& os_platform) {
    std::string quoted = "\"";
    for (char c : os_platform) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out(kPageStartJs);
    const std::string token = "__OS_PLATFORM__";
    for (auto pos = out.find(token); pos != std::string::npos; pos = out.find(token, pos + quoted.size())) {
        out.replace(pos, token.size(), quoted);
    }
    return out;
}

}  // namespace snipdock::framework
