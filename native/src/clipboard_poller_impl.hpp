#pragma once
// What the polling task takes from the re-read policy
// (clipboard_poller_reuse.cpp): how each kind of content is read, and whether
// a poll needs to read it at all. Only the poller's own sources include it.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "src/clipboard_poller.hpp"

namespace snipdock::clipboard_poller {

using ClipboardRead = std::function<std::string(platform::ReadProgress&)>;

// One kind of content (text or image): how it is read, and what its last
// complete read found.
struct KindReader {
    ClipboardRead read;
    std::shared_ptr<FingerprintReuse> reuse = std::make_shared<FingerprintReuse>();
    bool image = false;
};

// The text reader, and the image reader, which keeps the part of an image
// that comes back under the same content id instead of digesting it again.
KindReader text_kind(const std::shared_ptr<PollerHost>& host);
KindReader image_kind(const std::shared_ptr<PollerHost>& host);

// One kind's read for this poll, and its part when nothing needs reading:
// while the display's announced owner is the one of the last complete read,
// nothing is asked of anyone and no thread is started, so unchanged content
// costs next to nothing, whatever its size. Answers false when the last read
// of this very ownership failed: the poll is skipped without asking again.
bool prepare_read(const std::shared_ptr<PollerHost>& host, const KindReader& kind, ClipboardRead& read,
                  std::optional<std::string>& unchanged);

}  // namespace snipdock::clipboard_poller
