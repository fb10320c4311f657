#include "src/selection_capture.hpp"

#include "src/log_target.hpp"

namespace snipdock::selection_capture {

// The capture worker lands with the capture shortcut's wiring; until then a
// press is only logged.
void capture_selection_as_note(framework::App&) {
    logging::target("snipdock_lib::selection_capture")->warn("[SELECTION_CAPTURE] Selection capture is not available yet");
}

}  // namespace snipdock::selection_capture
