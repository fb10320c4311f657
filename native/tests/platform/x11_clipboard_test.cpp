// The clipboard library against real X clients on a private Xvfb display.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include "platform/clipboard.hpp"
#include "platform/png_codec.hpp"
#include "tests/support/files.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/thread_wakeups.hpp"

namespace snipdock::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ChildProcess;

// The tests compare these messages whole, so a change of wording in the library has to be repeated
// here.
const std::string kNotAvailable =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";
const std::string kConversion =
    "The image or the text that was about the be transferred to/from the clipboard could not be converted to the "
    "appropriate format.";
// Used in two ways: joined with a detail where the whole message is known, and alone in the
// misbehaving-owner table, where it stands for any message that starts with it.
const std::string kUnknownPrefix = "Unknown error while interacting with the clipboard: ";

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// GoogleTest builds a fresh fixture for each test, so each one runs on its own display and starts
// with no selection left by another. SetUp connects the clipboard under test to that display by
// name, and the helpers pass display.env() to their child processes so both sides meet on the same
// server.
class X11Clipboard : public ::testing::Test {
protected:
    void SetUp() override { clipboard = open_clipboard(); }

    // Also lets a test open a second reader on the same display with limits of its own, next to
    // the default one in `clipboard`.
    std::unique_ptr<Clipboard> open_clipboard(ClipboardLimits limits = {}) {
        return Clipboard::open(display.name().c_str(), limits);
    }

    // With -i and no file name xclip reads its standard input, which is where `data` goes. The
    // -quiet option keeps xclip in the foreground, so the child itself is the selection owner and
    // stopping it leaves the clipboard without one.
    ChildProcess xclip_in(const std::string& data, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv = {"xclip", "-quiet", "-selection", "clipboard"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back("-i");
        return ChildProcess(argv, {display.env()}, data);
    }

    // xclip offering `png` as image/png, read from a file of the test's own.
    ChildProcess xclip_png(const std::vector<std::uint8_t>& png) {
        // The counter gives each call a new name (offered-1.png, then offered-2.png), so a second
        // offer in the same test does not overwrite the file of the first.
        auto path = files.path() / ("offered-" + std::to_string(++offered) + ".png");
        testing::write_text(path, std::string(png.begin(), png.end()));
        return ChildProcess({"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", path.string()},
                            {display.env()});
    }

    // Reads one target the way another application would. Callers that expect the read to fail
    // pass `status` and check it for non-zero, since the returned text alone cannot tell an empty
    // answer from a refusal.
    std::string xclip_out(const std::string& target, int* status = nullptr) {
        ChildProcess p({"xclip", "-selection", "clipboard", "-o", "-t", target}, {display.env()});
        return p.read_all(10s, status);
    }

    // Puts the fixture program in front of its arguments and waits for its "ready" line, so
    // callers can read at once and need no until_owned. The check is an EXPECT because ASSERT
    // macros cannot be used in a function that returns a value.
    ChildProcess fixture(std::vector<std::string> args) {
        args.insert(args.begin(), SNIPDOCK_OWNER_FIXTURE);
        ChildProcess p(args, {display.env()});
        auto line = p.read_line(5s);
        EXPECT_EQ(line.value_or("<none>"), "ready");
        return p;
    }

    // xclip needs a moment to take the selection; wait for a read that is not "empty".
    template <class F>
    auto until_owned(F read) -> decltype(read()) {
        // The deadline is looked at only after a failed read, so there is at least one attempt,
        // and on timeout the caller gets the read's own exception.
        auto deadline = Clock::now() + 5s;
        for (;;) {
            try {
                return read();
            } catch (const ClipboardError& e) {
                // Only "not available" can mean that xclip is still starting. Any other kind is a
                // real answer and is passed on at once instead of being retried for five seconds.
                if (e.kind() != ClipboardErrorKind::ContentNotAvailable || Clock::now() > deadline) throw;
                std::this_thread::sleep_for(10ms);
            }
        }
    }

    // Declared before `clipboard` because members are destroyed in reverse order: the clipboard
    // must close its connection while the X server is still running.
    testing::XvfbDisplay display;
    std::unique_ptr<Clipboard> clipboard;
    testing::TempDir files;
    int offered = 0;
};

// Turns a call into its message so that a test can compare it in one line. Only ClipboardError is
// caught; another exception type leaves the function and fails the test.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const ClipboardError& e) {
        return e.what();
    }
    // Differs from the expected messages, so a call that wrongly succeeds shows up as a readable
    // mismatch.
    return "<no error>";
}

