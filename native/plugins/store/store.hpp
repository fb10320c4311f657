#pragma once
// The key-value store facility ("plugin:store|..."): string values under string
// keys, one JSON object per file in the per-user data directory. The web client
// keeps all of its persisted state in `app-store.json` this way.
//
// Commands and their JSON arguments (all answer after the work is done):
//   load   {path, defaults?: {key: string...}, autoSave?: false} -> null
//   get    {path, key}                                          -> the value or null
//   set    {path, key, value: string}                           -> null (memory only)
//   delete {path, key}                                          -> true when the key existed
//   save   {path}                                               -> null once the file is on disk
// `path` is a plain file name inside the store directory. Nothing is written
// until `save`; a store that was not loaded yet is loaded by its first use.
// A file that exists but cannot be parsed fails every command that needs it
// with a message naming the problem, and is never written over.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/json.hpp"
#include "framework/plugin.hpp"
#include "plugins/store/store_text.hpp"

namespace snipdock::plugins::store {

inline constexpr std::string_view kStoreFileName = "app-store.json";

// Where the store keeps its files for the application `identifier`:
// $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>.
std::filesystem::path store_directory(std::string_view identifier);

// One member of a store file, read without a store: nothing when the file is
// missing, unreadable, not a store file, or has no such key. Never throws.
// Used at start-up, before any store exists.
std::optional<framework::Json> read_store_value(const std::filesystem::path& file, std::string_view key);

// One store file in memory. Thread-safe: set/get run on the main thread while a
// save may be writing on a worker.
class StoreFile {
public:
    explicit StoreFile(std::filesystem::path file) : file_(std::move(file)) {}

    const std::filesystem::path& file() const { return file_; }

    // Reads the file once; a missing file is an empty store. `defaults` (an
    // object) fills keys the file does not have. Later calls do nothing.
    // Once loaded, the temporary files a killed save left beside it go.
    // Throws std::runtime_error when the file cannot be read or parsed; the
    // store then stays unloaded and the file untouched.
    void load(const framework::Json& defaults = framework::Json::object());
    bool loaded() const;

    // Each loads first when needed (and throws what load throws).
    std::optional<framework::Json> get(const std::string& key);
    void set(const std::string& key, std::string value);
    bool remove(const std::string& key);

    // Writes every key's current value durably (0600 file in a 0700
    // directory). Throws std::runtime_error on failure; the values stay in
    // memory and the next save writes them.
    void save();

private:
    void load_locked(const framework::Json& defaults);

    const std::filesystem::path file_;
    mutable std::mutex mutex_;   // data_ and loaded_
    std::mutex save_mutex_;      // one write at a time, in call order
    bool loaded_ = false;
    // The file last found unreadable (device, inode, size, time) and why.
    std::string failed_identity_;
    std::string failed_message_;
    framework::Json data_ = framework::Json::object();
};

// The facility. Without `directory` it uses store_directory() of the
// application's identifier, resolved when the application is built.
std::shared_ptr<framework::Plugin> make_plugin(std::optional<std::filesystem::path> directory = std::nullopt);

}  // namespace snipdock::plugins::store
