/*
 * Gives plugin tests scoped resources and a direct way into a plugin. TempDir and ScopedEnv undo
 * their changes in their destructors, so a test that fails or returns early cleans up as well. A
 * call is built with a responder that writes into a slot shared with the returned Call, then
 * handed to the plugin, and the test reads the slot afterwards.
 */
#pragma once
// Shared fixtures for the facility tests: a private temporary directory, a
// scoped environment variable and a way to call a plugin command and read its
// one answer.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "framework/ipc.hpp"
#include "framework/plugin.hpp"

namespace snipdock::plugins::testing {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "snipdock-plugins-XXXXXX").string();
        // Replaces the X characters in the string itself, which is why the template is a writable
        // string and is read back as the final path.
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // A test may have taken away the owner's rights on the directory, which would stop the
        // removal. Errors go into ec because a destructor must not throw.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // Copied at once, since the pointer from getenv may not stay valid once the variable is
        // changed.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// Returns the permission bits including set-id and sticky, or 0 if the path cannot be examined.
inline unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// One plugin call and what it answered (if it has answered yet).
struct Call {
    // Held by shared pointer so that copies of the Call and the responder see the same slot, even
    // if the answer comes after the Call was returned.
    std::shared_ptr<std::optional<framework::Reply>> reply = std::make_shared<std::optional<framework::Reply>>();
    framework::Invocation inv;
    bool found = false;

    bool answered() const { return reply->has_value(); }
    bool ok() const { return answered() && (*reply)->kind == framework::Reply::Kind::Json; }
    // Needs a successful answer: check ok() first, because an empty slot must not be dereferenced.
    framework::Json value() const { return framework::Json::parse((*reply)->json_text); }
    std::string error() const {
        return answered() && (*reply)->kind == framework::Reply::Kind::Error ? (*reply)->error : "";
    }
};

inline Call make_call(const std::string& plugin, const std::string& command, framework::Json args,
                      framework::App* app = nullptr) {
    Call c;
    c.inv.command = "plugin:" + plugin + "|" + command;
    c.inv.payload = std::move(args);
    c.inv.window_label = "main";
    c.inv.app = app;
    auto slot = c.reply;
    c.inv.responder = framework::Responder(c.inv.command, [slot](framework::Reply r) { *slot = std::move(r); });
    return c;
}

// Runs the command the way the framework's dispatch does: a CommandError
// thrown by the plugin becomes the rejection.
inline Call call(framework::Plugin& plugin, const std::string& command, framework::Json args,
                 framework::App* app = nullptr) {
    Call c = make_call(plugin.name(), command, std::move(args), app);
    try {
        c.found = plugin.handle(command, c.inv);
    } catch (const std::exception& e) {
        // A command that throws was recognised, so it counts as found and differs from one the
        // plugin does not know.
        c.found = true;
        c.inv.responder.reject(e.what());
    }
    return c;
}

}  // namespace snipdock::plugins::testing