// Repeats the alphabet, so index 26 is 'a' again and big_text(28) ends in "zab". A lost or swapped
// piece normally breaks the cycle, and since the text is plain ASCII its byte count equals `n`.
std::string big_text(std::size_t n) {
    std::string s(n, ' ');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

TEST_F(X11Clipboard, ReadsTextOfferedByXclip) {
    // In the invalid case 0xFF and 0xC0 cannot stand in UTF-8, and each becomes the three bytes of
    // U+FFFD: 6 bytes offered, 10 expected.
    struct Case {
        const char* name;
        std::string offered, expected;
    } cases[] = {
        {"ascii", "hello from xclip", "hello from xclip"},
        {"utf8", "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80"},
        {"invalid bytes replaced", "ab\xFF" "cd\xC0", "ab\xEF\xBF\xBD" "cd\xEF\xBF\xBD"},
        {"20 MB through INCR", big_text(20u << 20), big_text(20u << 20)},
    };
    for (const auto& c : cases) {
        auto owner = xclip_in(c.offered);
        auto t = Clock::now();
        std::string got = until_owned([&] { return clipboard->get_text(); });
        std::printf("[ timing ] %s: %.1f ms\n", c.name, ms_since(t));
        // The sizes are compared first because they say how much of a long text arrived. The
        // content check below uses EXPECT_TRUE so that a mismatch does not print two 20 MB
        // strings.
        EXPECT_EQ(got.size(), c.expected.size()) << c.name;
        EXPECT_TRUE(got == c.expected) << c.name;
        // The clipboard has to be empty between cases: until_owned takes the first read that
        // succeeds, so a text left over would be compared with the next case's expectation.
        owner.stop();
        clipboard->clear();
    }
}

TEST_F(X11Clipboard, ReadsAPngOfferedByXclipAsRgba) {
    RgbaImage img{5, 3, {}};
    // The 60 bytes are all different, as i * 17 repeats modulo 256 only after 256 steps. The first
    // pixel is 0, 17, 34, 51, so swapped channels, swapped rows or a dropped alpha would be seen.
    for (int i = 0; i < 5 * 3 * 4; ++i) img.rgba.push_back(static_cast<std::uint8_t>(i * 17));
    auto owner = xclip_png(encode_png(img));
    auto got = until_owned([&] { return clipboard->get_image(); });
    EXPECT_EQ(got.width, 5u);
    EXPECT_EQ(got.height, 3u);
    EXPECT_EQ(got.rgba, img.rgba);
    // The same owner has no text.
    EXPECT_EQ(error_of([&] { clipboard->get_text(); }), kNotAvailable);
}

// Takes the whole file in a single add, giving the expected digest independently of the pieces in
// which the clipboard received it.
FileDigest digest_of(const std::vector<std::uint8_t>& file) {
    FileDigester digester;
    digester.add(file.data(), file.size());
    return digester.finish();
}

// A file read again is told from the one the caller knows by its digest: the
// same file is answered with nothing, any other with the whole file and the
// digest that will tell it next time.
TEST_F(X11Clipboard, AnImageReadAgainIsAnsweredOnlyWhenItsFileDiffersFromTheKnownOne) {
    // The fixed seed makes each run use the same pixels. Random bytes hardly compress, so 900 x
    // 700 x 4 = 2,520,000 raw bytes stay large enough as a PNG to need the piecewise transfer.
    std::mt19937 rng(11);
    for (auto [w, h] : {std::pair{3u, 2u}, {900u, 700u}}) {  // the second PNG is over 2 MB: several INCR pieces
        RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
        for (auto& b : img.rgba) b = static_cast<std::uint8_t>(rng());
        const auto png = encode_png(img);
        // XOR with a non-zero value is certain to change the byte, and the length stays the same,
        // so only the content can give the difference away.
        auto flipped = [&](std::size_t at) {
            auto copy = png;
            copy[at] ^= 0x5a;
            return copy;
        };
        // The offered file is a strict prefix of `longer`, and `shorter` is a strict prefix of the
        // offered file. A comparison that stopped at the shorter length would take either of them
        // for the same file.
        auto longer = png;
        longer.insert(longer.end(), {1, 2, 3});
        const std::vector<std::uint8_t> shorter(png.begin(), png.end() - 10);
        struct Case {
            const char* name;
            std::optional<FileDigest> known;
            bool same;
        } cases[] = {
            {"the same file", digest_of(png), true},
            {"another first byte", digest_of(flipped(0)), false},
            {"another last byte", digest_of(flipped(png.size() - 1)), false},
            {"a byte in the middle", digest_of(flipped(png.size() / 2)), false},
            {"a known file that goes on beyond it", digest_of(longer), false},
            {"a known file that ends before it", digest_of(shorter), false},
            {"nothing known", std::nullopt, false},
        };
        auto owner = xclip_png(png);
        // This read also waits for xclip to take the selection. The reads in the loop rely on that
        // and call the clipboard directly, with one owner serving all the cases.
        const auto first = until_owned([&] { return clipboard->get_encoded_image(); });
        EXPECT_EQ(first.digest, digest_of(png)) << w << "x" << h << ": not the digest of the file read";
        for (const auto& c : cases) {
            // An empty result means "the file you know". With nullopt as the known digest nothing
            // can match, so the whole file must come back.
            auto got = clipboard->get_encoded_image_unless(c.known);
            EXPECT_EQ(!got.has_value(), c.same) << w << "x" << h << ", " << c.name;
            if (!got) continue;
            EXPECT_TRUE(*got->png == png) << w << "x" << h << ", " << c.name << ": " << got->png->size() << " of "
                                         << png.size() << " bytes";
            EXPECT_EQ(got->pixels.rgba, img.rgba) << w << "x" << h << ", " << c.name;
            EXPECT_EQ(got->digest, digest_of(png)) << w << "x" << h << ", " << c.name;
        }
        owner.stop();
    }
}

TEST_F(X11Clipboard, ImageReadOfTextOnlyClipboardIsNotAvailable) {
    auto owner = xclip_in("only text");
    // A successful text read proves that xclip owns the clipboard. Without it the image read could
    // fail merely because no owner was there yet, with the same message.
    until_owned([&] { return clipboard->get_text(); });
    EXPECT_EQ(error_of([&] { clipboard->get_image(); }), kNotAvailable);
    owner.stop();
    // Nobody owns the clipboard now.
    EXPECT_EQ(error_of([&] { clipboard->get_text(); }), kNotAvailable);
}

// The other client reads straight after set_text with no retry, so set_text must have taken the
// selection by the time it returns. Both text targets have to give the same UTF-8 bytes.
TEST_F(X11Clipboard, ServesWrittenTextToOtherClients) {
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {{"short", "written by us"}, {"utf8", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"}, {"1 MB via INCR", big_text(1u << 20)}};
    for (const auto& c : cases) {
        clipboard->set_text(c.text);
        for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8"}) {
            std::string got = xclip_out(target);
            EXPECT_EQ(got.size(), c.text.size()) << c.name << " " << target;
            EXPECT_TRUE(got == c.text) << c.name << " " << target;
        }
        // Our own reads go through the same protocol.
        EXPECT_TRUE(clipboard->get_text() == c.text) << c.name;
    }
    // STRING is Latin-1 by X convention, so the two UTF-8 bytes C3 A9 must be served as the single
    // byte E9: five bytes written, four read.
    clipboard->set_text("caf\xC3\xA9");
    EXPECT_EQ(xclip_out("STRING"), "caf\xE9");
    std::string targets = xclip_out("TARGETS");
    for (const char* t : {"TARGETS", "TIMESTAMP", "MULTIPLE", "UTF8_STRING", "text/plain;charset=utf-8", "STRING"}) {
        EXPECT_NE(targets.find(t), std::string::npos) << t << " missing from " << targets;
    }
    EXPECT_EQ(targets.find("image/png"), std::string::npos);
}

TEST_F(X11Clipboard, ServesWrittenImagesAsPngIncludingIncrSizes) {
    std::mt19937 rng(7);
    // The raw pixels are 24 bytes for the first size and 1,400,000 for the second. Random content
    // keeps the PNG near the raw size, so the loop covers both a direct and a piecewise answer.
    for (auto [w, h] : {std::pair{3u, 2u}, {700u, 500u}}) {  // the second PNG is > 1 MB: INCR
        RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
        for (auto& b : img.rgba) b = static_cast<std::uint8_t>(rng());
        clipboard->set_image(img);
        std::string png = xclip_out("image/png");
        auto back = decode_png(reinterpret_cast<const std::uint8_t*>(png.data()), png.size(), 8000);
        EXPECT_EQ(back.width, w);
        EXPECT_EQ(back.rgba, img.rgba) << w << "x" << h;
        // Reads back through our own clipboard as well, so serving and receiving are both checked
        // against the original pixels.
        EXPECT_EQ(clipboard->get_image().rgba, img.rgba);
    }
    EXPECT_NE(xclip_out("TARGETS").find("image/png"), std::string::npos);
    EXPECT_EQ(error_of([&] { clipboard->get_text(); }), kNotAvailable);
    // A 2 x 2 RGBA image needs 2 * 2 * 4 = 16 bytes and this one has 3, so the mismatch must be
    // refused as a conversion error before anything is offered.
    EXPECT_EQ(error_of([&] { clipboard->set_image(RgbaImage{2, 2, std::vector<std::uint8_t>(3)}); }), kConversion);
}

TEST_F(X11Clipboard, HtmlWithAlternativeText) {
    clipboard->set_html("<b>bold</b>", std::string("bold"));
    EXPECT_EQ(xclip_out("text/html"), "<b>bold</b>");
    EXPECT_EQ(clipboard->get_html(), "<b>bold</b>");
    EXPECT_EQ(clipboard->get_text(), "bold");
    // Replaces the previous content as a whole: the alternative "bold" must be gone, and the text
    // read must not fall back to the markup.
    clipboard->set_html("<i>only</i>", std::nullopt);
    EXPECT_EQ(error_of([&] { clipboard->get_text(); }), kNotAvailable);
}

TEST_F(X11Clipboard, ClearAndLosingOwnership) {
    clipboard->set_text("ours");
    clipboard->clear();
    int status = 0;
    // With no owner to ask, xclip fails, and its exit status shows this from outside our own
    // process.
    xclip_out("UTF8_STRING", &status);
    EXPECT_NE(status, 0) << "xclip still read something after clear";
    EXPECT_EQ(error_of([&] { clipboard->get_text(); }), kNotAvailable);

    clipboard->set_text("ours again");
    auto other = xclip_in("theirs");
    // until_owned would not help here, because our own text can be read without error until xclip
    // takes over. The loop polls for the new content instead, and after the deadline the last
    // value read is reported.
    auto deadline = Clock::now() + 5s;
    std::string got;
    while (Clock::now() < deadline && (got = clipboard->get_text()) != "theirs") std::this_thread::sleep_for(10ms);
    EXPECT_EQ(got, "theirs");
    // Writing again takes the clipboard back from xclip.
    clipboard->set_text("ours once more");
    EXPECT_EQ(xclip_out("UTF8_STRING"), "ours once more");
}

// Each owner ends in its answer within its deadline, and nothing it claims or
// sends makes the reader buffer more than the cap.
TEST_F(X11Clipboard, MisbehavingOwnersEndInTheirAnswerWithinTheDeadline) {
    ClipboardLimits limits;
    limits.max_transfer_bytes = 8u << 20;
    // A second reader on the same display with a cap of 8 << 20 = 8,388,608 bytes. The default
    // reader stays in use for the other cases, so the same 20 MB text is seen once accepted and
    // once turned down.
    auto capped = open_clipboard(limits);
    const std::string twenty_mb = std::to_string(20u << 20);
    // One row holds the owner's behaviour, the reader to use and three bounds: the answer, the
    // time and the growth of peak memory. The 13 bytes in the first row are the length of "late
    // but fine".
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool image;
        Clipboard* reader;
        std::string expected;  // exact answer; kUnknownPrefix matches any "Unknown error" text
        double within_ms;
        std::size_t max_growth;
    } cases[] = {
        {"slow answer", {"slow", "300", "late but fine"}, false, clipboard.get(), "text of 13 bytes", 900, 16u << 20},
        {"never answers", {"silent"}, false, clipboard.get(), kUnknownPrefix, 1500, 16u << 20},
        {"PNG claims 100000x100000", {"png-claim", "100000", "100000"}, true, clipboard.get(), kConversion, 500, 16u << 20},
        {"PNG claims 8001x1", {"png-claim", "8001", "1"}, true, clipboard.get(), kConversion, 500, 16u << 20},
        {"vanishes during INCR", {"vanish-incr"}, false, clipboard.get(), kUnknownPrefix, 1500, 16u << 20},
        {"20 MB INCR, default cap", {"big-text", twenty_mb, "incr"}, false, clipboard.get(),
         "text of " + twenty_mb + " bytes", 3000, 80u << 20},
        {"20 MB INCR, 8 MB cap", {"big-text", twenty_mb, "incr"}, false, capped.get(), kConversion, 1500, 24u << 20},
        {"12 MB single property, 8 MB cap", {"big-text", std::to_string(12u << 20), "single"}, false, capped.get(),
         kConversion, 1500, 24u << 20},
    };
    for (const auto& c : cases) {
        auto owner = fixture(c.args);
        // The peak has to be reset before it is read. Otherwise the high mark of an earlier large
        // transfer would remain and hide what the current case allocates.
        testing::reset_peak_rss();
        std::size_t before = testing::peak_rss();
        auto t = Clock::now();
        std::string answer;
        // Success and failure both become one string, so a single `expected` column covers them. A
        // text is reduced to its size, as in "text of 20971520 bytes", which keeps the output
        // short.
        try {
            if (c.image) {
                auto img = c.reader->get_image();
                answer = "image " + std::to_string(img.width) + "x" + std::to_string(img.height);
            } else {
                answer = "text of " + std::to_string(c.reader->get_text().size()) + " bytes";
            }
        } catch (const ClipboardError& e) {
            answer = e.what();
        }
        double took = ms_since(t);
        std::size_t grew = testing::peak_rss() - before;
        std::printf("[ timing ] %s: %.1f ms, peak RSS +%.1f MB: %s\n", c.name, took, grew / 1048576.0,
                    answer.substr(0, 90).c_str());
        // rfind with position 0 can match only at the very start, so this is a prefix test that
        // does not search the rest of the message.
        if (c.expected == kUnknownPrefix) EXPECT_EQ(answer.rfind(kUnknownPrefix, 0), 0u) << c.name << ": " << answer;
        else EXPECT_EQ(answer, c.expected) << c.name;
        EXPECT_LT(took, c.within_ms) << c.name;
        EXPECT_LT(grew, c.max_growth) << c.name;
    }
}

// A PNG of random pixels (it compresses to about its raw size) in a file of its own.
class PngFile {
public:
    PngFile(std::uint32_t w, std::uint32_t h, unsigned seed) : image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)} {
        std::mt19937 rng(seed);
        for (auto& b : image.rgba) b = static_cast<std::uint8_t>(rng());
        auto png = encode_png(image);
        bytes = png.size();
        // mkstemp replaces the X characters in `path` itself. The array must therefore be
        // writable, and afterwards it holds the real name that tests pass on and the destructor
        // removes.
        int fd = ::mkstemp(path);
        (void)!::write(fd, png.data(), png.size());
        ::close(fd);
    }
    ~PngFile() { ::unlink(path); }
    RgbaImage image;
    std::size_t bytes = 0;
    char path[32] = "/tmp/snipdock-png-XXXXXX";
};

