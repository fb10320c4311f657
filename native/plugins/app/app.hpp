#pragma once
// Application details ("plugin:app|..."):
//   version (no arguments) -> the package version text, e.g. "0.4.9"

#include <memory>

#include "framework/plugin.hpp"

namespace snipdock::plugins::app {

std::shared_ptr<framework::Plugin> make_plugin();

}  // namespace snipdock::plugins::app
