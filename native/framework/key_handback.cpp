#include "framework/key_handback.hpp"

#include <algorithm>

namespace snipdock::framework {

void KeyHandback::arrived(const KeyPress& press) {
    auto it = std::find_if(recent_.begin(), recent_.end(), [&](const Seen& s) { return s.press == press; });
    if (it != recent_.end()) {
        ++it->arrivals;
        return;
    }
    recent_.push_back({press, 1});
    if (recent_.size() > kRememberedKeyPresses) recent_.pop_front();
}

bool KeyHandback::let_through_unseen(const KeyPress& press) {
    auto it = std::find_if(recent_.begin(), recent_.end(), [&](const Seen& s) { return s.press == press; });
    if (it == recent_.end()) return false;
    if (it->arrivals == 1) return true;
    // Handed back: it has had its turn at the page, and no further emission of it will come.
    recent_.erase(it);
    return false;
}

}  // namespace snipdock::framework
