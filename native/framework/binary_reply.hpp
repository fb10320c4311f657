#pragma once
// What the UI process and the web process extension agree on for binary IPC
// replies (see web_extension.cpp): the bytes go to the requesting page as one
// shared-memory file, the response names them, and the page takes them.

namespace snipdock::framework::binary_reply {
// Folder beside the executable that WebKit loads web process extensions from.
inline constexpr const char* kExtensionFolder = "web-extensions";
// The extension's file in that folder (the build names it so).
inline constexpr const char* kExtensionFile = "snipdock-web-extension.so";
// UI -> page message: (handle, size) with the sealed memory file attached.
// Its reply carries no parameters on success, a string saying why otherwise.
inline constexpr const char* kMessageName = "snipdock-binary-reply";
inline constexpr const char* kMessageType = "(st)";
// The response body that replaces the bytes: {"handle": ..., "size": ...}.
inline constexpr const char* kResponseType = "application/vnd.snipdock.binary-reply+json";
// Defined in the main frame's page world: takes a handle, returns the
// ArrayBuffer once, null for an unknown handle.
inline constexpr const char* kTakeFunction = "__SNIPDOCK_TAKE_BINARY__";
// Bytes the page never takes (its fetch failed after the hand-over) are
// dropped after this long, or when the page loads a new document.
inline constexpr unsigned kHeldSeconds = 30;
}  // namespace snipdock::framework::binary_reply
