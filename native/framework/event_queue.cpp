/*
 * Carries events from the emitting threads to the pages. push() appends under the mutex and
 * schedules a main-loop callback unless one is pending; drain() takes the whole queue in one swap
 * and calls the dispatch script for each event in each window the application lists.
 */
#include "framework/event_queue.hpp"

#include <glib.h>
#include <webkit2/webkit2.h>

#include "framework/application.hpp"
#include "framework/page_script.hpp"

namespace snipdock::framework {

void EventQueue::push(std::string event, std::string payload_json) {
    std::lock_guard lock(mutex_);
    items_.push_back({std::move(event), std::move(payload_json)});
    if (!scheduled_) {
        scheduled_ = true;
        // The priority is above the usual idle one, so other idle work does not hold events back.
        // The callback gets a bare pointer: the queue must still exist when it runs.
        g_idle_add_full(G_PRIORITY_DEFAULT, reinterpret_cast<GSourceFunc>(&EventQueue::drain), this, nullptr);
    }
}

int EventQueue::drain(void* raw) {
    auto* self = static_cast<EventQueue*>(raw);
    std::deque<Item> batch;
    {
        std::lock_guard lock(self->mutex_);
        batch.swap(self->items_);
        // Reset under the same lock as the swap: a later push() finds the flag clear and schedules
        // a new callback, so its event is not stranded.
        self->scheduled_ = false;
    }
    const std::string bridge = self->app_.context().bridge.internals();
    for (const auto& item : batch) {
        for (Window* w : self->app_.windows_for_events()) {
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&b, "{sv}", "event", g_variant_new_string(item.event.c_str()));
            g_variant_builder_add(&b, "{sv}", "payload", g_variant_new_string(item.payload.c_str()));
            g_variant_builder_add(&b, "{sv}", "bridge", g_variant_new_string(bridge.c_str()));
            // Calls are queued to the web process in call order, so the page
            // sees events in emission order.
            webkit_web_view_call_async_javascript_function(w->webview(), kEventDispatchBody, -1,
                                                           g_variant_builder_end(&b), nullptr, nullptr, nullptr,
                                                           nullptr, nullptr);
        }
    }
    return G_SOURCE_REMOVE;
}

}  // namespace snipdock::framework
