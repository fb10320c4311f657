#pragma once
// Writing arbitrary bytes as C++ source for the build-time generators.

#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>

namespace snipdock::tools {

// Printable ASCII is written as itself; everything else as a three-digit octal
// escape, which can never swallow a following digit.
inline void append_escaped(std::string& out, unsigned char c) {
    if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
    } else if (c == '?') {
        out += "\\?";  // no trigraph can ever form
    } else if (c >= 0x20 && c < 0x7f) {
        out += static_cast<char>(c);
    } else {
        char esc[5];
        std::snprintf(esc, sizeof esc, "\\%03o", c);
        out += esc;
    }
}

inline std::string cpp_literal(std::string_view bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) append_escaped(out, c);
    return out + "\"";
}

// `bytes` as adjacent string literals, a new one every `line_width` source
// characters so that compilers and editors stay happy.
inline void write_cpp_literal(std::ostream& out, std::string_view bytes, std::size_t line_width = 120) {
    std::string line = "\"";
    bool first = true;
    auto flush = [&] {
        out << (first ? "" : "\n    ") << line << '"';
        line = "\"";
        first = false;
    };
    for (unsigned char c : bytes) {
        append_escaped(line, c);
        if (line.size() >= line_width) flush();
    }
    if (line.size() > 1 || first) flush();
}

}  // namespace snipdock::tools