// What a `serve` fixture reported serving, once it has lost the clipboard to us.
struct Served {
    std::vector<std::string> requests;
    int chunks = 0;
};
// Taking the selection comes first: an owner that has lost it gets no new requests, so the log
// read afterwards is complete. As a side effect the clipboard now holds "taken back", which the
// callers must expect.
Served served_by(ChildProcess& owner, Clipboard& taker) {
    taker.set_text("taken back");
    Served s;
    std::string all = owner.read_all(5s);
    std::size_t at = 0;
    while (at < all.size()) {
        std::size_t nl = all.find('\n', at);
        std::string line = all.substr(at, nl - at);
        // A last line without a newline is handled too: substr then runs to the end of the log,
        // and `at` is set to the size so that the loop stops.
        at = nl == std::string::npos ? all.size() : nl + 1;
        // "request " is eight characters long, so "request image/png" is stored as "image/png".
        if (line.rfind("request ", 0) == 0) s.requests.push_back(line.substr(8));
        if (line.rfind("chunk ", 0) == 0) ++s.chunks;
    }
    return s;
}

std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& x : v) out += (out.empty() ? "" : " ") + x;
    return out;
}

// Reads ask TARGETS first, request only what is offered, and turn an answer of
// the wrong type down before it is transferred.
TEST_F(X11Clipboard, OwnersAreAskedOnlyForWhatTheyOfferAndWrongTypesAreNotTransferred) {
    PngFile png(700, 500, 11);  // over 1 MB: INCR
    // `requests` is matched exactly and in order, so one extra or repeated request fails the case.
    // `max_chunks` shows how much was sent: 0 where no content may be asked for, and 1 << 20 where
    // the transfer is meant to run in full.
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool image;
        std::string expected;  // "image" for the PNG's pixels
        std::string requests;
        int max_chunks;
    } cases[] = {
        {"image-only owner, text read", {}, false, kNotAvailable, "TARGETS", 0},
        {"image-only owner, image read", {}, true, "image", "TARGETS image/png", 1 << 20},
        {"image bytes for any target, text read", {"no-targets", "answer-all"}, false, kNotAvailable,
         "TARGETS UTF8_STRING", 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"serve", "image/png", png.path};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto owner = fixture(args);
        std::string answer;
        // The answers are worded so that they cannot be confused: wrong pixels give "other
        // pixels", and a text that should have been refused starts with "text ".
        try {
            if (c.image) answer = clipboard->get_image().rgba == png.image.rgba ? "image" : "other pixels";
            else answer = "text " + clipboard->get_text();
        } catch (const ClipboardError& e) {
            answer = e.what();
        }
        EXPECT_EQ(answer, c.expected) << c.name;
        // This must follow the read under test, since it takes the clipboard away from the
        // fixture. The next round's fixture then claims it again.
        auto served = served_by(owner, *clipboard);
        EXPECT_EQ(joined(served.requests), c.requests) << c.name;
        EXPECT_LE(served.chunks, c.max_chunks) << c.name;
    }
}

