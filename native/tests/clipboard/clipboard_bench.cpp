// Figures for the clipboard path: digest throughput beside raw SHA-256, CPU per
// poll tick with text and with a 3840x2160 image on the clipboard, copy-to-event
// latency at the 500 ms interval, CPU of a minute of polling with unchanged
// content (text, 1920x1080 and 3840x2160 photos, each change acknowledged as
// the client does), the full read again of a held photo whose file did not
// change, and copy-to-event for a 3840x2160 photo. Runs on a private Xvfb.

#include <openssl/evp.h>
#include <png.h>
#include <sys/resource.h>

#include <cstring>
#include <string_view>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <fstream>

#include "tests/support/processes.hpp"
#include "platform/png_codec.hpp"
#include "tests/clipboard/poller_host.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace cp = snipdock::clipboard_poller;
namespace t = snipdock::testing;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Adds the user and system time that this process has used so far, over its threads together, so a
// figure is the difference between two calls. RUSAGE_SELF leaves out child processes: what xclip
// or the owner fixture burns to serve the clipboard is not counted.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // The microseconds are summed first and divided by a double, so nothing is truncated: 1 s
    // 250000 us of user time and 0 s 500000 us of system time give 1 + 0.75 = 1.75.
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void digest_throughput() {
    // 268435456 bytes, filled from a fixed seed so that runs digest the same data. Filling it
    // before the first clock reading also keeps the cost of touching fresh pages out of both
    // timings.
    std::string data(256u << 20, '\0');
    std::mt19937 rng(1);
    for (auto& c : data) c = static_cast<char>(rng());
    auto t0 = Clock::now();
    std::string fp = cp::text_fingerprint_part(data);
    double ours = seconds(Clock::now() - t0);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    t0 = Clock::now();
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    double raw = seconds(Clock::now() - t0);
    double mb = data.size() / 1048576.0;
    std::printf("fingerprint throughput: %.0f MB/s (text part of 256 MB); raw OpenSSL SHA-256: %.0f MB/s\n", mb / ours,
                mb / raw);
}

// The opener captures the display by reference, so the display has to outlive any use of it. main
// declares its display ahead of the clipboards and pollers that connect to it.
std::shared_ptr<snipdock::plugins::clipboard_manager::SystemClipboard> open_on(const t::XvfbDisplay& display) {
    return std::make_shared<snipdock::plugins::clipboard_manager::SystemClipboard>(
        [&] { return snipdock::platform::Clipboard::open(display.name().c_str()); });
}

// One poll tick's work as the poller does it: both reads and both digests.
void tick(snipdock::plugins::clipboard_manager::SystemClipboard& c) {
    // The two reads have separate try blocks, so a failed text read does not skip the image read.
    // A clipboard that holds only one of the two kinds still pays for the other, failed attempt,
    // and that belongs in the cost of a tick.
    try {
        std::string text = c.read_text();
        if (!text.empty()) (void)cp::text_fingerprint_part(text);
    } catch (const std::exception&) {
    }
    try {
        (void)cp::image_fingerprint(c.read_image()->pixels);
    } catch (const std::exception&) {
    }
}

