#pragma once
#include <nlohmann/json.hpp>

namespace snipdock::framework {
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
}  // namespace snipdock::framework