TEST_F(X11Clipboard, OwnerIsTheWindowAndTheTimeItAcquiredTheSelection) {
    PngFile png(4, 4, 5);
    {
        auto owner = fixture({"serve", "image/png", png.path, "timestamp"});
        auto first = clipboard->owner();
        // An ASSERT, because the lines below dereference both optionals.
        ASSERT_TRUE(first && first->acquired);
        EXPECT_EQ(clipboard->owner(), first) << "asked twice, the same ownership";
        ::kill(owner.pid(), SIGUSR1);
        // Past the requests reported so far, to the re-acquisition.
        std::optional<std::string> line;
        // read_line gives nothing on timeout or end of output, which ends the loop as well; the
        // ASSERT after it tells that apart from the line being found.
        while ((line = owner.read_line(5s)) && *line != "reacquired") {
        }
        ASSERT_TRUE(line);
        auto again = clipboard->owner();
        ASSERT_TRUE(again && again->acquired);
        // The same window can acquire the selection twice, so the window alone does not identify
        // an ownership. The acquisition time must differ.
        EXPECT_EQ(again->window, first->window);
        EXPECT_NE(again->acquired, first->acquired);
    }
    {
        // Without TIMESTAMP on offer it is not asked for: some owners answer any target with their content.
        auto owner = fixture({"serve", "image/png", png.path});
        auto got = clipboard->owner();
        ASSERT_TRUE(got);
        EXPECT_FALSE(got->acquired);
        // The log is the proof: the missing time must come from not asking, not from asking and
        // getting no usable answer.
        EXPECT_EQ(joined(served_by(owner, *clipboard).requests), "TARGETS");
    }
    auto ours = clipboard->owner();  // taken back: ours answers TIMESTAMP
    ASSERT_TRUE(ours);
    EXPECT_TRUE(ours->acquired);
    clipboard->clear();
    // After clear there is no owner at all, which is an empty result and not an owner without a
    // time.
    EXPECT_FALSE(clipboard->owner());
}

