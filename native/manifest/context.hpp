#pragma once
// Turning the description this build carries into the application context the
// webview framework is built from.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "framework/context.hpp"
#include "manifest/asset_table.hpp"
#include "manifest/description.hpp"

namespace snipdock::manifest {

// The whole application context of this build: package, the `main` window, the
// embedded assets with the active security policy, the permission table and
// the default window icon. Throws when one of the generated constants does not
// parse. Runs once, on the thread `create_context_on_dedicated_thread` makes.
framework::Context build_application_context();
// The same from an explicit description and table.
framework::Context build_application_context(const Description& description, const AssetTable& table);

inline constexpr const char* kContextThreadName = "generated desktop context creation";
inline constexpr std::size_t kContextThreadStack = 8u * 1024u * 1024u;
inline constexpr const char* kContextPanicMessage = "the generated desktop `Context` panicked during creation";
inline constexpr const char* kThreadPanicMessage = "unable to create thread with 8MiB stack";

// Runs `builder` on a thread named kContextThreadName with a kContextThreadStack
// stack and waits for it. When the builder throws, writes kContextPanicMessage
// to standard error and ends the process with status 101; when the thread
// cannot be made, the same with kThreadPanicMessage.
framework::Context create_context_on_dedicated_thread(
    const std::function<framework::Context()>& builder = [] { return build_application_context(); });

// The package-form record packagers patch in the executable: a pointer to the
// marker text and its length.
struct BundleMarker {
    const char* text;
    std::size_t length;
};
// "deb", "rpm", "appimage", "msi" or "nsis" for the known markers, nothing otherwise.
std::optional<std::string> bundle_type(const BundleMarker& marker);
// The answer for the marker this executable carries.
std::optional<std::string> bundle_type();

// The default window icon, 32 by 32 RGBA pixels decoded from the packaged
// icon at build time; the pixels are in read-only data.
framework::Icon default_window_icon();
inline constexpr std::uint32_t kDefaultIconSide = 32;

// The description's facility settings in the form framework::Context::plugins holds.
framework::Json facility_settings(const Description& description);

}  // namespace snipdock::manifest
