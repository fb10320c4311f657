/*
 * Keeps string values in memory, one StoreFile per file name, and answers the page's store
 * commands from them. handle checks the arguments and finds the store; get, set and delete are
 * answered right there, while load and save go through off_main_thread to a worker. Each operation
 * on a StoreFile first makes sure that the file has been read. save takes save_mutex_ before
 * mutex_, and that order has to stay.
 */
#include "plugins/store/store.hpp"

#include <spdlog/spdlog.h>

#include <sys/stat.h>

#include <functional>
#include <map>
#include <stdexcept>

#include "framework/application.hpp"
#include "plugins/support/files.hpp"

namespace snipdock::plugins::store {

namespace fs = std::filesystem;
using framework::CommandError;
using framework::Invocation;
using framework::Json;

fs::path store_directory(std::string_view identifier) { return support::user_data_dir(identifier); }

// Read errors and the parser's exceptions both end in the catch, so a damaged file looks the same
// as a missing key. A key whose stored value is null still gives a value, a null Json.
std::optional<Json> read_store_value(const fs::path& file, std::string_view key) {
    try {
        auto text = support::read_file_if_exists(file);
        if (!text) return std::nullopt;
        Json data = parse_store_text(*text, file);
        auto it = data.find(key);
        if (it == data.end()) return std::nullopt;
        return *it;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ---- StoreFile --------------------------------------------------------------

void StoreFile::load(const Json& defaults) {
    // mutex_ is not recursive: methods that already hold it call load_locked, never load.
    std::lock_guard lock(mutex_);
    load_locked(defaults);
}

namespace {

// What tells one version of a file from another without reading it.
std::string identity_of(const fs::path& file) {
    // Empty when the file is missing or cannot be examined. The separators keep neighbouring
    // numbers apart: device 1 with inode 23 gives "1:23", device 12 with inode 3 gives "12:3".
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

}  // namespace

// The caller must hold mutex_. A load that throws leaves data_ and loaded_ as they were, so the
// next use tries again.
void StoreFile::load_locked(const Json& defaults) {
    if (loaded_) return;
    // Every key the page reads asks for a load while the file is unreadable:
    // the same file is not parsed again, which for a large one takes seconds.
    const std::string identity = identity_of(file_);
    // The identity is taken before the file is read. If the file is replaced in between, the
    // failure is recorded under the old identity, the next call sees another one and parses again.
    // An empty identity never matches, so such a file is tried each time.
    if (!identity.empty() && identity == failed_identity_) throw std::runtime_error(failed_message_);
    Json data;
    try {
        auto text = support::read_file_if_exists(file_);
        // A missing file counts as loaded and empty; save then creates it.
        data = text ? parse_store_text(*text, file_) : Json::object();
    } catch (const std::exception& e) {
        // Remembered for the check above, which repeats this message as a runtime_error without
        // parsing.
        failed_identity_ = identity;
        failed_message_ = e.what();
        throw;
    }
    // The file's own values win: {"a":"1"} with defaults {"a":"0","b":"2"} gives
    // {"a":"1","b":"2"}. The added keys reach the disk with the next save. If get or set loaded
    // the store first, it did so without defaults, and those of a later load are not applied.
    for (const auto& [key, value] : defaults.items()) {
        if (!data.contains(key)) data[key] = value;
    }
    data_ = std::move(data);
    loaded_ = true;
    failed_identity_.clear();
    // No save of this store has started yet, so every temporary file of it is
    // the leftover of a process that died while saving.
    if (auto removed = support::remove_leftover_temporaries(file_); removed > 0)
        spdlog::info("[STORE] Removed {} leftover temporary file(s) of {}", removed, file_.filename().string());
}

bool StoreFile::loaded() const {
    std::lock_guard lock(mutex_);
    return loaded_;
}

// Returns a copy, since the entry may change as soon as the lock is released.
std::optional<Json> StoreFile::get(const std::string& key) {
    std::lock_guard lock(mutex_);
    load_locked(Json::object());
    auto it = data_.find(key);
    if (it == data_.end()) return std::nullopt;
    return *it;
}

void StoreFile::set(const std::string& key, std::string value) {
    std::lock_guard lock(mutex_);
    load_locked(Json::object());
    data_[key] = std::move(value);
}

bool StoreFile::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    load_locked(Json::object());
    return data_.erase(key) > 0;
}

void StoreFile::save() {
    // Holding the save lock while taking the snapshot keeps saves in call
    // order: a later save never writes older values than an earlier one.
    std::lock_guard save_lock(save_mutex_);
    std::string text;
    {
        std::lock_guard lock(mutex_);
        // Throws for an unreadable file before anything is written; this is what keeps a damaged
        // file from being replaced by an empty store.
        load_locked(Json::object());
        // Invalid UTF-8 is written as the replacement character. With the default handler dump
        // would throw, and one bad value would block every save of the store. mutex_ is released
        // after this, so get and set go on during the slow write.
        text = data_.dump(2, ' ', false, Json::error_handler_t::replace);
    }
    text += '\n';
    try {
        support::ensure_dir(file_.parent_path(), 0700, true);
        support::write_file_durably(file_, text, 0600);
    } catch (const std::exception& e) {
        throw std::runtime_error("Failed to save store " + file_.filename().string() + ": " + e.what());
    }
}

// ---- the facility -------------------------------------------------------------

namespace {

// A page must not be able to name files outside the store directory.
bool plain_file_name(const std::string& name) {
    // The leading dot rules out ".", ".." and hidden files, and the slash is missing from the set
    // below: "../a.json" fails here, "a/b.json" at its slash.
    if (name.empty() || name.size() > 255 || name.front() == '.') return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

class StorePlugin final : public framework::Plugin {
public:
    explicit StorePlugin(std::optional<fs::path> directory) : directory_(std::move(directory)) {}

    std::string name() const override { return "store"; }

    void setup(framework::App& app) override {
        // A directory given to the constructor takes precedence over the one derived from the
        // identifier.
        if (!directory_) directory_ = store_directory(app.context().package.identifier);
    }

    bool handle(const std::string& command, Invocation& inv) override {
        // Unknown commands are declined before their arguments are looked at.
        if (command != "load" && command != "get" && command != "set" && command != "delete" && command != "save")
            return false;
        auto args = inv.args();
        auto store = store_for(args.get<std::string>("path"), inv.command);
        try {
            if (command == "load") {
                load(inv, std::move(store));
            } else if (command == "get") {
                auto value = store->get(args.get<std::string>("key"));
                inv.responder.resolve(value ? *value : Json(nullptr));
            } else if (command == "set") {
                auto key = args.get<std::string>("key");
                auto value = args.get<std::string>("value");
                store->set(key, std::move(value));
                inv.responder.resolve_null();
            } else if (command == "delete") {
                inv.responder.resolve(store->remove(args.get<std::string>("key")));
            } else {
                save(inv, std::move(store));
            }
        } catch (const CommandError&) {
            // Argument errors leave handle as exceptions, while failures of the store are logged
            // and answered with a rejection below.
            throw;
        } catch (const std::exception& e) {
            spdlog::warn("[STORE] {} failed: {}", inv.command, e.what());
            inv.responder.reject(e.what());
        }
        return true;
    }

private:
    std::shared_ptr<StoreFile> store_for(const std::string& path, const std::string& command) {
        if (!plain_file_name(path)) {
            throw CommandError("invalid args `path` for command `" + command + "`: store path `" + path +
                               "` is not a plain file name in the store directory");
        }
        if (!directory_) throw CommandError("The store directory is not known yet");
        // One name leads to one StoreFile for the plugin's whole life, so its locks cover all
        // commands on that file. Creating it does not touch the disk.
        auto& slot = stores_[path];
        if (!slot) slot = std::make_shared<StoreFile>(*directory_ / path);
        return slot;
    }

    static Json read_defaults(const Invocation& inv) {
        auto args = inv.args();
        const Json& defaults = args.raw("defaults");
        if (defaults.is_null()) return Json::object();
        bool ok = defaults.is_object();
        if (ok) {
            // One value of another type rejects the whole object: {"a":"1","b":2} fails because of
            // "b".
            for (const auto& [key, value] : defaults.items()) ok = ok && value.is_string();
        }
        if (!ok) {
            throw CommandError("invalid args `defaults` for command `" + inv.command + "`: invalid type: " +
                               framework::describe_json_type(defaults) + ", expected an object of string values");
        }
        return defaults;
    }

    static void read_auto_save(const Invocation& inv) {
        const Json& v = inv.args().raw("autoSave");
        // True is refused rather than ignored, so that a page cannot count on saves that never
        // happen. Values such as 0 or "false" are refused as well.
        if (v.is_null() || (v.is_boolean() && !v.get<bool>())) return;
        throw CommandError("invalid args `autoSave` for command `" + inv.command + "`: invalid value: " +
                           framework::describe_json_type(v) +
                           ", expected false (this store saves only when asked to)");
    }

    // Reading a large file or waiting for fsync on a busy disk takes a while:
    // the file work runs off the main thread, so the window keeps drawing.
    static void off_main_thread(Invocation& inv, std::function<void()> body) {
        // Copies the responder and the command name out of inv, because the work may run after
        // handle has returned. Exceptions are answered here, since handle's own catch does not
        // cover a worker.
        auto work = [body = std::move(body), responder = inv.responder, command = inv.command] {
            try {
                body();
                responder.resolve_null();
            } catch (const std::exception& e) {
                spdlog::warn("[STORE] {} failed: {}", command, e.what());
                responder.reject(e.what());
            }
        };
        // Without an application the work runs right here, and the answer is given before handle
        // returns.
        if (inv.app) inv.app->spawn(std::move(work));
        else work();
    }

    static void load(Invocation& inv, std::shared_ptr<StoreFile> store) {
        // Arguments are checked before the work is handed off, so a bad one throws out of handle
        // and no file is read.
        Json defaults = read_defaults(inv);
        read_auto_save(inv);
        off_main_thread(inv, [store = std::move(store), defaults = std::move(defaults)] { store->load(defaults); });
    }

    static void save(Invocation& inv, std::shared_ptr<StoreFile> store) {
        // The snapshot is taken when the work runs, not when the command arrives: a set that gets
        // in between is saved too.
        off_main_thread(inv, [store = std::move(store)] { store->save(); });
    }

    // Empty until setup unless the constructor was given one; store_for refuses commands until
    // then.
    std::optional<fs::path> directory_;
    std::map<std::string, std::shared_ptr<StoreFile>> stores_;  // main thread only
};

}  // namespace

std::shared_ptr<framework::Plugin> make_plugin(std::optional<fs::path> directory) {
    return std::make_shared<StorePlugin>(std::move(directory));
}

}  // namespace snipdock::plugins::store