// Waits for the owner, runs ten ticks on one clipboard connection and prints the mean. It stops
// the owner before it returns, so the caller must not count on the content still being served.
void tick_cost(const t::XvfbDisplay& display, const char* what, t::ChildProcess& owner) {
    auto clipboard = open_on(display);
    auto deadline = Clock::now() + 5s;
    // One successful read of either kind ends the wait. If neither succeeds within 5 s the loop
    // just runs out and the ticks are measured anyway, so near-zero figures can mean that the
    // owner never served.
    while (Clock::now() < deadline) {  // until the owner serves
        try {
            clipboard->read_text();
            break;
        } catch (const std::exception&) {
        }
        try {
            clipboard->read_image();
            break;
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(20ms);
    }
    const int n = 10;
    double c0 = cpu_seconds();
    auto w0 = Clock::now();
    for (int i = 0; i < n; ++i) tick(*clipboard);
    // Seconds for all ticks become milliseconds per tick: 0.25 s of CPU over 10 ticks is 25 ms.
    // CPU and wall time differ by the time spent waiting on the owner, and by work that ran on
    // several threads at once.
    double cpu = (cpu_seconds() - c0) / n * 1000;
    double wall = seconds(Clock::now() - w0) / n * 1000;
    std::printf("poll tick with %s: %.1f ms CPU in this process, %.1f ms wall (mean of %d)\n", what, cpu, wall, n);
    owner.stop();
}

// The poller with the clipboard facility as the application wires it.
struct FacilityPoller {
    // Passes the reads on to the real clipboard but sends events to the recording host, which is
    // where the waits in this program look for them. Both pointers must be set before the poller
    // starts, as the overrides use them unchecked.
    struct Host : cp::PollerHost {
        std::shared_ptr<snipdock::plugins::clipboard_manager::SystemClipboard> c;
        std::shared_ptr<t::RecordingHost> sink;
        std::string read_text(snipdock::platform::ReadProgress& p) override { return c->read_text(&p); }
        std::shared_ptr<const snipdock::platform::EncodedImage> read_image(snipdock::platform::ReadProgress& p,
                                                                          std::uint64_t known) override {
            return c->read_image(&p, known);
        }
        std::optional<snipdock::platform::SelectionOwner> selection_owner(snipdock::platform::ReadProgress& p) override {
            return c->selection_owner(&p);
        }
        std::optional<snipdock::platform::WatchedOwner> watched_owner() override { return c->watched_owner(); }
        void emit(const std::string& e, const snipdock::framework::OrderedJson& p) override { sink->emit(e, p); }
    };
    t::PollerUnderTest poller;
    std::shared_ptr<cp::PollingTask> task;

    // The recorder of `poller` becomes the sink, so events from the real clipboard show up in
    // poller.host->events(). The host is complete before start() receives it.
    FacilityPoller(const t::XvfbDisplay& display, std::uint64_t interval_ms) {
        auto host = std::make_shared<Host>();
        host->c = open_on(display);
        host->sink = poller.host;
        task = poller.start(interval_ms, host);
    }
    // Asks the task to stop and gives it up to 3 s to finish before the members are destroyed.
    // Without the wait a tick could still be under way during the teardown.
    ~FacilityPoller() {
        task->stop();
        task->wait_finished(3s);
    }
    // Waits for an event beyond the first `seen` and acknowledges it as the client does.
    bool acknowledge_next(std::size_t seen, std::chrono::milliseconds limit) {
        // `seen` is the number of events counted before the copy was made, so an event that
        // arrives before this wait begins still satisfies it. On a timeout nothing is
        // acknowledged.
        if (!poller.host->wait([&](auto& ev, int) { return ev.size() > seen; }, limit)) return false;
        // Takes the newest event, not the one at index `seen`: if two arrived meanwhile, the later
        // one is acknowledged.
        auto ev = poller.host->events().back();
        (void)poller.tracking.acknowledgements.acknowledge(ev.payload["eventId"].get<std::uint64_t>(),
                                                           ev.payload["fingerprint"].get<std::string>());
        return true;
    }
};

// Owns a temporary PNG of random pixels from construction to destruction. Pass it by reference:
// the destructor of a copy would unlink the file while the original still hands out its path.
struct PhotoFile {
    PhotoFile(std::uint32_t w, std::uint32_t h, unsigned seed) {
        // Widening `w` first makes the whole product a size_t. A 3840x2160 photo takes 3840 * 2160
        // * 4 = 33177600 bytes.
        snipdock::platform::RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
        std::mt19937 rng(seed);
        for (auto& b : img.rgba) b = static_cast<std::uint8_t>(rng());  // noise: compresses like a photo, barely
        auto png = snipdock::platform::encode_png(img);
        // Decimal megabytes: 33000000 bytes show as 33.0. The sizes printed by the decode and
        // reread figures divide by 1048576 instead, so the two are not directly comparable.
        mb = png.size() / 1e6;
        int fd = ::mkstemp(path);
        (void)!::write(fd, png.data(), png.size());
        ::close(fd);
    }
    ~PhotoFile() { ::unlink(path); }
    // mkstemp overwrites the X characters in place, so this must be a writable array. The
    // initializer runs before the constructor body although it stands below it, so mkstemp finds
    // the template ready.
    char path[40] = "/tmp/snipdock-bench-photo-XXXXXX";
    double mb = 0;
};

t::ChildProcess serve(const t::XvfbDisplay& display, const std::string& type, const std::string& path,
                      bool timestamp) {
    // The fixture gets the target type and the file as arguments, plus the word "timestamp" when
    // wanted. Waiting for its first line means that the time an owner takes to start falls inside
    // any measurement begun before this call.
    std::vector<std::string> argv = {SNIPDOCK_OWNER_FIXTURE, "serve", type, path};
    if (timestamp) argv.push_back("timestamp");
    t::ChildProcess p(argv, {display.env()});
    (void)p.read_line(10s);  // "ready"
    return p;
}

// CPU of this process (the poller, its reads and digests) while the clipboard
// holds unchanged content, as a share of one core.
void idle_polling_cost(const t::XvfbDisplay& display, const char* what, const std::string& type,
                       const std::string& path, bool timestamp, std::uint64_t interval_ms, Clock::duration window) {
    auto owner = serve(display, type, path, timestamp);
    // A new poller for each case starts with an empty event list, which is why the wait below can
    // pass 0 as the count already seen.
    FacilityPoller p(display, interval_ms);
    if (!p.acknowledge_next(0, 20s)) {
        std::printf("idle polling, %s: never announced\n", what);
        return;
    }
    // One full interval plus a margin, 700 ms at the 500 ms setting, so that the work of the first
    // announcement stays out of the window measured next.
    std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms) + 200ms);  // the acknowledgement lands
    double c0 = cpu_seconds();
    auto w0 = Clock::now();
    // This thread sleeps through the window and adds almost nothing, so the CPU difference belongs
    // to the poller and clipboard threads. As an example, 0.3 s of CPU over 60 s prints as 0.50%
    // and 300 ms.
    std::this_thread::sleep_for(window);
    double cpu = cpu_seconds() - c0;
    double wall = seconds(Clock::now() - w0);
    std::printf("idle polling at %llu ms, %s%s: %.2f%% of a core (%.0f ms CPU over %.0f s)\n",
                static_cast<unsigned long long>(interval_ms), what, timestamp ? "" : " (owner without TIMESTAMP)",
                100 * cpu / wall, cpu * 1000, wall);
}

