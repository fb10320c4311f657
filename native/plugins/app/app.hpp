#pragma once
// Application details ("plugin:app|...", no arguments):
//   version             -> the package version text, e.g. "0.4.9"
//   name                -> the product name, "SnipDock"
//   identifier          -> the application identifier, "dev.snipdock.app"
//   framework_version   -> the version of the webview framework the app runs on
//   bundle_type         -> the package form the executable was built for
//                          ("deb", "rpm", "appimage", "msi", "nsis"), or null
//   default_window_icon -> the resource id of the default window icon as an
//                          image of the calling window ("plugin:image|size",
//                          "plugin:image|rgba"), or null when there is none

#include <memory>

#include "framework/plugin.hpp"

namespace snipdock::plugins::app {

std::shared_ptr<framework::Plugin> make_plugin();

}  // namespace snipdock::plugins::app
