#pragma once
// Log lines carry the module path as their target ("snipdock_lib::runtime"),
// written to the outputs the logging facility installs.

#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace snipdock::logging {

std::shared_ptr<spdlog::logger> target(const std::string& name);

}  // namespace snipdock::logging
