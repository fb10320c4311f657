#include "app/e2e_plugin.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <thread>

#include "framework/application.hpp"
#include "framework/background_threads.hpp"
#include "plugins/deep-link/deep_link.hpp"
#include "plugins/image/image.hpp"
#include "src/clipboard_poller.hpp"
#include "src/deep_links.hpp"
#include "src/telemetry.hpp"

namespace snipdock::e2e {

bool ProbePlugin::handle(const std::string& command, framework::Invocation& inv) {
    auto args = inv.args();
    if (command == "echo") {
        inv.responder.resolve(args.get<framework::Json>("value"));
    } else if (command == "echo_u64") {
        inv.responder.resolve(args.get<std::uint64_t>("value"));
    } else if (command == "fail") {
        throw framework::CommandError(args.get<std::string>("message"));
    } else if (command == "emit_from_thread") {
        auto event = args.get<std::string>("event");
        auto count = args.get<std::uint32_t>("count");
        framework::App* app = inv.app;
        std::thread([app, event, count] {
            for (std::uint32_t i = 0; i < count; ++i) app->emit(event, framework::Json{{"index", i}});
        }).detach();
        inv.responder.resolve_null();
    } else if (command == "binary") {
        auto size = args.get<std::uint64_t>("size");
        if (size > (256ull << 20)) throw framework::CommandError("size is too large");
        auto responder = inv.responder;
        inv.app->spawn([responder, size] {
            // Byte i is i % 251: a period prime to every power of two, so a
            // piece lost, repeated or moved anywhere shows. Written once, from
            // a block of whole periods, so that the bench times the road
            // rather than this fixture.
            std::vector<std::uint8_t> block(251 * 4096);
            for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i % 251);
            std::vector<std::uint8_t> bytes;
            bytes.reserve(size);
            while (bytes.size() < size) {
                auto n = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(block.size(), size - bytes.size()));
                bytes.insert(bytes.end(), block.begin(), block.begin() + n);
            }
            responder.resolve_binary(std::move(bytes));
        });
    } else if (command == "report_failure") {
        snipdock::telemetry::capture_native_error(args.get<std::string>("step"), args.get<std::string>("error"));
        inv.responder.resolve_null();
    } else if (command == "crash") {
        auto kind = args.get<std::string>("kind");
        if (kind == "exception") {
            // On a thread of its own, as most real escapes would be.
            std::thread([] { throw std::runtime_error("forced fatal error"); }).detach();
        } else if (kind == "signal") {
            raise(SIGSEGV);
        } else {
            throw framework::CommandError("kind is exception or signal");
        }
        inv.responder.resolve_null();
    } else if (command == "open_urls") {
        auto payload = args.get<std::string>("payload");
        auto* links = dynamic_cast<plugins::deep_link::DeepLinkPlugin*>(inv.app->plugin("deep-link"));
        if (!links) throw framework::CommandError("no deep-link facility");
        auto responder = inv.responder;
        // Off the event loop, as a facility's report may come; the handler
        // waits for the loop to show the window.
        framework::background_threads().start("e2e-open-urls", [links, payload, responder] {
            links->report(payload);
            responder.resolve_null();
        });
    } else if (command == "second_launch_at_exit") {
        std::lock_guard lock(mutex_);
        launch_at_exit_ = args.get<std::vector<std::string>>("args");
        inv.responder.resolve_null();
    } else if (command == "pid") {
        inv.responder.resolve(static_cast<std::uint64_t>(getpid()));
    } else if (command == "clipboard_polls") {
        inv.responder.resolve(inv.app->state<clipboard_poller::PollingState>()->polls());
    } else if (command == "image_requests") {
        const auto& requests = *inv.app->state<plugins::image::Requests>();
        inv.responder.resolve(framework::Json{{"sizes", requests.sizes()}, {"transfers", requests.transfers()}});
    } else {
        return false;
    }
    return true;
}

void ProbePlugin::on_run_event(framework::App& app, const framework::RunEvent& event) {
    if (!std::holds_alternative<framework::Exit>(event)) return;
    std::optional<std::vector<std::string>> launch;
    {
        std::lock_guard lock(mutex_);
        launch.swap(launch_at_exit_);
    }
    if (!launch) return;
    // Joined here, so the event loop stays busy with the exit for as long as
    // the launch is handled, as it is while the facilities stop.
    std::thread([&app, &launch] { deep_links::on_second_launch(app, *launch); }).join();
}

}  // namespace snipdock::e2e