// One poller sees all six copies, and the two photos take turns so that each copy differs from the
// one before it. Passing the same photo twice would leave the poller no change to announce.
void large_photo_latency(const t::XvfbDisplay& display, const PhotoFile& a, const PhotoFile& b) {
    FacilityPoller p(display, 500);
    std::vector<double> ms;
    for (int i = 0; i < 6; ++i) {
        // Counted before the new owner starts. Counting afterwards could include the event of this
        // very copy, and the wait would then look for one more that does not come.
        std::size_t seen = p.poller.host->events().size();
        auto t0 = Clock::now();
        auto owner = serve(display, "image/png", (i % 2 ? b : a).path, true);
        if (!p.acknowledge_next(seen, 20s)) {
            std::printf("copy-to-event, 3840x2160 photo: no event for copy %d\n", i);
            return;
        }
        ms.push_back(seconds(Clock::now() - t0) * 1000);
        // Pauses of 0, 137, 274 and 411 ms shift the copies against the 500 ms interval. Copies
        // made straight after each event would keep hitting the same point of the poll cycle.
        std::this_thread::sleep_for(std::chrono::milliseconds(137 * (i % 4)));
    }
    std::sort(ms.begin(), ms.end());
    // With six sorted samples, index 3 is the upper of the two middle values, not their average.
    std::printf("copy-to-event, 3840x2160 photo (%.1f MB PNG) at the 500 ms interval: median %.0f ms, max %.0f ms "
                "(6 copies, owner start included)\n", a.mb, ms[ms.size() / 2], ms.back());
}

