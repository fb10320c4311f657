#pragma once
// What the build-time generators share: reading inputs, writing the generated
// source, and a small "--name value" command line.

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

namespace snipdock::tools {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw Failure("cannot read " + file.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_output(const std::filesystem::path& file, const std::string& content) {
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw Failure("cannot write " + file.string());
}

// Runs a generator: `options` maps "--name" to a handler of its value, `flags`
// maps "--name" to a handler without value. Any failure is printed as
// "<tool>: <reason>" and turns into exit status 1.
inline int run_generator(const char* tool, int argc, char** argv,
                         const std::map<std::string, std::function<void(const std::string&)>>& options,
                         const std::map<std::string, std::function<void()>>& flags,
                         const std::function<void()>& body) {
    try {
        for (int i = 1; i < argc; ++i) {
            std::string arg = argv[i];
            if (auto f = flags.find(arg); f != flags.end()) {
                f->second();
            } else if (auto o = options.find(arg); o != options.end()) {
                if (i + 1 >= argc) throw Failure(arg + " needs a value");
                o->second(argv[++i]);
            } else {
                throw Failure("unknown argument " + arg);
            }
        }
        body();
    } catch (const std::exception& e) {
        std::cerr << tool << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace snipdock::tools
