#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "src/deep_links.hpp"

using snipdock::deep_links::DeepLinkQueue;
using Links = std::vector<std::string>;

namespace {
Links taken(DeepLinkQueue& q, std::uint64_t generation) {
    auto r = q.take(generation);
    if (auto* error = std::get_if<std::string>(&r)) {
        ADD_FAILURE() << *error;
        return {};
    }
    return std::get<Links>(r);
}
}  // namespace

TEST(DeepLinkQueue, BoundDropsTheOldestAndTheTakeIsOldestFirst) {
    DeepLinkQueue q;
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
    EXPECT_EQ(q.take(1), (std::variant<Links, std::string>(std::string("Deep-link renderer generation is stale"))));
    EXPECT_FALSE(q.ready());
    EXPECT_EQ(taken(q, 2), Links{"snipdock://auth/callback?code=a"});
    EXPECT_TRUE(q.ready());
    // A reload after the take queues again until the new page takes.
    q.rearm();
    EXPECT_FALSE(q.queue("snipdock://auth/otp"));
    EXPECT_EQ(taken(q, 3), Links{"snipdock://auth/otp"});
}

TEST(DeepLinkQueue, GenerationAfterTheLargestValueIsOne) {
    DeepLinkQueue q(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(q.rearm(), 1u);
    EXPECT_EQ(q.rearm(), 2u);
}
