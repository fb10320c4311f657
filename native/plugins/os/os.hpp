#pragma once
// Operating-system details ("plugin:os|..."), no arguments:
//   platform -> "linux"
//   hostname -> the host name, or null when the system reports none

#include <memory>
#include <optional>
#include <string>

#include "framework/plugin.hpp"

namespace snipdock::plugins::os {

std::string platform_name();
std::optional<std::string> host_name();

std::shared_ptr<framework::Plugin> make_plugin();

}  // namespace snipdock::plugins::os
