// How the framework sets up the engine for what its applications are: one
// local document, resident all day and mostly hidden, that never navigates
// and uses none of the web's media, 3D or offline features.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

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

// Puts in the process environment the engine switches that WebKit and the
// web processes it starts (again after a crash) read from it: no system
// memory monitor, painting on the CPU. Call once, first thing in main(),
// before any thread starts: changing the environment while another thread may
// read it is undefined. A switch the user set is left as it is.
void set_engine_switches();

// The process environment ("NAME=value" entries) without the switches
// set_engine_switches() added: for the programs the application starts (a
// browser, xdotool), which are none of the engine's business.
std::vector<std::string> environment_for_programs();

// The names of the switches set_engine_switches() added; empty before it ran.
const std::vector<std::string>& added_engine_switches();

}  // namespace snipdock::framework