void latency(const t::XvfbDisplay& display) {
    // This sets the level of the whole process and is not put back, so it also holds for the
    // figures that run after this one.
    spdlog::set_level(spdlog::level::warn);
    FacilityPoller p(display, 500);
    auto& poller = p.poller;
    std::vector<double> ms;
    // Keeps the xclip processes until the function returns, so tearing down an old owner is not
    // part of the loop. Declared after the poller, the vector is destroyed before it.
    std::vector<t::ChildProcess> owners;
    for (int i = 0; i < 20; ++i) {
        std::size_t seen = poller.host->events().size();
        // The number makes each text different from the last, so each copy is a change that the
        // poller has to announce.
        std::string text = "copy number " + std::to_string(i);
        auto t0 = Clock::now();
        owners.emplace_back(std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-i"},
                            std::vector<std::string>{display.env()}, text);
        if (!poller.host->wait([&](auto& ev, int) { return ev.size() > seen; }, 5s)) {
            std::printf("copy-to-event: no event for copy %d\n", i);
            return;
        }
        ms.push_back(seconds(Clock::now() - t0) * 1000);
        auto ev = poller.host->events()[seen];
        (void)poller.tracking.acknowledgements.acknowledge(ev.payload["eventId"].get<std::uint64_t>(),
                                                           ev.payload["fingerprint"].get<std::string>());
        std::this_thread::sleep_for(std::chrono::milliseconds(137 * (i % 4)));  // copies land at varied phases
    }
    std::sort(ms.begin(), ms.end());
    std::printf("copy-to-event latency at the 500 ms interval: median %.0f ms, p95 %.0f ms (20 copies, xclip start included)\n",
                ms[ms.size() / 2], ms[static_cast<std::size_t>(ms.size() * 0.95)]);
}

void polling_figures(const t::XvfbDisplay& display) {
    // The text goes through a file because the owner fixture serves files. The write below passes
    // 29, the length of the text without its terminating zero.
    char text_path[] = "/tmp/snipdock-bench-text-XXXXXX";
    int fd = ::mkstemp(text_path);
    (void)!::write(fd, "a short text on the clipboard", 29);
    ::close(fd);
    // The two large photos differ only in their seed: same dimensions, different pixels.
    // large_photo_latency needs such a pair to alternate between.
    PhotoFile hd(1920, 1080, 5), uhd(3840, 2160, 6), uhd2(3840, 2160, 7);
    std::printf("photos: 1920x1080 %.1f MB PNG, 3840x2160 %.1f MB PNG\n", hd.mb, uhd.mb);
    // Two intervals times three contents at 60 s each: this loop alone takes over six minutes.
    for (std::uint64_t interval : {500ull, 2000ull}) {
        idle_polling_cost(display, "short text", "UTF8_STRING", text_path, true, interval, 60s);
        idle_polling_cost(display, "1920x1080 photo", "image/png", hd.path, true, interval, 60s);
        idle_polling_cost(display, "3840x2160 photo", "image/png", uhd.path, true, interval, 60s);
    }
    // An owner that does not tell its own acquisition time: the display's announcements still identify it.
    idle_polling_cost(display, "1920x1080 photo", "image/png", hd.path, false, 500, 15s);
    idle_polling_cost(display, "3840x2160 photo", "image/png", uhd.path, false, 500, 15s);
    large_photo_latency(display, uhd, uhd2);
    ::unlink(text_path);
}

double libpng_decode_ms(const std::vector<std::uint8_t>& file) {
    auto t0 = Clock::now();
    png_image image;
    // libpng's simplified reader wants the structure zeroed and its version set before the first
    // call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    // Reads the header and fills in width and height, so the output can only be sized after it.
    // Setting the format between the two calls makes libpng convert to 8-bit RGBA, also from a
    // 16-bit file.
    png_image_begin_read_from_memory(&image, file.data(), file.size());
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> out(std::size_t{image.width} * image.height * 4);
    // A row stride of 0 means rows packed without padding, which matches a buffer of width *
    // height * 4 bytes.
    png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
    png_image_free(&image);
    return seconds(Clock::now() - t0) * 1000;
}

