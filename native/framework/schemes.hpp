#pragma once
#include <webkit2/webkit2.h>

namespace snipdock::framework {
class App;
// The page's own origin: app://localhost serves the web client's files.
inline constexpr const char* kAppScheme = "app";
inline constexpr const char* kAppOrigin = "app://localhost";
// Commands travel as POST requests to ipc://localhost/<command>.
inline constexpr const char* kIpcScheme = "ipc";

void register_schemes(App& app, WebKitWebContext* context);
// True for URLs on our own origin (scheme app, host localhost).
bool is_own_origin_url(const char* uri);
}  // namespace snipdock::framework
