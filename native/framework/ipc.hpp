#pragma once
// One IPC invocation from the page and the once-only way to answer it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "framework/json.hpp"

namespace snipdock::framework {

class App;

// A command's failure: its message is what the page's call rejects with.
class CommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Reply {
    enum class Kind { Json, Binary, Error };
    Kind kind = Kind::Json;
    std::string json_text;            // Json: serialized value
    // Binary: shared, not copied, with whoever holds them already (a
    // clipboard image's tens of megabytes stay where they are until sealed).
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::string error;                // Error: plain text
};

// Answers one request exactly once. Copies share the same request; whichever
// copy answers first wins and later answers are ignored. If every copy is
// dropped unanswered, the request is answered with an error, so the page's
// promise never hangs.
class Responder {
public:
    using Sink = std::function<void(Reply)>;
    Responder() = default;
    Responder(std::string command, Sink sink);

    void resolve(const Json& value) const;
    void resolve(const OrderedJson& value) const;
    // Plain values (numbers, strings, bools, containers) resolve as JSON.
    template <class T, std::enable_if_t<!std::is_same_v<std::decay_t<T>, Json> &&
                                            !std::is_same_v<std::decay_t<T>, OrderedJson>,
                                        int> = 0>
    void resolve(T&& value) const {
        resolve(Json(std::forward<T>(value)));
    }
    void resolve_null() const { resolve(Json(nullptr)); }
    void resolve_binary(std::vector<std::uint8_t> bytes) const;
    void resolve_binary(std::shared_ptr<const std::vector<std::uint8_t>> bytes) const;
    void reject(std::string message) const;
    bool answered() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// Reads named, typed arguments; a missing key or a mismatch throws CommandError
// with the text the page expects ("invalid args `key` for command `cmd`: ...").
class Args {
public:
    Args(std::string command, const Json* payload) : command_(std::move(command)), payload_(payload) {}

    template <class T>
    T get(std::string_view key) const;

    template <class T>
    std::optional<T> get_optional(std::string_view key) const;

    // The member itself, without conversion (null Json when missing).
    const Json& raw(std::string_view key) const;
    bool has(std::string_view key) const;

private:
    const Json& require(std::string_view key) const;
    [[noreturn]] void mismatch(std::string_view key, std::string_view expected, const Json& got) const;

    std::string command_;
    const Json* payload_;
};

struct Invocation {
    std::string command;  // full name, e.g. "show_app" or "plugin:store|get"
    Json payload;         // object of arguments (empty object when the body was raw)
    std::vector<std::uint8_t> raw_body;
    bool raw = false;     // the body was bytes, not JSON
    std::string window_label;
    Responder responder;
    App* app = nullptr;

    Args args() const { return Args(command, &payload); }
};

// Describes a JSON value the way mismatch messages name it.
std::string describe_json_type(const Json& value);

}  // namespace snipdock::framework

#include "framework/ipc_args.inl"
