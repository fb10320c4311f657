// The poller on a real display: a copy in another X client reaches the event
// sink as clipboard-changed with id 1, is re-sent until acknowledged, and the
// next copy gets id 2; large images are announced, stalled owners given up on.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "platform/png_codec.hpp"
#include "tests/support/log_capture.hpp"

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
    // Asked once per kind on every poll: the sink counts it as the poll's read (its own answer is unused).
    std::optional<platform::WatchedOwner> watched_owner() override {
        platform::ReadProgress unused;
        sink_->read_text(unused);
        return clipboard_->watched_owner();
    }
    std::optional<platform::SelectionOwner> selection_owner(platform::ReadProgress& progress) override {
        return clipboard_->selection_owner(&progress);
    }
    std::string read_text(platform::ReadProgress& progress) override { return clipboard_->read_text(&progress); }
    std::shared_ptr<const platform::EncodedImage> read_image(platform::ReadProgress& progress,
                                                             std::uint64_t known_content) override {
        return clipboard_->read_image(&progress, known_content);
    }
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

// A PNG of random pixels (it compresses to about its raw size) in a file of its own.
struct PngFile {
    PngFile(std::uint32_t w, std::uint32_t h, unsigned seed) : image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)} {
        std::mt19937 rng(seed);
        for (auto& b : image.rgba) b = static_cast<std::uint8_t>(rng());
        png = platform::encode_png(image);
        bytes = png.size();
        int fd = ::mkstemp(path);
        (void)!::write(fd, png.data(), png.size());
        ::close(fd);
    }
    ~PngFile() { ::unlink(path); }
    platform::RgbaImage image;
    std::vector<std::uint8_t> png;
    std::size_t bytes = 0;
    char path[32] = "/tmp/snipdock-png-XXXXXX";
};

class PollerOnX11Owners : public ::testing::Test {
protected:
    void SetUp() override {
        spdlog::drop(kTarget);
        spdlog::register_logger(log.logger(kTarget));
        ASSERT_TRUE(clipboard->opened());
    }
    void TearDown() override { spdlog::drop(kTarget); }

