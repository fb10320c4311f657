#pragma once
// Native-to-page events: queued from any thread, delivered on the main thread
// in the order they were emitted.

#include <deque>
#include <mutex>
#include <string>

namespace snipdock::framework {

class App;

class EventQueue {
public:
    explicit EventQueue(App& app) : app_(app) {}
    void push(std::string event, std::string payload_json);

private:
    struct Item {
        std::string event;
        std::string payload;
    };
    static int drain(void* self);

    App& app_;
    std::mutex mutex_;
    std::deque<Item> items_;
    bool scheduled_ = false;
};

}  // namespace snipdock::framework
