#pragma once
// The clipboard facility, "plugin:clipboard-manager|<command>":
//   read_text                -> the text
//   read_image               -> the id of an image resource of the calling webview, whose
//                               `png` (the image facility's) is the owner's PNG bytes; an
//                               image the page took before may come as its identity alone,
//                               its bytes read from the owner when asked for
//   write_text {text, label?} -> null
//   write_image {image}      -> null (a resource id or PNG bytes)
//   write_html {html, altText?} -> null
//   clear                    -> null
// Each runs on the worker pool and answers its error's text on failure. Its
// system clipboard (system_clipboard.hpp) is managed state of the application,
// for native callers too.

#include <memory>

#include "framework/plugin.hpp"
#include "plugins/clipboard-manager/system_clipboard.hpp"

namespace snipdock::plugins::clipboard_manager {

// `opener` replaces the system clipboard (tests open one on their own display).
std::shared_ptr<framework::Plugin> make_plugin(SystemClipboard::Opener opener = {});

}  // namespace snipdock::plugins::clipboard_manager
