/*
 * Lets native callers use a clipboard that is opened once in the constructor and then shared.
 * Every read and write goes through call, which runs the operation on the handle lent by
 * ClipboardState and turns a library error into this plugin's Error. An open failure is stored
 * instead of thrown, so it surfaces at the first operation.
 */
#include "plugins/clipboard-manager/desktop.hpp"

namespace snipdock::plugins::clipboard_manager {

std::shared_ptr<spdlog::logger> desktop_logger() {
    static std::mutex mutex;
    // Lookup and registration must happen as one step: register_logger throws when the name is
    // already taken.
    std::lock_guard lock(mutex);
    if (auto existing = spdlog::get(kDesktopLogTarget)) return existing;
    auto base = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>(kDesktopLogTarget, base->sinks().begin(), base->sinks().end());
    logger->set_level(spdlog::level::trace);
    spdlog::register_logger(logger);
    return logger;
}

Clipboard::Clipboard(const Opener& opener, std::shared_ptr<spdlog::logger> log) {
    try {
        Handle handle = opener ? opener() : platform::Clipboard::open();
        state_ = std::make_unique<ClipboardState<Handle>>(std::move(handle), std::move(log));
    } catch (const std::exception& e) {
        // From here on either state_ or open_error_ is set, never both; call relies on that when
        // it dereferences open_error_.
        open_error_ = e.what();
    }
}

template <class Op>
auto Clipboard::call(Op&& op) {
    if (!state_) throw Error::clipboard(*open_error_);
    return state_->with_handle([&](Handle& h) {
        // Only ClipboardError is translated here; other exceptions leave with their own type.
        try {
            return op(*h);
        } catch (const platform::ClipboardError& e) {
            throw Error::clipboard(e.what());
        }
    });
}

std::string Clipboard::read_text() {
    return call([](platform::Clipboard& c) { return c.get_text(); });
}

platform::RgbaImage Clipboard::read_image() {
    return call([](platform::Clipboard& c) { return c.get_image(); });
}

void Clipboard::write_text(const std::string& text) {
    call([&](platform::Clipboard& c) { c.set_text(text); });
}

void Clipboard::write_html(const std::string& html, const std::optional<std::string>& alt_text) {
    call([&](platform::Clipboard& c) { c.set_html(html, alt_text); });
}

void Clipboard::write_image(const platform::RgbaImage& image) {
    call([&](platform::Clipboard& c) { c.set_image(image); });
}

void Clipboard::clear() {
    call([](platform::Clipboard& c) { c.clear(); });
}

void Clipboard::cleanup() {
    if (state_) state_->cleanup();
}

}  // namespace snipdock::plugins::clipboard_manager
