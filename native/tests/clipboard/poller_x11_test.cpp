// The poller on a real display: a copy in another X client reaches the event
// sink as clipboard-changed with id 1, is re-sent until acknowledged, and the
// next copy gets id 2.

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/processes.hpp"
#include "tests/clipboard/poller_host.hpp"

namespace snipdock::clipboard_poller {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Reads through the clipboard facility exactly as the application's poller does.
class FacilityHost : public PollerHost {
public:
    FacilityHost(std::shared_ptr<plugins::clipboard_manager::SystemClipboard> clipboard,
                 std::shared_ptr<testing::RecordingHost> sink)
        : clipboard_(std::move(clipboard)), sink_(std::move(sink)) {}
    std::string read_text() override {
        sink_->read_text();  // counts the read; the sink's own answer is unused
        return clipboard_->read_text();
    }
    platform::RgbaImage read_image() override { return clipboard_->read_image(); }
    void emit(const std::string& e, const framework::OrderedJson& p) override { sink_->emit(e, p); }

private:
    std::shared_ptr<plugins::clipboard_manager::SystemClipboard> clipboard_;
    std::shared_ptr<testing::RecordingHost> sink_;
};

TEST(PollerOnX11, CopiesAreAnnouncedResentUntilAcknowledgedAndNumbered) {
    testing::XvfbDisplay display;
    auto clipboard = std::make_shared<plugins::clipboard_manager::SystemClipboard>(
        [&] { return platform::Clipboard::open(display.name().c_str()); });
    ASSERT_TRUE(clipboard->opened());
    testing::PollerUnderTest poller;
    auto host = std::make_shared<FacilityHost>(clipboard, poller.host);
    poller.start(500, host);

    auto copy = [&](const std::string& text) {
        return testing::ChildProcess({"xclip", "-quiet", "-selection", "clipboard", "-i"}, {display.env()}, text);
    };
    auto with_id = [](std::uint64_t id) {
        return [id](const std::vector<testing::RecordedEvent>& ev, int) {
            return std::count_if(ev.begin(), ev.end(), [&](auto& e) { return e.payload["eventId"] == id; }) >= 2;
        };
    };

    ASSERT_TRUE(poller.host->wait([](auto&, int reads) { return reads >= 2; }, 5s));
    EXPECT_TRUE(poller.host->events().empty());

    auto t = Clock::now();
    auto first = copy("first copy");
    ASSERT_TRUE(poller.host->wait([](auto& ev, int) { return !ev.empty(); }, 5s));
    std::printf("[ timing ] copy to event: %.0f ms at the 500 ms interval\n",
                std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    const std::string fp = text_fingerprint_part("first copy");
    EXPECT_EQ(poller.host->events()[0].payload.dump(), R"({"eventId":1,"fingerprint":")" + fp + R"("})");
    ASSERT_TRUE(poller.host->wait(with_id(1), 5s)) << "not re-sent before the acknowledgement";

    ASSERT_TRUE(poller.tracking.acknowledgements.acknowledge(1, fp).ok());
    std::this_thread::sleep_for(600ms);  // a poll that had already read may still send once
    std::size_t settled = poller.host->events().size();
    int reads = poller.host->text_reads();
    ASSERT_TRUE(poller.host->wait([&](auto&, int r) { return r >= reads + 3; }, 5s));
    EXPECT_EQ(poller.host->events().size(), settled) << "re-sent after the acknowledgement";

    // The second copy takes the clipboard from the first owner (which then exits).
    auto second = copy("second copy");
    ASSERT_TRUE(poller.host->wait(
        [&](auto& ev, int) { return ev.size() > settled && ev.back().payload["eventId"] == 2u; }, 5s));
    EXPECT_EQ(poller.host->events().back().payload["fingerprint"], text_fingerprint_part("second copy"));
}

}  // namespace
}  // namespace snipdock::clipboard_poller
