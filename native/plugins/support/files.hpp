#pragma once
// Per-user directories and durable file writes shared by the facilities that
// keep files of their own (the key-value store, window state, autostart).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace snipdock::plugins::support {

// The XDG base directory named by `env_var` when it holds an absolute path,
// else $HOME/<fallback_under_home>. Read from the environment on every call
// (tests change it). Throws std::runtime_error when neither is usable.
std::filesystem::path xdg_base_dir(const char* env_var, std::string_view fallback_under_home);

// $XDG_DATA_HOME/<identifier> (fallback ~/.local/share/<identifier>).
std::filesystem::path user_data_dir(std::string_view identifier);
// $XDG_CONFIG_HOME/<identifier> (fallback ~/.config/<identifier>).
std::filesystem::path user_config_dir(std::string_view identifier);
// $XDG_CONFIG_HOME (fallback ~/.config), the directory that holds "autostart".
std::filesystem::path user_config_home();
// $XDG_STATE_HOME/<identifier> (fallback ~/.local/state/<identifier>).
std::filesystem::path user_state_dir(std::string_view identifier);

// Creates `dir` and missing parents; directories created here get `mode`.
// With `restrict_existing`, an existing `dir` of ours with other rights is set
// to `mode` too. Throws std::runtime_error with a readable reason.
void ensure_dir(const std::filesystem::path& dir, unsigned mode, bool restrict_existing);

// Replaces `file` with `content` so that a crash at any moment leaves either
// the old or the new content: a temporary file in the same directory, written
// and fsynced, renamed over the target, then the directory fsynced. The file
// gets `mode` whatever the umask. Throws std::runtime_error naming the step
// and the system's reason; the target is untouched on failure.
void write_file_durably(const std::filesystem::path& file, std::string_view content, unsigned mode = 0600);

// Removes the temporary files that write_file_durably leaves when the process
// dies during a write of `file` (only plain files named as it names them).
// Call it only while no write of `file` is under way. Answers how many went;
// a file that cannot be removed is left.
std::size_t remove_leftover_temporaries(const std::filesystem::path& file);

// The whole file, or nothing when it does not exist. Throws std::runtime_error
// when it exists but cannot be read.
std::optional<std::string> read_file_if_exists(const std::filesystem::path& file);

}  // namespace snipdock::plugins::support
