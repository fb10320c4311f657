/*
 * Sees to it that a command is answered once, and words the errors for bad arguments. The first
 * resolve or reject claims the shared state and hands a Reply to the sink; later ones do nothing.
 * If the state is released unclaimed, its destructor sends an error instead. Args reads keys from
 * the JSON payload and throws CommandError naming the key and the command.
 */
#include "framework/ipc.hpp"

#include <spdlog/spdlog.h>

namespace snipdock::framework {

struct Responder::Shared {
    std::string command;
    Sink sink;
    std::atomic<bool> answered{false};

    // The exchange returns the former value, so when two threads answer at once just one of them
    // sees false and goes on to the sink.
    bool claim() { return !answered.exchange(true); }

    // Runs on whichever thread lets go of the state last, so the sink must accept a call from
    // there. It must not throw either: an exception leaving a destructor ends the process.
    ~Shared() {
        if (!answered.load() && sink) {
            Reply r;
            r.kind = Reply::Kind::Error;
            r.error = "Command " + command + " ended without a reply";
            spdlog::warn("[IPC] {}", r.error);
            sink(std::move(r));
        }
    }
};

Responder::Responder(std::string command, Sink sink) : shared_(std::make_shared<Shared>()) {
    shared_->command = std::move(command);
    shared_->sink = std::move(sink);
}

void Responder::resolve(const Json& value) const {
    if (!shared_ || !shared_->claim()) return;
    Reply r;
    r.kind = Reply::Kind::Json;
    // Invalid UTF-8 is replaced rather than thrown on. The reply is already claimed here, so after
    // an exception neither a later reject() nor the destructor would answer the page.
    r.json_text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    shared_->sink(std::move(r));
}

void Responder::resolve(const OrderedJson& value) const {
    if (!shared_ || !shared_->claim()) return;
    Reply r;
    r.kind = Reply::Kind::Json;
    r.json_text = value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
    shared_->sink(std::move(r));
}

void Responder::resolve_binary(std::vector<std::uint8_t> bytes) const {
    // Moves the bytes into shared ownership, so a large reply is not copied on its way to the
    // sink.
    resolve_binary(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
}

void Responder::resolve_binary(std::shared_ptr<const std::vector<std::uint8_t>> bytes) const {
    if (!shared_ || !shared_->claim()) return;
    Reply r;
    r.kind = Reply::Kind::Binary;
    r.bytes = std::move(bytes);
    shared_->sink(std::move(r));
}

void Responder::reject(std::string message) const {
    if (!shared_ || !shared_->claim()) return;
    Reply r;
    r.kind = Reply::Kind::Error;
    r.error = std::move(message);
    shared_->sink(std::move(r));
}

bool Responder::answered() const { return shared_ && shared_->answered.load(); }

std::string describe_json_type(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer: return "integer `" + value.dump() + "`";
        case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case Json::value_t::string: return "a string";
        case Json::value_t::array: return "an array";
        case Json::value_t::object: return "an object";
        default: return "a value";
    }
}

bool Args::has(std::string_view key) const {
    return payload_ && payload_->is_object() && payload_->contains(key);
}

// The result refers into the payload and is valid only as long as that is. A missing key and an
// explicit null look the same here; require() tells them apart, since a key holding null passes
// it.
const Json& Args::raw(std::string_view key) const {
    static const Json null_value;
    if (!has(key)) return null_value;
    return payload_->find(key).value();
}

const Json& Args::require(std::string_view key) const {
    if (!has(key)) {
        throw CommandError("invalid args `" + std::string(key) + "` for command `" + command_ + "`: command " +
                           command_ + " missing required key " + std::string(key));
    }
    return raw(key);
}

// With key "rid", command "crop", expected "u32" and the value 1.5, the text ends in: invalid
// type: floating point `1.5`, expected u32.
void Args::mismatch(std::string_view key, std::string_view expected, const Json& got) const {
    throw CommandError("invalid args `" + std::string(key) + "` for command `" + command_ + "`: invalid type: " +
                       describe_json_type(got) + ", expected " + std::string(expected));
}

}  // namespace snipdock::framework
