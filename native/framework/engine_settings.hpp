// How the framework sets up the engine for what its applications are: one
// local document, resident all day and mostly hidden, that never navigates
// and uses none of the web's media, 3D or offline features.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

namespace snipdock::framework {

// How often the engine measures the web process's own memory footprint.
inline constexpr double kResidentMemoryPollSeconds = 300;

// The memory-pressure settings of the web process (the caller frees them).
WebKitMemoryPressureSettings* new_resident_memory_pressure_settings();

// A web context over `data_manager` with the cache model of a single local
// document and the memory-pressure settings above.
WebKitWebContext* new_resident_web_context(WebKitWebsiteDataManager* data_manager);

// Switches off what the page never uses, on one view's settings.
void apply_resident_page_settings(WebKitSettings* settings);

// Runs `launch` (a load or reload that starts the view's web process) so that
// the web process paints on the CPU.
void launch_page_painting_on_cpu(const std::function<void()>& launch);

}  // namespace snipdock::framework
