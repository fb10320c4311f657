#include "plugins/store/store_text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

namespace snipdock::plugins::store {

namespace fs = std::filesystem;
using framework::Json;

namespace {

// Where a byte lies in the top-level object, found by following strings and
// brackets only. It does not check the JSON: that is the parser's job; it
// only tells which member a byte belongs to, and whether the text ends while
// a string or a bracket is still open, which no complete JSON text does.
struct Place {
    enum class Where { Outside, BeforeKey, InKey, AfterKey, InValue };
    Where where = Where::Outside;
    std::string_view key;  // the latest top-level key seen
    bool open = false;     // a string or a bracket is still open at the end
};

Place locate(std::string_view text, std::size_t limit) {
    Place place;
    limit = std::min(limit, text.size());
    std::size_t depth = 0;
    std::size_t i = 0;
    bool in_string = false;
    bool string_is_key = false;
    std::size_t key_start = 0;
    std::size_t quote_at = std::string_view::npos;
    while (i < limit) {
        if (in_string) {
            // Strings are most of a store file: skip through them with memchr.
            // The next quote is kept until passed, so a long text with many
            // escapes is not searched to its end once per escape.
            const char* from = text.data() + i;
            if (quote_at == std::string_view::npos || quote_at < i) {
                const auto* quote = static_cast<const char*>(std::memchr(from, '"', limit - i));
                quote_at = quote != nullptr ? static_cast<std::size_t>(quote - text.data()) : limit;
            }
            if (const auto* backslash = static_cast<const char*>(std::memchr(from, '\\', quote_at - i))) {
                i = static_cast<std::size_t>(backslash - text.data()) + 2;
                continue;
            }
            if (quote_at >= limit) {
                i = limit;
                break;
            }
            const std::size_t next = quote_at;
            in_string = false;
            if (string_is_key) {
                place.key = text.substr(key_start, next - key_start);
                place.where = Place::Where::AfterKey;
            }
            i = next + 1;
            continue;
        }
        switch (text[i]) {
            case '"':
                in_string = true;
                string_is_key = depth == 1 && place.where == Place::Where::BeforeKey;
                if (string_is_key) {
                    key_start = i + 1;
                    place.where = Place::Where::InKey;
                }
                break;
            case '{':
            case '[':
                ++depth;
                if (depth == 1) place.where = text[i] == '{' ? Place::Where::BeforeKey : Place::Where::InValue;
                break;
            case '}':
            case ']':
                if (depth > 0) --depth;
                if (depth == 0) place.where = Place::Where::Outside;
                break;
            case ',':
                if (depth == 1) place.where = Place::Where::BeforeKey;
                break;
            case ':':
                if (depth == 1) place.where = Place::Where::InValue;
                break;
            default: break;
        }
        ++i;
    }
    if (in_string && string_is_key) place.key = {};
    place.open = in_string || depth > 0;
    return place;
}

// Our own keys are short names; anything else is not shown, since a damaged
// file can make any text look like a key.
std::string shown_key(std::string_view key) {
    constexpr std::size_t kLongestShown = 64;
    bool plain = !key.empty() && key.size() <= kLongestShown &&
                 std::all_of(key.begin(), key.end(), [](char c) {
                     return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                            c == '_' || c == '-';
                 });
    return plain ? "key \"" + std::string(key) + "\"" : "a key that is not shown";
}

std::string describe(const Place& place) {
    switch (place.where) {
        case Place::Where::Outside: return "outside its top-level object";
        case Place::Where::BeforeKey:
            return place.key.empty() ? "before its first key" : "after the value of " + shown_key(place.key);
        case Place::Where::InKey: return place.key.empty() ? "in its first key" : "in the key after " + shown_key(place.key);
        case Place::Where::AfterKey: return "after " + shown_key(place.key);
        case Place::Where::InValue: break;
    }
    return place.key.empty() ? "in a value" : "in the value of " + shown_key(place.key);
}

[[noreturn]] void fail(const fs::path& file, const std::string& problem) {
    throw std::runtime_error("Store file " + file.string() + " is not valid JSON (" + problem +
                             "); it was left unchanged and will not be overwritten");
}

// Builds the document as nlohmann's own reader does, but keeps only the
// position and kind of a failure: the library's message quotes the token it
// stopped in, which can be a whole note.
class StoreReader : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    explicit StoreReader(Json& root) : json_sax_dom_parser(root, false) {}

    bool parse_error(std::size_t position, const std::string& /*token*/, const nlohmann::detail::exception& error) {
        failed_at = position;
        error_id = error.id;
        return false;
    }

    std::size_t failed_at = 0;
    int error_id = 0;
};

const char* json_kind(const Json& v) {
    switch (v.type()) {
        case Json::value_t::array: return "an array";
        case Json::value_t::string: return "a string";
        case Json::value_t::boolean: return "a boolean";
        case Json::value_t::null: return "null";
        case Json::value_t::object: return "an object";
        default: return "a number";
    }
}

}  // namespace

Json parse_store_text(std::string_view text, const fs::path& file) {
    const std::string size = std::to_string(text.size());
    auto last = text.find_last_not_of(" \t\r\n");
    if (last != std::string_view::npos && text[last] != '}') {
        // Cheap to find and the common damage of a large file: the text ends
        // inside a value. Parsing up to the end first would take seconds.
        Place place = locate(text, text.size());
        if (place.open) fail(file, "it ends before its JSON is complete, " + describe(place) + ", at byte " + size + " of " + size);
    }

    Json parsed;
    StoreReader reader(parsed);
    if (!Json::sax_parse(text, &reader, Json::input_format_t::json, true)) {
        // The reader counts every byte it read, the end of the text included:
        // past the text means it ran out, else it stopped on the byte before.
        const bool ran_out = reader.failed_at > text.size();
        const std::size_t byte = ran_out ? text.size() : (reader.failed_at > 0 ? reader.failed_at - 1 : 0);
        std::string problem;
        if (reader.error_id == 406) problem = "a number too large to read";
        else if (ran_out) problem = "it ends before its JSON is complete";
        else problem = "a syntax error";
        fail(file, problem + ", " + describe(locate(text, byte)) + ", at byte " + std::to_string(byte) + " of " + size);
    }
    if (!parsed.is_object()) {
        throw std::runtime_error("Store file " + file.string() + " holds " + json_kind(parsed) +
                                 " instead of a JSON object; it was left unchanged and will not be overwritten");
    }
    return parsed;
}

}  // namespace snipdock::plugins::store
