/*
 * Checks how deep links are found in the arguments, made fit for logging, and held until a page
 * can receive them. The queue keeps links while no page is ready; a take with the current
 * generation hands them over and marks the page ready, and a rearm at page load starts a new
 * generation that must take again. The delivery tests start such a load inside the emit callback,
 * where a link could otherwise be lost or overtaken.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "src/deep_links.hpp"


using snipdock::deep_links::DeepLinkQueue;
using Links = std::vector<std::string>;

namespace {
// A refused take becomes a test failure and an empty list, so the value is read only from a
// successful result. Tests that expect a refusal call take themselves.
Links taken(DeepLinkQueue& q, std::uint64_t generation) {
    auto r = q.take(generation);
    if (!r.ok()) {
        ADD_FAILURE() << r.error();
        return {};
    }
    return r.value();
}
}  // namespace

TEST(DeepLinkQueue, BoundDropsTheOldestAndTheTakeIsOldestFirst) {
    DeepLinkQueue q;
    // False means the link was kept for a later take. The queue holds 32, so the 33rd link pushes
    // out n=1 and leaves n=2 to n=33.
    for (int i = 1; i <= 33; ++i) EXPECT_FALSE(q.queue("snipdock://auth/callback?n=" + std::to_string(i)));
    Links got = taken(q, q.generation());
    ASSERT_EQ(got.size(), 32u);
    EXPECT_EQ(got.front(), "snipdock://auth/callback?n=2");
    EXPECT_EQ(got.back(), "snipdock://auth/callback?n=33");
    // Ready now: links go straight to the page and the queue stays empty.
    EXPECT_TRUE(q.queue("snipdock://auth/otp"));
    EXPECT_EQ(taken(q, q.generation()), Links{});
}

TEST(DeepLinkQueue, PageLoadMakesOlderGenerationsStaleAndKeepsQueuedLinks) {
    DeepLinkQueue q;
    EXPECT_EQ(q.generation(), 1u);
    q.queue("snipdock://auth/callback?code=a");
    EXPECT_EQ(q.rearm(), 2u);
    // The queue is at generation 2 by now. A refused take must change nothing: the link stays
    // queued and the page does not count as ready, or the new page would miss it.
    auto stale = q.take(1);
    ASSERT_FALSE(stale.ok());
    EXPECT_EQ(stale.error(), "Deep-link renderer generation is stale");
    EXPECT_FALSE(q.ready());
    EXPECT_EQ(taken(q, 2), Links{"snipdock://auth/callback?code=a"});
    EXPECT_TRUE(q.ready());
    // A reload after the take queues again until the new page takes.
    q.rearm();
    EXPECT_FALSE(q.queue("snipdock://auth/otp"));
    EXPECT_EQ(taken(q, 3), Links{"snipdock://auth/otp"});
}

TEST(DeepLinkQueue, GenerationAfterTheLargestValueIsOne) {
    // Adding one to the largest value wraps to 0 in unsigned arithmetic; the queue skips that and
    // goes on with 1.
    DeepLinkQueue q(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(q.rearm(), 1u);
    EXPECT_EQ(q.rearm(), 2u);
}

namespace {
using snipdock::deep_links::extract_deep_link_from_args;
using snipdock::deep_links::sanitize_deep_link;
using snipdock::deep_links::sanitized_list;

// A flag tells that a parameter name is present, even without a value. Names are percent-decoded
// first, so %63ode counts as code, while code=x after the # does not count. Text that does not
// parse gives a fixed placeholder, so none of it reaches the output.
TEST(DeepLinkSanitize, ShowsRouteAndFlagsNeverValues) {
    struct Case {
        const char* raw;
        const char* display;
    } cases[] = {
        {"snipdock://auth/callback?code=secret-code", "snipdock://auth/callback [token:false, refresh:false, code:true]"},
        {"SNIPDOCK://auth/otp?token=t0k&refreshToken=r1#code=x", "snipdock://auth/otp [token:true, refresh:true, code:false]"},
        {"snipdock://auth/callback?%63ode=x&token", "snipdock://auth/callback [token:true, refresh:false, code:true]"},
        {"not a url", "invalid://invalidinvalid [token:false, refresh:false, code:false]"},
        {"snipdock://au th/x?token=y", "invalid://invalidinvalid [token:false, refresh:false, code:false]"},
        // What follows an opaque scheme is the sender's text, not a route.
        {"snipdock:secret-token-in-path", "snipdock:// [token:false, refresh:false, code:false]"},
        {"snipdock://auth/call\nback?code=\"x\"", "snipdock://auth/callback [token:false, refresh:false, code:true]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(sanitize_deep_link(c.raw).display(), c.display);
    }
    EXPECT_EQ(sanitized_list({"snipdock://auth/otp?token=zzz", "x"}),
              "[\"snipdock://auth/otp [token:true, refresh:false, code:false]\", "
              "\"invalid://invalidinvalid [token:false, refresh:false, code:false]\"]");
}

// The whole scheme has to match, in any letter case, and the link must parse as a URL; near misses
// such as snipdockx are passed over. The answer is the serialised URL, which is why SNIPDOCK comes
// back in lower case.
TEST(DeepLinkArgs, TheFirstArgumentOfOurSchemeWins) {
    struct Case {
        std::vector<std::string> args;
        const char* link;  // null: none
    } cases[] = {
        {{"/usr/bin/snipdock", "snipdock://auth/callback?code=x"}, "snipdock://auth/callback?code=x"},
        {{"/usr/bin/snipdock", "https://example.com/", "SNIPDOCK://auth/otp?token=1"}, "snipdock://auth/otp?token=1"},
        {{"/usr/bin/snipdock", "--snipdock-autostart"}, nullptr},
        {{"/usr/bin/snipdock", "snipdock://auth/a", "snipdock://auth/b"}, "snipdock://auth/a"},
        {{"/usr/bin/snipdock", "snipdockx://auth/callback", "snipdock-evil://auth/callback", "xsnipdock://auth/callback",
          "snipdock%3A//auth/callback", "snip dock://auth/callback", "snipdock://bad host/"},
         nullptr},
        {{"/usr/bin/snipdock", std::string(100000, 'a')}, nullptr},
        {{}, nullptr},
    };
    for (const auto& c : cases) {
        auto link = extract_deep_link_from_args(c.args);
        // The null case has to leave the loop here: comparing a string with a null pointer below
        // would be undefined.
        if (!c.link) {
            EXPECT_FALSE(link.has_value()) << link->href();
            continue;
        }
        ASSERT_TRUE(link.has_value()) << c.link;
        EXPECT_EQ(link->href(), c.link);
    }
}
}  // namespace

// A page load may start between the ready check and the emit: the event then
// reaches the page being replaced, so the link must wait for the next one.
TEST(DeepLinkDelivery, ALinkEmittedAcrossAPageLoadIsQueuedForTheNextPage) {
    const std::string link = "snipdock://auth/callback?code=a";
    enum class During { Nothing, LoadStarts, LoadStartsAndNewPageTakes };
    struct Case {
        const char* name;
        During during;
        Links emitted;
        Links taken_by_next_page;
    };
    const Case cases[] = {
        {"no page load", During::Nothing, {link}, {}},
        {"a page load starts", During::LoadStarts, {link}, {link}},
        // The new page already took the queue: it hears the link itself.
        {"the new page is ready too", During::LoadStartsAndNewPageTakes, {link, link}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeepLinkQueue q;
        // An empty take makes the queue ready; otherwise the link would be queued at once and the
        // emit never reached.
        taken(q, q.generation());
        Links emitted;
        snipdock::deep_links::deliver_link(q, link, [&](const std::string& url) {
            emitted.push_back(url);
            // The page load happens during the first emit only. In the last case the link is
            // emitted again, and without this check that repeat would start yet another load.
            if (emitted.size() > 1 || c.during == During::Nothing) return;
            q.rearm();
            if (c.during == During::LoadStartsAndNewPageTakes) taken(q, q.generation());
        });
        EXPECT_EQ(emitted, c.emitted);
        if (c.during == During::LoadStartsAndNewPageTakes) continue;
        // Stands for the next page. A link put back under generation 2 must survive this step to
        // 3, and one that was delivered normally must not turn up again.
        q.rearm();
        EXPECT_EQ(taken(q, q.generation()), c.taken_by_next_page);
    }
}

TEST(DeepLinkDelivery, ALinkRequeuedAcrossAPageLoadKeepsItsPlaceBeforeLaterLinks) {
    DeepLinkQueue q;
    taken(q, q.generation());
    // The second link enters the queue while the first is still being emitted. Putting the first
    // back at the end would give n=2, n=1, so it has to go in front.
    snipdock::deep_links::deliver_link(q, "snipdock://auth/callback?n=1", [&](const std::string&) {
        q.rearm();
        q.queue("snipdock://auth/callback?n=2");
    });
    EXPECT_EQ(taken(q, q.generation()), (Links{"snipdock://auth/callback?n=1", "snipdock://auth/callback?n=2"}));
}
