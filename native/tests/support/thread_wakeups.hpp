#pragma once
// How often a service thread of this process woke up, for the suites that
// check that an idle service sleeps rather than polls.

#include <filesystem>
#include <fstream>
#include <string>

namespace snipdock::testing {

// The times the threads named `name` (cut to the 15 bytes the kernel keeps)
// of this process went to sleep of their own accord: each is one wake-up
// once it runs again.
inline long voluntary_switches(const std::string& name) {
    const std::string kept = name.substr(0, 15);
    long total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string thread_name;
        std::getline(comm, thread_name);
        if (thread_name != kept) continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(line.find(':') + 1));
        }
    }
    return total;
}

}  // namespace snipdock::testing
