#pragma once
// The native entry point: start-up, the application build and the event loop.

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/plugin.hpp"

namespace snipdock::framework {
class App;
}

namespace snipdock::runtime {

struct RunOptions {
    // Facilities only some builds carry (the test build's probes), and the
    // grants that admit them on the main window ("<plugin>|<command>").
    std::vector<std::shared_ptr<framework::Plugin>> extra_plugins;
    std::set<std::string> extra_grants;
};

int run(int argc, char** argv, RunOptions options = {});

// The web client's store file, where the key-value store facility keeps it.
std::filesystem::path store_file_path(framework::App& app);

}  // namespace snipdock::runtime
