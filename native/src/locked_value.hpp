#pragma once
// One value behind its own lock, read and replaced whole. Managed state types
// derive from it so that each keeps a type of its own in the application's
// registry.

#include <mutex>
#include <utility>

namespace snipdock {

template <class T>
class LockedValue {
public:
    explicit LockedValue(T initial = T{}) : value_(std::move(initial)) {}
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    T value_;
};

}  // namespace snipdock
