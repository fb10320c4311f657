#pragma once
// The version of this webview framework itself, as opposed to the version of
// the application built on it (Context::package.version). Raise it when the
// framework's contract with pages or facilities changes.

namespace snipdock::framework {

inline constexpr const char* kFrameworkVersion = "0.1.0";

}  // namespace snipdock::framework
