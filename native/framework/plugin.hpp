#pragma once
// A facility the page reaches as "plugin:<name>|<command>".

#include <string>

#include "framework/ipc.hpp"
#include "framework/run_event.hpp"

namespace snipdock::framework {

class App;

class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    // Called once when the application is built, before the event loop runs.
    virtual void setup(App&) {}
    // Runs `command` (the part after "|") and answers through inv.responder, now
    // or later from any thread. Returns false when the command does not exist.
    // A CommandError (or any exception) thrown here becomes the rejection text.
    virtual bool handle(const std::string& command, Invocation& inv) = 0;
    virtual void on_run_event(App&, const RunEvent&) {}
    // Script run at document start in the top frame of every window, after the
    // framework's bridge (so it can call the bridge's invoke, BridgeNames),
    // for facilities that must watch the page itself. Empty: none.
    virtual std::string page_script() const { return {}; }
};

}  // namespace snipdock::framework
