#pragma once
// The plugin's managed state: the system clipboard opened once, behind the
// shared lock. Native callers (the poller, selection capture) use it directly.

#include <chrono>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>

#include "platform/clipboard.hpp"
#include "plugins/clipboard-manager/locked_handle.hpp"

namespace snipdock::plugins::clipboard_manager {

inline constexpr const char* kDesktopLogTarget = "clipboard_manager_plugin::desktop";

std::shared_ptr<spdlog::logger> desktop_logger();

class SystemClipboard {
public:
    using Handle = std::unique_ptr<platform::Clipboard>;
    using Opener = std::function<Handle()>;
    using Clock = std::chrono::steady_clock;
    // As long as the poller trusts an unchanged ownership to mean unchanged
    // content before it reads everything again.
    static constexpr std::chrono::seconds kImageReuseLimit{30};

    // Opens through `opener` (the system clipboard by default). An open failure
    // is kept and answered by every operation for the life of the process.
    explicit SystemClipboard(const Opener& opener = {}, std::shared_ptr<spdlog::logger> log = desktop_logger());

    // Each blocks the caller: at most about 105 ms for the lock, then one library call.
    // `progress`, when given, counts the read's headway (see platform::ReadProgress).
    std::string read_text(platform::ReadProgress* progress = nullptr);
    // The image as the owner has it now; shared with what the facility keeps
    // for the next page read, so tens of megabytes are not copied. When its
    // `content` is `known_content` (the caller worked on it already), its
    // pixels and file may be left out (see platform::EncodedImage).
    std::shared_ptr<const platform::EncodedImage> read_image(platform::ReadProgress* progress = nullptr,
                                                             std::uint64_t known_content = 0);
    // The image with its owner's PNG bytes. While the display still announces
    // the ownership seen before the newest image read began (the poller's,
    // which decoded the image before announcing it), and for at most
    // kImageReuseLimit after it, that read's image is answered without asking
    // the owner; otherwise this reads. Its `content` stays the same for as
    // long as the owner's file does, and names no other file. Once answered,
    // only the image's identity is kept: pixels and file last as long as the
    // page holds them. A later answer of the same file, whether from what is
    // kept or after asking the owner, is then that identity alone (no pixels,
    // no file): complete_image makes it whole.
    std::shared_ptr<const platform::EncodedImage> read_encoded_image(platform::ReadProgress* progress = nullptr);
    // The image `content` names, with its pixels and its owner's file, asked
    // of the owner again; throws kImageChanged when the owner's file is
    // another by now.
    std::shared_ptr<const platform::EncodedImage> complete_image(std::uint64_t content,
                                                                 platform::ReadProgress* progress = nullptr);
    // Who holds the clipboard and since when; nullopt when nobody does.
    std::optional<platform::SelectionOwner> selection_owner(platform::ReadProgress* progress = nullptr);
    // The owner as the display announces it, without waiting for the lock or
    // asking anything; nullopt when that is not known (no XFixes, not open,
    // connection lost).
    std::optional<platform::WatchedOwner> watched_owner() const;
    void write_text(const std::string& text);
    void write_html(const std::string& html, const std::optional<std::string>& alt_text);
    void write_image(const platform::RgbaImage& image);
    void clear();

    // The exit clean-up; nothing when the clipboard never opened.
    void cleanup();
    bool opened() const { return state_ != nullptr; }

private:
    template <class Op>
    auto call(Op&& op);

    // Whole (pixels and file) unless its `content` is `known_content`.
    std::shared_ptr<const platform::EncodedImage> read_and_keep_image(platform::ReadProgress* progress,
                                                                      std::uint64_t known_content);
    // Once a page took an image, the kept one keeps only its identity.
    void taken_by_page(const std::shared_ptr<const platform::EncodedImage>& image);

    // The newest image read, and the ownership announced before its read began.
    // One image at most: each image read of another file replaces it.
    struct RecentImage {
        platform::WatchedOwner owner;
        Clock::time_point read_at;
        // The pixels and the file until a page took them; after that only
        // the sides, the content id and the file's digest: the rest is the
        // page's, two full-size copies of a screenshot the app no longer needs.
        std::shared_ptr<const platform::EncodedImage> image;
        // What the page took, for as long as it holds it.
        std::weak_ptr<const platform::EncodedImage> taken;
    };
    std::mutex recent_mutex_;
    std::optional<RecentImage> recent_;  // guarded by recent_mutex_

    std::optional<std::string> open_error_;
    std::unique_ptr<LockedHandle<Handle>> state_;
    std::shared_ptr<const platform::OwnershipWatch> watch_;
};

}  // namespace snipdock::plugins::clipboard_manager