    testing::ChildProcess serve(std::vector<std::string> args) {
        args.insert(args.begin(), {SNIPDOCK_OWNER_FIXTURE, "serve"});
        testing::ChildProcess p(args, {display.env()});
        EXPECT_EQ(p.read_line(5s).value_or("<none>"), "ready");
        return p;
    }
    // Served, and the display's announcement of it seen: a poll that runs
    // before the announcement reads under the owner it asked itself, and the
    // announcement then rightly counts as a change to read again.
    testing::ChildProcess serve_announced(std::vector<std::string> args) {
        const auto before = clipboard->watched_owner();
        auto p = serve(std::move(args));
        const auto deadline = Clock::now() + 5s;
        while (clipboard->watched_owner() == before && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
        EXPECT_NE(clipboard->watched_owner(), before) << "the display never announced the owner";
        return p;
    }

    static constexpr const char* kTarget = "snipdock_lib::clipboard_poller";
    testing::LogCapture log;
    testing::XvfbDisplay display;
    std::shared_ptr<plugins::clipboard_manager::SystemClipboard> clipboard =
        std::make_shared<plugins::clipboard_manager::SystemClipboard>(
            [this] { return platform::Clipboard::open(display.name().c_str()); });
    testing::PollerUnderTest poller;
};

// The read limit is for owners that stop answering: a large picture that
// keeps arriving is announced, an owner that stops mid-transfer is given up on.
TEST_F(PollerOnX11Owners, ALargeImageIsAnnouncedAndAStalledTransferTimesOut) {
    PngFile photo(3840, 2160, 21);
    std::printf("[ info ] 3840x2160 PNG of %.1f MB\n", photo.bytes / 1e6);
    poller.start(500, std::make_shared<FacilityHost>(clipboard, poller.host));
    std::optional<testing::ChildProcess> stalled;
    {
        // Paced: about 1.4 s of steady pieces, far past the read limit on any machine.
        auto owner = serve({"image/png", photo.path, "timestamp", "paced"});
        ASSERT_TRUE(poller.host->wait([](auto& ev, int) { return !ev.empty(); }, 20s))
            << "never announced; timed-out reads: " << log.count("Clipboard image read timed out");
        auto first = poller.host->events()[0].payload;
        EXPECT_EQ(first["fingerprint"], image_fingerprint(photo.image));
        // Acknowledged as the client does, so nothing is re-sent; and the next
        // owner takes over before this one ends, so no poll sees an empty
        // clipboard in between (that would rightly be announced).
        ASSERT_TRUE(poller.tracking.acknowledgements
                        .acknowledge(first["eventId"].get<std::uint64_t>(), first["fingerprint"].get<std::string>())
                        .ok());
        stalled.emplace(serve({"image/png", photo.path, "stall-incr"}));
    }
    auto announced = poller.host->events().size();
    // Past the stalled read's end, whichever limit ends it: the poll's wait
    // for headway or the transfer's own.
    int reads = poller.host->text_reads();
    ASSERT_TRUE(poller.host->wait([&](auto&, int r) { return r >= reads + 2 * 6; }, 20s));
    EXPECT_EQ(poller.host->events().size(), announced) << "a stalled transfer gave a fingerprint";
    // Given up on, not still held: the next copy is read and announced.
    testing::ChildProcess next({"xclip", "-quiet", "-selection", "clipboard", "-i"}, {display.env()}, "after the stall");
    const std::string fp = text_fingerprint_part("after the stall");
    EXPECT_TRUE(poller.host->wait(
        [&](auto& ev, int) {
            return std::any_of(ev.begin(), ev.end(), [&](auto& e) { return e.payload["fingerprint"] == fp; });
        },
        20s))
        << "the stalled read kept the poller from the next copy";
}

// What a `serve` fixture reported serving up to `until` (or to its end, once it lost the clipboard).
std::vector<std::string> requests_until(testing::ChildProcess& owner, const std::string& until) {
    std::vector<std::string> out;
    while (auto line = owner.read_line(10s)) {
        if (*line == until) break;
        if (line->rfind("request ", 0) == 0) out.push_back(line->substr(8));
    }
    return out;
}

// The ownership the display announces decides whether content is read again:
// an unchanged image is transferred once, and the same bytes under a new
// acquisition are read again, once, with the same fingerprint and no new event.
TEST_F(PollerOnX11Owners, UnchangedContentIsReadOnceAndReacquiredContentAgain) {
    PngFile photo(1920, 1080, 31);
    poller.start(500, std::make_shared<FacilityHost>(clipboard, poller.host));
    auto owner = serve({"image/png", photo.path, "timestamp"});
    ASSERT_TRUE(poller.host->wait([](auto& ev, int) { return !ev.empty(); }, 10s));
    auto first = poller.host->events()[0].payload;
    EXPECT_EQ(first["fingerprint"], image_fingerprint(photo.image));
    ASSERT_TRUE(poller.tracking.acknowledgements
                    .acknowledge(first["eventId"].get<std::uint64_t>(), first["fingerprint"].get<std::string>())
                    .ok());
    auto polls_more = [&](int n) {
        int reads = poller.host->text_reads();
        return poller.host->wait([&](auto&, int r) { return r >= reads + 2 * n; }, 10s);  // two reads a poll
    };
    ASSERT_TRUE(polls_more(4));
    std::size_t settled = poller.host->events().size();

    ::kill(owner.pid(), SIGUSR1);
    auto before = requests_until(owner, "reacquired");
    EXPECT_EQ(std::count(before.begin(), before.end(), "image/png"), 1) << "unchanged image transferred again";
    EXPECT_EQ(std::count(before.begin(), before.end(), "UTF8_STRING"), 0) << "text asked of an image-only owner";
    ASSERT_TRUE(polls_more(4));
    EXPECT_EQ(poller.host->events().size(), settled) << "re-reading the same bytes announced them";

    clipboard->write_text("taken back");  // the fixture ends when it loses the clipboard
    auto after = requests_until(owner, "");
    auto rereads = std::count(after.begin(), after.end(), "image/png");
    EXPECT_EQ(rereads, 1) << "the new acquisition should be read exactly once";
    // One TARGETS for each kind's one read; a poll that reads nothing asks nothing.
    EXPECT_EQ(std::count(after.begin(), after.end(), "TARGETS"), 2) << "the owner was probed on polls that read nothing";
    EXPECT_EQ(std::count(after.begin(), after.end(), "TIMESTAMP"), 0) << "the display announces ownership; no need to ask";
}

// An owner that stalls its transfer fails every read the same way: it is
// asked once per ownership, not once a poll (each such read holds a thread
// and the owner for a second or more), and a new acquisition is read afresh.
TEST_F(PollerOnX11Owners, AStalledImageIsAskedForOncePerOwnership) {
    PngFile photo(640, 360, 51);  // above the INCR threshold, so the owner can stall mid-transfer
    auto owner = serve_announced({"image/png", photo.path, "stall-incr"});
    poller.start(500, std::make_shared<FacilityHost>(clipboard, poller.host));
    auto polls_more = [&](int n) {
        int reads = poller.host->text_reads();
        return poller.host->wait([&](auto&, int r) { return r >= reads + 2 * n; }, 20s);  // two looks a poll
    };
    // Long past the stalled read's end, whichever limit ends it: the poll's
    // wait for headway or the transfer's own.
    ASSERT_TRUE(polls_more(8));

    ::kill(owner.pid(), SIGUSR1);
    auto before = requests_until(owner, "reacquired");
    EXPECT_EQ(std::count(before.begin(), before.end(), "image/png"), 1) << "the stalled image was asked for again";
    ASSERT_TRUE(polls_more(8));
    EXPECT_TRUE(poller.host->events().empty()) << "a stalled image gave a fingerprint";
    clipboard->write_text("taken back");  // the fixture ends when it loses the clipboard
    auto after = requests_until(owner, "");
    EXPECT_EQ(std::count(after.begin(), after.end(), "image/png"), 1) << "the new acquisition was not read once";
}

// The page reads an image right after the poller announced it: while the
// ownership stands, it gets the poller's decode with the owner's own PNG
// bytes, and the owner is not asked again; a new acquisition is read afresh.
TEST_F(PollerOnX11Owners, ThePagesReadOfAnAnnouncedImageTakesThePollersDecode) {
    PngFile photo(640, 360, 41);
    auto task = poller.start(500, std::make_shared<FacilityHost>(clipboard, poller.host));
    auto owner = serve({"image/png", photo.path, "timestamp"});
    ASSERT_TRUE(poller.host->wait([](auto& ev, int) { return !ev.empty(); }, 10s));
    EXPECT_EQ(poller.host->events()[0].payload["fingerprint"], image_fingerprint(photo.image));
    // Only the page reads from here on, so every request below is its own.
    task->stop();
    ASSERT_TRUE(task->wait_finished(5s));

    auto taken = clipboard->read_encoded_image();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->pixels.rgba, photo.image.rgba);
    EXPECT_EQ(*taken->png, photo.png) << "not the owner's bytes as it sent them";
    EXPECT_EQ(clipboard->read_encoded_image(), taken) << "a second read of the same ownership decoded again";

