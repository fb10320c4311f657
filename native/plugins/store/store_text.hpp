#pragma once
// Reading the text of a store file. A store file holds the user's notes and
// session, so what goes wrong with it is told by file, key and byte position
// only: the message never quotes the file's content and stays short whatever
// the file holds. A file cut off before its end (the usual damage) is found
// without parsing it, so a very large one fails at once.

#include <filesystem>
#include <string_view>

#include "framework/json.hpp"

namespace snipdock::plugins::store {

// The text of a store file as the store reads it: a JSON object. Throws
// std::runtime_error whose message names `file`, what is wrong, the byte
// where it is and the top-level key whose value holds that byte.
framework::Json parse_store_text(std::string_view text, const std::filesystem::path& file);

}  // namespace snipdock::plugins::store