// An idle clipboard costs nothing: the service thread sleeps on its connection
// and its wake-up, not on a timer, and still serves and reads at once after.
TEST_F(X11Clipboard, TheIdleServiceThreadSleepsUntilTheDisplayOrACallerWakesIt) {
    clipboard->set_text("held while idle");
    // Completes a full round trip before the count is taken, so the work of set_text is not
    // counted as idle wake-ups.
    ASSERT_EQ(clipboard->get_text(), "held while idle");
    const long before = testing::voluntary_switches(kClipboardServiceThread);
    std::this_thread::sleep_for(3s);
    const long idle = testing::voluntary_switches(kClipboardServiceThread);
    // A thread waking on a timer even once a second would add about three switches here. One is
    // allowed for a stray event.
    EXPECT_LE(idle - before, 1) << "wake-ups in three idle seconds";
    // Another client's request wakes it (which also shows the count is of the right thread)...
    EXPECT_EQ(xclip_out("UTF8_STRING"), "held while idle");
    EXPECT_GT(testing::voluntary_switches(kClipboardServiceThread), idle);
    // ...and so does a read of our own, also of an INCR transfer.
    auto owner = xclip_in(big_text(1u << 20));
    EXPECT_EQ(until_owned([&] { return clipboard->get_text(); }).size(), std::size_t{1} << 20);
}

