/*
 * Converts between accelerator text and a pair of modifier bits and X keysym. Parsing splits the
 * text at "+", trims and lower-cases the parts, then looks up all but the last as modifiers and
 * the last as the key. Writing goes the other way through the same key table, so a parsed
 * accelerator's text parses back to an equal one. Nothing here keeps state between calls.
 */
#include "plugins/global-shortcut/accelerator.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

namespace snipdock::plugins::global_shortcut {

namespace {

struct Name {
    std::string_view name;
    std::uint32_t value;
};

// Aliases share a bit, so "ctrl+control+v" counts as naming a modifier twice.
constexpr std::array<Name, 6> kModifiers{{
    {"ctrl", kControl},
    {"control", kControl},
    {"shift", kShift},
    {"alt", kAlt},
    {"super", kSuper},
    {"win", kSuper},
}};

// Keys with a name of their own; the first name of a keysym is its canonical one.
constexpr std::array<Name, 21> kNamedKeys{{
    {"space", 0x0020},     {"enter", 0xff0d},  {"return", 0xff0d},   {"tab", 0xff09},      {"escape", 0xff1b},
    {"esc", 0xff1b},       {"backspace", 0xff08}, {"delete", 0xffff}, {"insert", 0xff63},   {"home", 0xff50},
    {"end", 0xff57},       {"pageup", 0xff55}, {"pagedown", 0xff56}, {"up", 0xff52},       {"down", 0xff54},
    {"left", 0xff51},      {"right", 0xff53},  {"plus", 0x002b},     {"minus", 0x002d},    {"print", 0xff61},
    {"pause", 0xff13},
}};

constexpr std::uint32_t kF1 = 0xffbe;
constexpr int kFunctionKeys = 24;
// Punctuation whose keysym is its Latin-1 code.
constexpr std::string_view kPunctuation = "-=[];',./`\\";

// The lambda takes unsigned char because std::tolower is undefined for negative char values, which
// non-ASCII bytes can be.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// The result points into the table itself, so the table must outlive it; null means no such name.
const Name* find(const auto& table, std::string_view name) {
    auto it = std::find_if(table.begin(), table.end(), [&](const Name& n) { return n.name == name; });
    return it == table.end() ? nullptr : &*it;
}

// Expects a lower-cased name: "V" would match nothing.
std::optional<std::uint32_t> key_by_name(const std::string& name) {
    if (name.size() == 1) {
        char c = name[0];
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || kPunctuation.find(c) != std::string_view::npos) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(c));
        }
    }
    // Three characters at most keeps std::stoi in range, and the '0' test turns away "f0" and
    // "f05". "f5" gives 0xffbe + 4 = 0xffc2; "f25" falls through to the named keys and fails
    // there.
    if (name.size() >= 2 && name[0] == 'f' && std::all_of(name.begin() + 1, name.end(), ::isdigit) && name.size() <= 3 &&
        name[1] != '0') {
        int n = std::stoi(name.substr(1));
        if (n >= 1 && n <= kFunctionKeys) return kF1 + static_cast<std::uint32_t>(n - 1);
    }
    if (const Name* named = find(kNamedKeys, name)) return named->value;
    return std::nullopt;
}

std::string key_name(std::uint32_t keysym) {
    if (keysym >= kF1 && keysym < kF1 + kFunctionKeys) return "f" + std::to_string(keysym - kF1 + 1);
    // Comes before the printable range so that 0x2b is written "plus": a bare "+" would be split
    // as a separator when parsed again.
    for (const Name& n : kNamedKeys) {
        if (n.value == keysym) return std::string(n.name);
    }
    if (keysym > 0x20 && keysym < 0x7f) return std::string(1, static_cast<char>(keysym));
    return "keysym-" + std::to_string(keysym);
}

}  // namespace

std::string Accelerator::text() const {
    std::string out;
    // The fixed order gives equal accelerators equal text: "shift+ctrl+f5" comes out as
    // "ctrl+shift+f5".
    for (auto [bit, name] : {std::pair{kControl, "ctrl"}, {kShift, "shift"}, {kAlt, "alt"}, {kSuper, "super"}}) {
        if (modifiers & bit) out.append(name).push_back('+');
    }
    return out + key_name(keysym);
}

framework::Outcome<Accelerator> parse_accelerator(std::string_view text) {
    const std::string quoted = "\"" + std::string(text) + "\"";
    std::vector<std::string> parts;
    std::string_view rest = text;
    for (;;) {
        auto plus = rest.find('+');
        // Without a further "+", substr takes the whole rest, so there is at least one part.
        // "ctrl++" yields "ctrl" and two empty parts, and is refused below.
        parts.push_back(lower(trim(rest.substr(0, plus))));
        if (plus == std::string_view::npos) break;
        rest.remove_prefix(plus + 1);
    }
    if (parts.size() == 1 && parts[0].empty()) return framework::Failure{"an empty text is not a shortcut"};
    if (std::any_of(parts.begin(), parts.end(), [](const std::string& p) { return p.empty(); })) {
        return framework::Failure{quoted + " has an empty part"};
    }
    Accelerator out;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const Name* modifier = find(kModifiers, parts[i]);
        if (!modifier) {
            // The lookup only picks the message: "a+b" has two keys, "foo+b" an unknown modifier.
            if (key_by_name(parts[i])) return framework::Failure{quoted + " names more than one key"};
            return framework::Failure{quoted + ": unknown modifier \"" + parts[i] + "\""};
        }
        if (out.modifiers & modifier->value) return framework::Failure{quoted + " names a modifier twice"};
        out.modifiers = static_cast<std::uint16_t>(out.modifiers | modifier->value);
    }
    const std::string& key = parts.back();
    // Tells "ctrl+shift" apart from a misspelt key.
    if (find(kModifiers, key)) return framework::Failure{quoted + " has no key"};
    auto keysym = key_by_name(key);
    if (!keysym) return framework::Failure{quoted + ": unknown key \"" + key + "\""};
    out.keysym = *keysym;
    return out;
}

}  // namespace snipdock::plugins::global_shortcut
