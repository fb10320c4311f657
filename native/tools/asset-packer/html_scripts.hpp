#pragma once
// The text of every script element of an HTML document, in document order,
// exactly as it stands between the start and the end tag (empty for an
// element that loads its script by URL). Comments are skipped, and a "<script"
// inside another tag's quoted attribute value is not an element.

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace snipdock::tools {

namespace html_detail {

inline bool starts_with_ci(std::string_view s, std::size_t at, std::string_view word) {
    if (s.size() - at < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(s[at + k])) != word[k]) return false;
    return true;
}

inline bool tag_name_ends(std::string_view s, std::size_t at) {
    if (at >= s.size()) return true;
    char c = s[at];
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '/' || c == '>';
}

// Index just past the ">" that closes the tag opened at `at`, quotes respected.
inline std::size_t tag_end(std::string_view s, std::size_t at) {
    char quote = 0;
    for (std::size_t i = at; i < s.size(); ++i) {
        char c = s[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return s.size();
}

}  // namespace html_detail

inline std::vector<std::string> script_element_texts(std::string_view html) {
    using namespace html_detail;
    std::vector<std::string> scripts;
    std::size_t i = 0;
    while (i < html.size()) {
        if (html[i] != '<') {
            ++i;
            continue;
        }
        if (html.compare(i, 4, "<!--") == 0) {
            auto end = html.find("-->", i + 4);
            i = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        if (starts_with_ci(html, i + 1, "script") && tag_name_ends(html, i + 7)) {
            std::size_t content = tag_end(html, i + 7);
            std::size_t close = content;
            while (close < html.size() && !(html[close] == '<' && starts_with_ci(html, close + 1, "/script") &&
                                             tag_name_ends(html, close + 8)))
                ++close;
            scripts.emplace_back(html.substr(content, close - content));
            i = close < html.size() ? tag_end(html, close + 8) : html.size();
            continue;
        }
        if (i + 1 < html.size() && (std::isalpha(static_cast<unsigned char>(html[i + 1])) || html[i + 1] == '/')) {
            i = tag_end(html, i + 1);
            continue;
        }
        ++i;
    }
    return scripts;
}

}  // namespace snipdock::tools
