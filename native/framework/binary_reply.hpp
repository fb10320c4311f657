#pragma once
// What the UI process and the web process extension agree on for binary IPC
// replies (see web_extension.cpp): the bytes go to the requesting page as one
// shared-memory file, the response names them, and the page takes them.

namespace snipdock::framework::binary_reply {
// Folder beside the executable that WebKit loads web process extensions from.
inline constexpr const char* kExtensionFolder = "web-extensions";
// The extension's file in that folder (the build names it so).
inline constexpr const char* kExtensionFile = "webview-app-extension.so";
// UI -> page message: (handle, size) with the sealed memory file attached.
// Its reply carries no parameters on success, a string saying why otherwise.
inline constexpr const char* kMessageName = "webview-app-binary-reply";
inline constexpr const char* kMessageType = "(st)";
// The response body that replaces the bytes: {"handle": ..., "size": ...}.
// page_start.js looks for the same type.
inline constexpr const char* kResponseType = "application/vnd.webview-app.binary-reply+json";
// The extension's initialization data: the name of the function it defines
// in the main frame's page world (BridgeNames::take_binary). It takes a
// handle, an offset and a Uint8Array the page owns, copies as much of the
// reply from that offset as fits, and answers how many bytes it copied, or
// null for an unknown handle, an offset outside the reply or another target;
// the copy that reaches the reply's end lets the handle go. The page gives
// its own buffer because the engine pins one the web process wrote into.
inline constexpr const char* kInitializationType = "(s)";
// Bytes the page never takes (its fetch failed after the hand-over) are
// dropped after this long, or when the page loads a new document.
inline constexpr unsigned kHeldSeconds = 30;
}  // namespace snipdock::framework::binary_reply
