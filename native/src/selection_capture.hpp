#pragma once
// Turning the text selected in another application into a quick note, started
// by the capture shortcut without showing the window.

namespace snipdock::framework {
class App;
}

namespace snipdock::selection_capture {

// Starts one capture on a thread of its own when none is running and captures
// are still accepted; returns at once. Called on the shortcut thread.
void capture_selection_as_note(framework::App& app);

}  // namespace snipdock::selection_capture
