// An IPC request as the page sends it: the command name, a newline, then the
// body. The body is read as the ipc scheme reads it; every argument reader
// and the store facility (whose paths name files) then take it.

#include <glib.h>
#include <stdlib.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/ipc.hpp"
#include "plugins/store/store.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

namespace fs = std::filesystem;
namespace framework = snipdock::framework;
using framework::Json;
using snipdock::fuzz::expect;
using snipdock::fuzz::starts_with;

// Keys the commands read, besides the ones the body brings.
const std::vector<std::string> kKnownKeys{"path", "key", "value", "defaults", "autoSave", "url", "generation",
                                          "intervalMs", "eventId", "enabled", "pngBytes", "rid"};

// A refusal names the key and the command, as the page's error handling
// expects. The page gets the text up to a NUL, which a JSON key may hold.
void expect_refusal(std::string_view what, const std::string& prefix) {
    bool cut_at_nul = prefix.find('\0') != std::string::npos && starts_with(prefix, what);
    expect(starts_with(what, prefix) || cut_at_nul, "an argument refusal does not name key and command", what);
}

template <class T>
void read_as(const framework::Args& args, const std::string& command, const std::string& key, const Json* value) {
    const std::string prefix = "invalid args `" + key + "` for command `" + command + "`: ";
    try {
        T got = args.get<T>(key);
        expect(value != nullptr, "a missing key was read", key);
        if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
            // Only integers that fit are taken, never a fraction or a wrapped value.
            expect(value->is_number_integer(), "an integer argument was read from a non-integer", value->dump());
            if (value->is_number_unsigned())
                expect(value->get<std::uint64_t>() == static_cast<std::uint64_t>(got), "an integer changed");
            else
                expect(value->get<std::int64_t>() == static_cast<std::int64_t>(got), "an integer changed");
        } else if constexpr (std::is_same_v<T, double>) {
            expect(value->is_number() && !std::isnan(got), "a number argument is not a number");
        }
    } catch (const framework::CommandError& e) {
        expect_refusal(e.what(), prefix);
    }
    try {
        std::optional<T> got = args.get_optional<T>(key);
        if (value == nullptr || value->is_null()) expect(!got.has_value(), "an absent optional was read");
    } catch (const framework::CommandError& e) {
        expect(value != nullptr && !value->is_null(), "an absent optional was refused", key);
        expect_refusal(e.what(), prefix);
    }
}

void read_every_way(const framework::Args& args, const std::string& command, const std::string& key,
                    const Json* value) {
    read_as<bool>(args, command, key, value);
    read_as<std::string>(args, command, key, value);
    read_as<std::uint8_t>(args, command, key, value);
    read_as<std::uint32_t>(args, command, key, value);
    read_as<std::uint64_t>(args, command, key, value);
    read_as<std::int32_t>(args, command, key, value);
    read_as<std::int64_t>(args, command, key, value);
    read_as<double>(args, command, key, value);
    read_as<Json>(args, command, key, value);
    read_as<std::vector<std::string>>(args, command, key, value);
    read_as<std::vector<std::uint8_t>>(args, command, key, value);
}

// The store's directory sits alone in a parent of its own: anything else
// appearing there was written outside the store.
struct StoreRoom {
    fs::path parent, directory;
    StoreRoom() {
        std::string pattern = (fs::temp_directory_path() / "snipdock-fuzz-ipc-XXXXXX").string();
        if (!mkdtemp(pattern.data())) snipdock::fuzz::fail("no scratch directory");
        parent = pattern;
        directory = parent / "store";
    }
    void reset() const {
        fs::remove_all(directory);
        fs::create_directories(directory);
    }
    void expect_nothing_outside() const {
        for (const auto& entry : fs::directory_iterator(parent))
            expect(entry.path() == directory, "the store wrote outside its directory", entry.path().string());
    }
};

void call_store(const std::string& command, const Json& payload) {
    static const StoreRoom room;
    room.reset();
    auto plugin = snipdock::plugins::store::make_plugin(room.directory);
    std::optional<framework::Reply> reply;
    framework::Invocation inv;
    inv.command = "plugin:store|" + command;
    inv.payload = payload;
    inv.window_label = "main";
    inv.responder = framework::Responder(inv.command, [&](framework::Reply r) { reply = std::move(r); });
    bool handled = false;
    try {
        handled = plugin->handle(command, inv);
    } catch (const framework::CommandError& e) {
        handled = true;
        expect(std::string_view(e.what()).size() > 0, "an empty command refusal");
        inv.responder.reject(e.what());
    }
    if (handled) {
        expect(reply.has_value(), "a store command neither answered nor refused", inv.command);
        if (reply->kind == framework::Reply::Kind::Error) expect(!reply->error.empty(), "an empty store failure");
    }
    room.expect_nothing_outside();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto newline = input.find('\n');
    std::string command(input.substr(0, newline));
    // The scheme answers "Unknown IPC address" for a name that does not
    // decode to UTF-8 without NUL; only the others reach the commands.
    if (command.find('\0') != std::string::npos || !g_utf8_validate(command.data(), -1, nullptr)) return 0;
    std::string_view body = newline == std::string_view::npos ? std::string_view{} : input.substr(newline + 1);

    // The scheme's reading: no exceptions, a discarded value for bad JSON.
    Json payload = body.empty() ? Json::object() : Json::parse(body.begin(), body.end(), nullptr, false);
    if (payload.is_discarded()) return 0;
    if (!payload.is_object()) return 0;

    framework::Args args(command, &payload);
    for (const auto& key : kKnownKeys) {
        auto it = payload.find(key);
        read_every_way(args, command, key, it == payload.end() ? nullptr : &*it);
    }
    for (const auto& [key, value] : payload.items()) read_every_way(args, command, key, &value);

    for (const char* store_command : {"load", "get", "set", "delete", "save"})
        if (command == store_command) call_store(command, payload);
    return 0;
}