TEST_F(X11Clipboard, HandsOwnedTextToTheClipboardManagerAtExit) {
    ChildProcess manager({SNIPDOCK_MANAGER_STUB}, {display.env()});
    // The stub must be running before the clipboard closes, or there would be nobody to hand the
    // text to.
    ASSERT_EQ(manager.read_line(5s).value_or("<none>"), "ready");
    clipboard->set_text("kept after exit");
    auto t = Clock::now();
    // Destroying the clipboard is what triggers the handover, so its duration is the time an
    // exiting program would spend. The stub's line then shows that the text arrived.
    clipboard.reset();
    double took = ms_since(t);
    std::printf("[ timing ] handover: %.1f ms\n", took);
    EXPECT_EQ(manager.read_line(2s).value_or("<none>"), "saved kept after exit");
    EXPECT_LT(took, 1500);
}

TEST_F(X11Clipboard, ExitWithoutAManagerDoesNotWait) {
    clipboard->set_text("gone with us");
    auto t = Clock::now();
    clipboard.reset();
    std::printf("[ timing ] exit without manager: %.1f ms\n", ms_since(t));
    // Without a manager the destructor must give up quickly. The xclip read that follows confirms
    // that the text went away with its owner.
    EXPECT_LT(ms_since(t), 500);
    int status = 0;
    xclip_out("UTF8_STRING", &status);
    EXPECT_NE(status, 0);
}

// Uses no fixture because no display may be reachable. The environment overrides last until the
// end of their scope, so DISPLAY stays unset from here on while WAYLAND_DISPLAY is set only inside
// the inner block.
TEST(X11ClipboardOpen, ReportsWhyItCannotOpen) {
    EXPECT_EQ(error_of([] { Clipboard::open(":65000"); }),
              kUnknownPrefix + "cannot connect to the X11 display :65000");
    snipdock::testing::ScopedEnv no_display("DISPLAY", std::nullopt);
    {
        snipdock::testing::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
        EXPECT_EQ(error_of([] { Clipboard::open(); }),
                  "The selected clipboard is not supported with the current system configuration.");
    }
    // Clears a value the machine running the tests may have, which would otherwise lead to the
    // answer checked just above.
    snipdock::testing::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
    EXPECT_EQ(error_of([] { Clipboard::open(); }), kUnknownPrefix + "no X11 display (DISPLAY is not set)");
}

}  // namespace
}  // namespace snipdock::platform
