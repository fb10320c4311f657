/*
 * Finds the logger for a target name through the log plugin.
 */
#include "src/log_target.hpp"

#include "plugins/log/log.hpp"

namespace snipdock::logging {

std::shared_ptr<spdlog::logger> target(const std::string& name) { return plugins::log::logger_for(name); }

}  // namespace snipdock::logging
