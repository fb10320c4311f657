#pragma once
// Log lines carry the module path as their target ("snipdock_lib::runtime").
// Each target is its own spdlog logger sharing the default logger's sinks, so
// whatever outputs the logging facility installs apply to every module.

#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace snipdock::logging {

std::shared_ptr<spdlog::logger> target(const std::string& name);

}  // namespace snipdock::logging