// The native decode of a photo's PNG: libpng's own reader (what every image
// went through before) beside ours, on the two kinds of file a 4K photo comes as.
void decode_figures() {
    // Stays empty when ImageMagick's convert is not installed: popen still starts a shell, which
    // then writes nothing to the pipe. The loop further down skips an empty file, so only the
    // noise image is measured.
    std::vector<std::uint8_t> plasma;
    if (FILE* convert = ::popen("convert -seed 1 -size 3840x2160 plasma: png:- 2>/dev/null", "r")) {
        std::uint8_t buffer[1 << 16];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, convert)) > 0;) plasma.insert(plasma.end(), buffer, buffer + n);
        ::pclose(convert);
    }
    snipdock::platform::RgbaImage noisy{3840, 2160, std::vector<std::uint8_t>(3840u * 2160 * 4)};
    std::mt19937 rng(9);
    // Alpha is opaque. The other bytes climb by one every 4096 bytes with 0 to 31 of noise on top,
    // and the cast wraps them: at i = 1228800 the base is 300, stored as 44 plus the noise.
    for (std::size_t i = 0; i < noisy.rgba.size(); ++i) noisy.rgba[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>(i / 4096 + (rng() & 31));
    const std::pair<const char*, std::vector<std::uint8_t>> files[] = {
        {"16-bit RGB plasma", plasma}, {"8-bit RGBA noise", snipdock::platform::encode_png(noisy)}};
    for (const auto& [what, file] : files) {
        if (file.empty()) continue;
        std::vector<double> libpng, ours;
        // The two decoders alternate within each round, so a slow spell of the machine tends to
        // hit both. After sorting, index 2 is the median of the five.
        for (int i = 0; i < 5; ++i) {
            libpng.push_back(libpng_decode_ms(file));
            auto t0 = Clock::now();
            (void)snipdock::platform::decode_png(file.data(), file.size(), 8000);
            ours.push_back(seconds(Clock::now() - t0) * 1000);
        }
        std::sort(libpng.begin(), libpng.end());
        std::sort(ours.begin(), ours.end());
        std::printf("PNG decode of a 3840x2160 photo (%s, %.1f MB), median of 5: libpng's reader %.0f ms, ours %.0f ms\n",
                    what, file.size() / 1048576.0, libpng[2], ours[2]);
    }
}

// The poller's periodic full read of a held photo that did not change: the
// transfer of the owner's file and its digest, compared with the known
// file's, which is all it should cost. CPU of this whole process (the reading thread and
// the clipboard's service thread).
void reread_figures(const t::XvfbDisplay& display) {
    std::vector<std::uint8_t> plasma;
    if (FILE* convert = ::popen("convert -seed 1 -size 3840x2160 plasma: png:- 2>/dev/null", "r")) {
        std::uint8_t buffer[1 << 16];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, convert)) > 0;) plasma.insert(plasma.end(), buffer, buffer + n);
        ::pclose(convert);
    }
    if (plasma.empty()) return;
    char path[] = "/tmp/snipdock-bench-reread-XXXXXX";
    int fd = ::mkstemp(path);
    (void)!::write(fd, plasma.data(), plasma.size());
    ::close(fd);
    auto owner = t::ChildProcess({"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", path},
                                 {display.env()});
    auto clipboard = snipdock::platform::Clipboard::open(display.name().c_str());
    std::vector<std::uint8_t> known;
    snipdock::platform::FileDigest known_digest{};
    // xclip needs a moment to take the selection, and a read before that throws, so it is retried
    // every 50 ms for up to 10 s. The digest is kept with the bytes because the timed reads below
    // compare against it.
    for (auto deadline = Clock::now() + 10s; known.empty() && Clock::now() < deadline;) {
        try {
            auto image = clipboard->get_encoded_image();
            known = *image.png;
            known_digest = image.digest;
        } catch (const std::exception&) {
            std::this_thread::sleep_for(50ms);
        }
    }
    // Checks that the clipboard hands back exactly the bytes of the file. This also catches a wait
    // that ran out, as `known` is then still empty while `plasma` is not.
    if (known != plasma) {
        std::printf("held 3840x2160 photo read again: the owner never served its file\n");
        ::unlink(path);
        return;
    }
    std::vector<double> cpu, wall;
    for (int i = 0; i < 7; ++i) {
        double c0 = cpu_seconds();
        auto w0 = Clock::now();
        // An empty result means that the file still has the known digest, so no image came back. A
        // value would mean that it was taken as changed, and the figure would no longer describe
        // an unchanged photo.
        bool same = !clipboard->get_encoded_image_unless(known_digest).has_value();
        cpu.push_back((cpu_seconds() - c0) * 1000);
        wall.push_back(seconds(Clock::now() - w0) * 1000);
        if (!same) std::printf("held 3840x2160 photo read again: the same file compared as different\n");
    }
    std::sort(cpu.begin(), cpu.end());
    std::sort(wall.begin(), wall.end());
    std::printf("held 3840x2160 photo (%.1f MB PNG) read again, the file unchanged, median of 7: %.0f ms CPU in this "
                "process, %.0f ms wall\n", plasma.size() / 1048576.0, cpu[3], wall[3]);
    owner.stop();
    ::unlink(path);
}

}  // namespace

