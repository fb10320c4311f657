/*
 * Checks both ends of a command call: how typed arguments are read out of a JSON payload, and how
 * the reply gets back to the caller. Argument failures surface as `CommandError`, which a helper
 * turns into text so that whole messages can be compared. The `Responder` tests collect replies
 * through a callback and count them, since a request gets one reply however its handles are used
 * or dropped. The last test covers which page addresses count as the program's own.
 */
#include <gtest/gtest.h>

#include <thread>

#include "framework/ipc.hpp"
#include "framework/schemes.hpp"

using snipdock::framework::Args;
using snipdock::framework::CommandError;
using snipdock::framework::Json;
using snipdock::framework::Reply;
using snipdock::framework::Responder;

namespace {

// Gives the message of a `CommandError`, or a marker text when `fn` returns normally. Another type
// of exception isn't caught here and fails the test.
std::string error_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const CommandError& e) {
        return e.what();
    }
    return "<no error>";
}

const std::string kPrefix = "invalid args `intervalMs` for command `set_polling_interval`: ";

}  // namespace

TEST(Args, UnsignedConversionsRefuseWhatIsNotAnUnsignedInteger) {
    struct Case {
        const char* json;
        std::string reason;  // empty: accepted
    };
    // 18446744073709551615 is 2^64 - 1, the largest value that fits. The last row shows that key
    // names are matched case-sensitively: `intervalms` counts as missing.
    const Case cases[] = {
        {R"({"intervalMs": 500})", ""},
        {R"({"intervalMs": 0})", ""},
        {R"({"intervalMs": 18446744073709551615})", ""},
        {R"({"intervalMs": -1})", "invalid type: integer `-1`, expected an unsigned 64-bit integer"},
        {R"({"intervalMs": 1.5})", "invalid type: floating point `1.5`, expected an unsigned 64-bit integer"},
        {R"({"intervalMs": "500"})", "invalid type: a string, expected an unsigned 64-bit integer"},
        {R"({"intervalMs": true})", "invalid type: boolean `true`, expected an unsigned 64-bit integer"},
        {R"({"intervalMs": null})", "invalid type: null, expected an unsigned 64-bit integer"},
        {R"({})", "command set_polling_interval missing required key intervalMs"},
        {R"({"intervalms": 5})", "command set_polling_interval missing required key intervalMs"},
    };
    for (const auto& c : cases) {
        Json payload = Json::parse(c.json);
        Args args("set_polling_interval", &payload);
        std::string err = error_of([&] { (void)args.get<std::uint64_t>("intervalMs"); });
        if (c.reason.empty()) {
            EXPECT_EQ(err, "<no error>") << c.json;
        } else {
            EXPECT_EQ(err, kPrefix + c.reason) << c.json;
        }
    }
}

TEST(Args, NarrowTypesAndContainers) {
    // 4294967296 is 2^32, one more than 32 bits hold, and 256 is one more than a byte holds.
    Json payload = Json::parse(R"({"small": 4294967296, "bytes": [137, 80, 256], "ok": [1, 2], "name": "x", "flag": false})");
    Args args("cmd", &payload);
    EXPECT_EQ(error_of([&] { (void)args.get<std::uint32_t>("small"); }),
              "invalid args `small` for command `cmd`: invalid type: integer `4294967296`, expected an unsigned 32-bit integer");
    // One element out of range refuses the whole array, and the message describes the array rather
    // than the element.
    EXPECT_EQ(error_of([&] { (void)args.get<std::vector<std::uint8_t>>("bytes"); }),
              "invalid args `bytes` for command `cmd`: invalid type: an array, expected an array of integer 0..255 values");
    EXPECT_EQ(args.get<std::vector<std::uint8_t>>("ok"), (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(args.get<std::string>("name"), "x");
    EXPECT_FALSE(args.get<bool>("flag"));
    EXPECT_EQ(error_of([&] { (void)args.get<std::string>("flag"); }),
              "invalid args `flag` for command `cmd`: invalid type: boolean `false`, expected a string");
    // An absent key gives an empty optional here, where `get` would throw.
    EXPECT_FALSE(args.get_optional<std::string>("absent").has_value());
}

TEST(Args, NonObjectPayloadHasNoMembers) {
    Json payload = Json::parse("[1, 2]");
    Args args("cmd", &payload);
    EXPECT_EQ(error_of([&] { (void)args.get<bool>("enabled"); }),
              "invalid args `enabled` for command `cmd`: command cmd missing required key enabled");
}

TEST(Responder, AnswersExactlyOnceFromAnyThread) {
    std::vector<Reply> replies;
    // Guards `replies`, as the callback runs on whichever thread answers. Both are declared
    // outside the block so that they outlive the responder.
    std::mutex m;
    {
        Responder r("cmd", [&](Reply reply) {
            std::lock_guard lock(m);
            replies.push_back(std::move(reply));
        });
        std::vector<std::thread> threads;
        // Each thread holds its own copy of `r`. Odd `i` resolves and even `i` rejects, so four of
        // each compete and either kind may win.
        for (int i = 0; i < 8; ++i) threads.emplace_back([r, i] { i % 2 ? r.resolve(Json(i)) : r.reject("no"); });
        for (auto& t : threads) t.join();
        EXPECT_TRUE(r.answered());
    }
    // Counted after the block, so a second reply sent while the answered responder was being
    // destroyed would show up too.
    ASSERT_EQ(replies.size(), 1u);
}

TEST(Responder, DroppedUnansweredStillAnswersWithAnError) {
    std::vector<Reply> replies;
    {
        Responder r("plugin:x|y", [&](Reply reply) { replies.push_back(std::move(reply)); });
        Responder copy = r;  // copies share the request
    }
    // Two handles went away unanswered, yet there is one error, not one for each.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].kind, Reply::Kind::Error);
    EXPECT_EQ(replies[0].error, "Command plugin:x|y ended without a reply");
}

TEST(Responder, BinaryAndJsonReplies) {
    std::vector<Reply> replies;
    Responder bin("a", [&](Reply reply) { replies.push_back(std::move(reply)); });
    bin.resolve_binary({1, 2, 3});
    Responder js("b", [&](Reply reply) { replies.push_back(std::move(reply)); });
    // The lone byte 0xFF comes out as U+FFFD, which is EF BF BD in UTF-8.
    js.resolve(Json{{"k", "\xff"}});  // invalid UTF-8 must not throw out of a reply
    ASSERT_EQ(replies.size(), 2u);
    ASSERT_NE(replies[0].bytes, nullptr);
    EXPECT_EQ(*replies[0].bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(replies[1].kind, Reply::Kind::Json);
    EXPECT_EQ(replies[1].json_text, "{\"k\":\"\xEF\xBF\xBD\"}");
}

TEST(Origin, OnlyAppLocalhostIsOurs) {
    struct Case {
        const char* uri;
        bool ours;
    };
    const Case cases[] = {
        {"app://localhost/", true},
        {"app://localhost/index.html?x=1", true},
        {"APP://LocalHost/prompts", true},
        {"app://localhost", true},
        {"app://localhost.evil.test/", false},
        {"app://localhost@evil.test/", false},
        {"app://evil.test/", false},
        {"https://localhost/", false},
        {"ipc://localhost/show_app", false},
        {"about:blank", false},
        {nullptr, false},
    };
    for (const auto& c : cases) EXPECT_EQ(snipdock::framework::is_own_origin_url(c.uri), c.ours) << (c.uri ? c.uri : "null");
}
