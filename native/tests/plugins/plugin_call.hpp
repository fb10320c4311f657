#pragma once
// Calling a plugin command the way the framework's dispatch does and reading
// its one answer; the helpers every suite shares are brought in by name.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "framework/ipc.hpp"
#include "framework/plugin.hpp"
#include "tests/support/files.hpp"

namespace snipdock::plugins::testing {

using snipdock::testing::mode_of;
using snipdock::testing::read_text;
using snipdock::testing::ScopedEnv;
using snipdock::testing::TempDir;
using snipdock::testing::write_text;

// One plugin call and what it answered (if it has answered yet).
struct Call {
    std::shared_ptr<std::optional<framework::Reply>> reply = std::make_shared<std::optional<framework::Reply>>();
    framework::Invocation inv;
    bool found = false;

    bool answered() const { return reply->has_value(); }
    bool ok() const { return answered() && (*reply)->kind == framework::Reply::Kind::Json; }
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
        c.found = true;
        c.inv.responder.reject(e.what());
    }
    return c;
}

}  // namespace snipdock::plugins::testing
