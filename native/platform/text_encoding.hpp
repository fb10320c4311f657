#pragma once
// The text encodings X11 selections carry.

#include <string>
#include <string_view>

namespace snipdock::platform {

// Valid UTF-8 unchanged; each invalid sequence (overlong forms, surrogates,
// values above U+10FFFF, truncated sequences) becomes U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

// ISO 8859-1 (the STRING target) to UTF-8 and back; characters that Latin-1
// cannot hold become '?'.
std::string latin1_to_utf8(std::string_view latin1);
std::string utf8_to_latin1(std::string_view utf8);

}  // namespace snipdock::platform
