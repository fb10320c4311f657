#pragma once
// The clipboard facility, "plugin:clipboard-manager|<command>":
//   read_text                -> the text
//   read_image               -> the id of an image resource of the calling webview
//   write_text {text, label?} -> null
//   write_image {image}      -> null (a resource id or PNG bytes)
//   write_html {html, altText?} -> null
//   clear                    -> null
// Each runs on the worker pool and answers its error's text on failure. Its
// state (desktop.hpp) is managed by the application for native callers.

#include <memory>

#include "plugins/clipboard-manager/desktop.hpp"
#include "framework/plugin.hpp"

namespace snipdock::plugins::clipboard_manager {

// `opener` replaces the system clipboard (tests open one on their own display).
std::shared_ptr<framework::Plugin> make_plugin(Clipboard::Opener opener = {});

}  // namespace snipdock::plugins::clipboard_manager
