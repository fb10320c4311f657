/*
 * Hands out increasing numbers for shared objects and keeps them in a map guarded by one mutex. A
 * lookup returns shared ownership, so an object fetched before close or clear lives until its last
 * holder lets go.
 */
#pragma once
// Objects the page refers to by number (for example a decoded clipboard image),
// kept per webview until the page closes them.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace snipdock::framework {

class Resource {
public:
    // Also makes the type polymorphic, which the dynamic cast in get needs.
    virtual ~Resource() = default;
};

class ResourceTable {
public:
    using Id = std::uint32_t;

    Id add(std::shared_ptr<Resource> resource) {
        std::lock_guard lock(mutex_);
        Id id = next_++;
        entries_.emplace(id, std::move(resource));
        return id;
    }

    template <class T>
    std::shared_ptr<T> get(Id id) const {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(id);
        if (it == entries_.end()) return nullptr;
        // Null as well when the id exists but holds another type.
        return std::dynamic_pointer_cast<T>(it->second);
    }

    bool close(Id id) {
        std::shared_ptr<Resource> dropped;  // destroyed outside the lock
        std::lock_guard lock(mutex_);
        auto it = entries_.find(id);
        if (it == entries_.end()) return false;
        dropped = std::move(it->second);
        entries_.erase(it);
        return true;
    }

    void clear() {
        // Declared before the lock, so the objects die after it is released; a destructor calling
        // back into the table would otherwise deadlock.
        std::map<Id, std::shared_ptr<Resource>> dropped;
        std::lock_guard lock(mutex_);
        dropped.swap(entries_);
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

private:
    mutable std::mutex mutex_;
    std::map<Id, std::shared_ptr<Resource>> entries_;
    Id next_ = 1;
};

}  // namespace snipdock::framework
