#pragma once
// Accelerator texts ("alt+v": modifiers, then one key, joined by "+") and
// their identity, the modifiers and the key, by which a press is matched.

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/outcome.hpp"

namespace snipdock::plugins::global_shortcut {

// The X core protocol's modifier bits, so a grab and an event state need no
// translation. Meta is not offered: servers map it to Mod1 or Mod4 as they like.
inline constexpr std::uint16_t kShift = 1 << 0;
inline constexpr std::uint16_t kControl = 1 << 2;
inline constexpr std::uint16_t kAlt = 1 << 3;    // Mod1
inline constexpr std::uint16_t kSuper = 1 << 6;  // Mod4

struct Accelerator {
    std::uint16_t modifiers = 0;  // a combination of the bits above
    std::uint32_t keysym = 0;     // the unshifted keysym ("v", never "V")

    // The canonical text: modifiers in the order ctrl, shift, alt, super, then
    // the key's name ("alt+v", "ctrl+shift+f5"). Also the form in log lines.
    std::string text() const;
    friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Case-insensitive; blanks around the parts are ignored. Fails with a text
// that names what is wrong with `text`.
framework::Outcome<Accelerator> parse_accelerator(std::string_view text);

}  // namespace snipdock::plugins::global_shortcut