    const auto announced = clipboard->watched_owner();
    ASSERT_TRUE(announced.has_value());
    ::kill(owner.pid(), SIGUSR1);
    auto before = requests_until(owner, "reacquired");
    EXPECT_EQ(std::count(before.begin(), before.end(), "image/png"), 1) << "the page's read asked the owner again";
    const auto deadline = Clock::now() + 5s;
    while (clipboard->watched_owner() == announced && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_NE(clipboard->watched_owner(), announced) << "the display never announced the new acquisition";

    // Asked again (counted below); the same file keeps the pixels already decoded.
    auto again = clipboard->read_encoded_image();
    EXPECT_EQ(again, taken);
    clipboard->write_text("taken back");  // the fixture ends when it loses the clipboard
    auto after = requests_until(owner, "");
    EXPECT_EQ(std::count(after.begin(), after.end(), "image/png"), 1) << "the new acquisition was not read again";
}

// Once a page took an image, nothing full-size of it is kept: its pixels and
// its file go with the page's hold on them. A later page read of the same
// file is answered the identity alone, and its bytes are asked of the owner
// when the page asks for them. The file is known again by its digest: the
// same file keeps its content id (a page that worked on the image knows it),
// another file gets a new one, and so does the same file once a read found
// another owner's content in between. A poller that knows the content is
// answered its identity alone.
TEST_F(PollerOnX11Owners, OnceThePageTookAnImageOnlyItsIdentityIsKept) {
    const PngFile other(640, 360, 47);
    // An owner other than `unlike` is announced (window 0 is nobody).
    auto announced = [&](const std::optional<platform::WatchedOwner>& unlike) {
        auto seen = [&] {
            const auto now = clipboard->watched_owner();
            return now && now->window != 0 && now != unlike;
        };
        const auto deadline = Clock::now() + 5s;
        while (!seen() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
        return seen();
    };
    using Owner = std::optional<testing::ChildProcess>;
    struct Case {
        const char* name;
        // What happens on the clipboard after the page let the image go.
        std::function<void(Owner& owner, PngFile& photo)> between;
        bool same_content;
        bool other_file;
        bool identity_alone = false;
    } cases[] = {
        {"nothing", [](Owner&, PngFile&) {}, true, false, true},
        {"the owner acquired the clipboard again",
         [&](Owner& owner, PngFile&) {
             const auto before = clipboard->watched_owner();
             ::kill(owner->pid(), SIGUSR1);
             requests_until(*owner, "reacquired");
             ASSERT_TRUE(announced(before)) << "the display never announced the new acquisition";
         },
         true, false, true},
        {"the owner's file changed under the same ownership",
         [&](Owner& owner, PngFile& photo) {
             const auto identity = clipboard->read_encoded_image();
             std::ofstream(photo.path, std::ios::binary | std::ios::trunc)
                 .write(reinterpret_cast<const char*>(other.png.data()), static_cast<std::streamsize>(other.png.size()));
             ::kill(owner->pid(), SIGUSR2);
             requests_until(*owner, "reloaded");
             try {
                 clipboard->complete_image(identity->content);
                 ADD_FAILURE() << "the bytes of another file under the id of the first";
             } catch (const plugins::clipboard_manager::Error& e) {
                 EXPECT_STREQ(e.what(), plugins::clipboard_manager::kImageChanged);
             }
         },
         false, true},
        {"a read found another owner's text",
         [&](Owner& owner, PngFile& photo) {
             const auto before = clipboard->watched_owner();
             clipboard->write_text("in between");  // the fixture ends when it loses the clipboard
             requests_until(*owner, "");
             ASSERT_TRUE(announced(before));
             EXPECT_THROW(clipboard->read_image(), plugins::clipboard_manager::Error);
             const auto ours = clipboard->watched_owner();
             owner.reset();
             owner.emplace(serve({"image/png", photo.path, "timestamp"}));
             ASSERT_TRUE(announced(ours)) << "the display never announced the owner";
         },
         false, false},
    };
    unsigned seed = 60;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A file of its own: the same file as the last case's would be known already.
        PngFile photo(640, 360, ++seed);
        Owner owner;
        owner.emplace(serve({"image/png", photo.path, "timestamp"}));
        // Kept only under an announced ownership: without one there is nothing to let go.
        ASSERT_TRUE(announced(std::nullopt)) << "the display never announced the owner";

        auto taken = clipboard->read_encoded_image();
        ASSERT_NE(taken, nullptr);
        EXPECT_EQ(taken->pixels.rgba, photo.image.rgba);
        const auto content = taken->content;
        std::weak_ptr<const platform::EncodedImage> held = taken;
        std::weak_ptr<const std::vector<std::uint8_t>> file = taken->png;
        taken.reset();
        EXPECT_TRUE(held.expired()) << "the facility still holds pixels the page let go";
        EXPECT_TRUE(file.expired()) << "the facility still holds the file the page let go";

        c.between(owner, photo);
        const PngFile& now = c.other_file ? other : photo;
        auto back = clipboard->read_encoded_image();
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->content == content, c.same_content) << "content " << back->content << " after " << content;
        EXPECT_EQ(back->pixels.width, now.image.width);
        EXPECT_EQ(back->pixels.height, now.image.height);
        EXPECT_EQ(back->pixels.rgba.empty() && !back->png, c.identity_alone);
        if (back->pixels.rgba.empty()) back = clipboard->complete_image(back->content);
        EXPECT_NE(back->content, 0u);
        EXPECT_EQ(back->pixels.rgba, now.image.rgba);
        ASSERT_NE(back->png, nullptr);
        EXPECT_EQ(*back->png, now.png) << "not the owner's bytes as it sends them now";
        const auto now_content = back->content;
        back.reset();

        auto known = clipboard->read_image(nullptr, now_content);
        EXPECT_EQ(known->content, now_content);
        EXPECT_TRUE(known->pixels.rgba.empty()) << "decoded again for a poller that knows them";
        EXPECT_EQ(known->png, nullptr) << "a file kept for a poller that knows it";
        EXPECT_EQ(known->pixels.width, now.image.width);
        EXPECT_EQ(known->pixels.height, now.image.height);
        known.reset();
        auto unknown = clipboard->read_image(nullptr, 0);
        EXPECT_EQ(unknown->pixels.rgba, now.image.rgba);
        EXPECT_EQ(unknown->content, now_content);
        clipboard->write_text("taken back");  // the fixture ends when it loses the clipboard
        requests_until(*owner, "");
    }
}