int main(int argc, char** argv) {
    // `clipboard_bench reread|decode|photo` prints those figures alone: the
    // held photo read again, the PNG decode, the 4K copy to its announcement.
    if (argc > 1) {
        const std::string_view only = argv[1];
        // Handled before the display is created, since decoding needs no X server. Another word
        // than the three known ones starts a display, prints nothing and returns 0.
        if (only == "decode") {
            decode_figures();
            return 0;
        }
        t::XvfbDisplay display;
        if (only == "reread") reread_figures(display);
        if (only == "photo") {
            PhotoFile uhd(3840, 2160, 6), uhd2(3840, 2160, 7);
            large_photo_latency(display, uhd, uhd2);
        }
        return 0;
    }
    decode_figures();
    digest_throughput();
    t::XvfbDisplay display;
    {
        auto owner = t::ChildProcess({"xclip", "-quiet", "-selection", "clipboard", "-i"}, {display.env()},
                                     std::string(4096, 'x'));
        tick_cost(display, "4 KB of text", owner);
    }
    {
        auto owner = t::ChildProcess({"xclip", "-quiet", "-selection", "clipboard", "-i"}, {display.env()},
                                     std::string(20u << 20, 'y'));
        tick_cost(display, "20 MB of text", owner);
    }
    {
        snipdock::platform::RgbaImage img{3840, 2160, std::vector<std::uint8_t>(3840u * 2160 * 4)};
        std::mt19937 rng(3);
        for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
            // Turns the byte offset into pixel coordinates: i = 30740 is pixel 7685, so x = 5 and
            // y = 2. The divisors spread the gradients over a byte: 3839 / 15 = 255 in red and
            // 2159 / 9 = 239 in green.
            std::size_t px = i / 4, x = px % 3840, y = px / 3840;
            img.rgba[i] = static_cast<std::uint8_t>(x / 15);
            img.rgba[i + 1] = static_cast<std::uint8_t>(y / 9);
            img.rgba[i + 2] = static_cast<std::uint8_t>((x + y) / 24 + (rng() & 7));
            img.rgba[i + 3] = 255;
        }
        auto png = snipdock::platform::encode_png(img);
        char path[] = "/tmp/snipdock-bench-XXXXXX";
        int fd = ::mkstemp(path);
        (void)!::write(fd, png.data(), png.size());
        ::close(fd);
        std::printf("3840x2160 PNG: %.1f MB\n", png.size() / 1048576.0);
        auto owner = t::ChildProcess({"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", path},
                                     {display.env()});
        tick_cost(display, "a 3840x2160 image", owner);
        ::unlink(path);
    }
    latency(display);
    reread_figures(display);
    polling_figures(display);
    return 0;
}
