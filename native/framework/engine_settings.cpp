#include "framework/engine_settings.hpp"

#include <string_view>

namespace snipdock::framework {

WebKitMemoryPressureSettings* new_resident_memory_pressure_settings() {
    // The engine measures the web process's own footprint by reading
    // /proc/self/smaps on the page's main thread, a long read for our page,
    // every 30 s by default: the largest share of what the idle app
    // costs. The page's footprint moves only when the user does something.
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(settings, kResidentMemoryPollSeconds);
    return settings;
}

namespace {

// The engine's monitor of the system's memory is a thread of our own
// process that reads /proc/meminfo and the cgroup's memory files one byte
// per call, every 5 s at best: after the web process's own measurement, the
// largest cost of the idle app. With the cache model of one local document
// there is little its signal could make the page release, and the web
// process still measures its own footprint. The engine reads the switch when
// the context's process pool starts.
constexpr const char* kNoMemoryMonitor = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";
// Painting the page's tiles through GL (in software, on machines without a
// GPU) kept about 120 MB more in the web process once the window had been
// shown a few times; painted on the CPU the composited mode stays, and with
// it the transparent window's look and how fast alt+v shows the window. A
// web process reads the switch when it starts.
constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Written once by set_engine_switches() before any thread exists, read only afterwards.
std::vector<std::string> g_added;

}  // namespace

void set_engine_switches() {
    for (const char* name : {kNoMemoryMonitor, kCpuPainting}) {
        if (g_getenv(name) != nullptr) continue;
        g_setenv(name, "1", FALSE);
        g_added.emplace_back(name);
    }
}

const std::vector<std::string>& added_engine_switches() { return g_added; }

std::vector<std::string> environment_for_programs() {
    std::vector<std::string> out;
    gchar** all = g_get_environ();
    for (gchar** entry = all; entry && *entry; ++entry) {
        std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool added = false;
        for (const auto& ours : g_added) added = added || name == ours;
        if (!added) out.emplace_back(text);
    }
    g_strfreev(all);
    return out;
}

WebKitWebContext* new_resident_web_context(WebKitWebsiteDataManager* data_manager) {
    WebKitMemoryPressureSettings* memory = new_resident_memory_pressure_settings();
    WebKitWebContext* context = WEBKIT_WEB_CONTEXT(g_object_new(
        WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager, "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    // One local document from the embedded table, never navigated away from:
    // nothing to gain from caching resources or whole pages in memory.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

void apply_resident_page_settings(WebKitSettings* settings) {
    // The page plays no media, draws only on 2D canvases and never navigates.
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_mediasource(settings, FALSE);
    webkit_settings_set_enable_encrypted_media(settings, FALSE);
    webkit_settings_set_enable_webrtc(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_site_specific_quirks(settings, FALSE);
    // The hardware-acceleration policy stays the default: without composited
    // layers the transparent window keeps ghosts of text that changed.
}

}  // namespace snipdock::framework