// The poller reads a held image again every so often: the owner is asked and
// sends its file again, but the same file is not decoded again.
TEST_F(PollerOnX11Owners, AnImageReadAgainWithTheSameFileKeepsItsDecodedPixels) {
    PngFile photo(640, 360, 43);
    auto owner = serve({"image/png", photo.path, "timestamp"});
    auto first = clipboard->read_image();
    auto second = clipboard->read_image();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->pixels.rgba, photo.image.rgba);
    EXPECT_EQ(second.get(), first.get()) << "the same file was decoded again";
    clipboard->write_text("taken back");
    auto asked = requests_until(owner, "");
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "image/png"), 2) << "the second read did not ask the owner";
}

// A page that worked on an image keeps its work under the image's content id:
// every read of the same file answers the same id, another file never has it,
// even the first file again once another replaced it (nothing of it is kept).
TEST_F(PollerOnX11Owners, AnImagesContentIdNamesItsFileAndNoOther) {
    PngFile first_photo(640, 360, 44);
    PngFile second_photo(640, 360, 45);
    auto read_from = [&](PngFile& photo, const char* until) {
        auto owner = serve({"image/png", photo.path, "timestamp"});
        auto once = clipboard->read_image();
        auto image = clipboard->read_encoded_image();
        auto again = clipboard->read_encoded_image();
        EXPECT_EQ(image->pixels.rgba, photo.image.rgba);
        EXPECT_EQ(once, image);
        EXPECT_EQ(again->content, image->content) << "the same file under another id";
        clipboard->write_text(until);  // the fixture ends when it loses the clipboard
        requests_until(owner, "");
        return image->content;
    };
    const auto first = read_from(first_photo, "first taken back");
    const auto second = read_from(second_photo, "second taken back");
    const auto first_again = read_from(first_photo, "first taken back again");
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, first) << "another file under the id of the first";
    EXPECT_NE(first_again, second);
    EXPECT_NE(first_again, 0u);
}

}  // namespace
}  // namespace snipdock::clipboard_poller
