// Reuse of the last read's fingerprint part: only for the same owner window
// with the same acquisition time (by its own TIMESTAMP or by the display's
// count of ownership changes), and never past the full-read period.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "src/clipboard_poller.hpp"

namespace snipdock::clipboard_poller {
namespace {

using namespace std::chrono_literals;
using Clock = FingerprintReuse::Clock;

TEST(FingerprintReuse, OnlyTheSameOwnershipWithinThePeriodIsReused) {
    const OwnerKey read_from{0x400001, 1000, std::nullopt};
    const OwnerKey announced{0x400001, 0, 3};
    const Clock::time_point t0{};
    struct Case {
        const char* name;
        std::optional<OwnerKey> key;
        Clock::duration later;
        bool reused;
    } cases[] = {
        {"same window and time", read_from, 2s, true},
        {"just inside the period", read_from, kFullReadPeriod - 1ms, true},
        {"at the full-read period", read_from, kFullReadPeriod, false},
        {"acquired again by the same window", OwnerKey{0x400001, 1001, std::nullopt}, 2s, false},
        {"another window, same time", OwnerKey{0x500001, 1000, std::nullopt}, 2s, false},
        {"owner without TIMESTAMP", std::nullopt, 2s, false},
        {"announced: the same count", announced, 2s, true},
        {"announced: one change later, same window", OwnerKey{0x400001, 0, 4}, 2s, false},
        {"announced: past the period", announced, kFullReadPeriod, false},
    };
    for (const auto& c : cases) {
        FingerprintReuse reuse;
        reuse.remember(c.key && c.key->changes ? announced : read_from, "text:3:abc", t0);
        auto got = reuse.reusable(c.key, t0 + c.later);
        EXPECT_EQ(got.has_value(), c.reused) << c.name;
        if (c.reused && got) {
            EXPECT_EQ(*got, "text:3:abc") << c.name;
        }
    }
}

// Large content is read again less often, in proportion to the bytes its
// fingerprint part names: up to one step of bytes the base period, twice the
// bytes twice the period, never past the longest period.
TEST(FingerprintReuse, LargeContentIsReadAgainLessOften) {
    const std::string digest(64, 'a');
    const auto text = [&](std::size_t bytes) { return "text:" + std::to_string(bytes) + ":" + digest; };
    const auto image = [&](std::size_t bytes) {
        return "image:" + std::to_string(bytes / 4) + "x1:" + std::to_string(bytes) + ":" + digest;
    };
    const std::size_t step = kFullReadBytesPerPeriod;

    struct Small {
        const char* name;
        std::string part;
    } small[] = {
        {"nothing of its kind", ""},
        {"a short text", text(3)},
        {"an empty image", "image:empty"},
        {"an image just under one step", image(step - 4)},
        {"a text of exactly one step", text(step)},
        {"an unreadable count", "image:1x1:x:" + digest},
    };
    for (const auto& c : small) EXPECT_EQ(full_read_period(c.part), kFullReadPeriod) << c.name;

    // Twice the bytes, twice the period (to the millisecond it is counted
    // in), for texts and images alike.
    for (const std::size_t bytes : {step + step / 2, 2 * step - 4, std::size_t{33177600} / 2}) {
        SCOPED_TRACE(bytes);
        const auto period = full_read_period(image(bytes));
        EXPECT_GT(period, std::chrono::milliseconds{kFullReadPeriod});
        ASSERT_LE(2 * period, std::chrono::milliseconds{kLongestFullReadPeriod});
        EXPECT_LE(std::chrono::abs(full_read_period(image(2 * bytes)) - 2 * period), 1ms);
        EXPECT_EQ(full_read_period(text(bytes)), period);
    }

    // Clamped: however large, never past the longest; the longest reached
    // where the proportion gets there.
    const auto longest_bytes = step * static_cast<std::size_t>(kLongestFullReadPeriod / kFullReadPeriod);
    EXPECT_EQ(full_read_period(image(longest_bytes)), std::chrono::milliseconds{kLongestFullReadPeriod});
    for (const std::size_t bytes : {longest_bytes + 4, std::size_t{256000000}, std::size_t{1} << 40}) {
        EXPECT_EQ(full_read_period(image(bytes)), std::chrono::milliseconds{kLongestFullReadPeriod}) << bytes;
    }

    // A held photo's fingerprint is reused until its own period ends.
    const OwnerKey key{0x400001, 0, 3};
    const Clock::time_point t0{};
    const std::string photo = image(33177600);
    const auto period = full_read_period(photo);
    FingerprintReuse reuse;
    reuse.remember(key, photo, t0);
    EXPECT_TRUE(reuse.reusable(key, t0 + kFullReadPeriod)) << "a photo read again at the base period";
    EXPECT_TRUE(reuse.reusable(key, t0 + period - 1ms));
    EXPECT_FALSE(reuse.reusable(key, t0 + period)) << "a photo never read again";
    // A failed read is tried again as often as before, whatever its size.
    reuse.remember_failure(key, t0);
    EXPECT_FALSE(reuse.failed(key, t0 + kFullReadPeriod));
}

TEST(FingerprintReuse, AReadWithoutAKeyOrAFailedReadLeavesNothingToReuse) {
    const OwnerKey key{7, 9, std::nullopt};
    FingerprintReuse reuse;
    reuse.remember(key, "image:1x1:4:00", Clock::time_point{});
    reuse.remember(std::nullopt, "text:1:ff", Clock::time_point{});
    EXPECT_FALSE(reuse.reusable(key, Clock::time_point{} + 1s)) << "an unkeyed read replaced the keyed one";
    reuse.remember(key, "image:1x1:4:00", Clock::time_point{});
    reuse.forget();
    EXPECT_FALSE(reuse.reusable(key, Clock::time_point{} + 1s));
}

// A failed read stands for its ownership, as a complete one does, and
// gives nothing to reuse; a later complete read replaces it.
TEST(FingerprintReuse, AFailedReadIsKnownForItsOwnershipWithinThePeriod) {
    const OwnerKey key{0x400001, 0, 3};
    const Clock::time_point t0{};
    struct Case {
        const char* name;
        std::optional<OwnerKey> asked;
        Clock::duration later;
        bool failed;
    } cases[] = {
        {"the same ownership", key, 2s, true},
        {"acquired again", OwnerKey{0x400001, 0, 4}, 2s, false},
        {"past the full-read period", key, kFullReadPeriod, false},
        {"no key", std::nullopt, 2s, false},
    };
    for (const auto& c : cases) {
        FingerprintReuse reuse;
        reuse.remember_failure(key, t0);
        EXPECT_EQ(reuse.failed(c.asked, t0 + c.later), c.failed) << c.name;
        EXPECT_FALSE(reuse.reusable(c.asked, t0 + c.later)) << c.name;
    }
    FingerprintReuse reuse;
    reuse.remember_failure(key, t0);
    reuse.remember(key, "image:1x1:4:00", t0 + 1s);
    EXPECT_FALSE(reuse.failed(key, t0 + 2s));
    EXPECT_EQ(reuse.reusable(key, t0 + 2s), "image:1x1:4:00");
}

TEST(FingerprintReuse, OwnerKeyNeedsTheAcquisitionTime) {
    EXPECT_FALSE(owner_key(std::nullopt));
    EXPECT_FALSE(owner_key(platform::SelectionOwner{42, std::nullopt}));
    EXPECT_EQ(owner_key(platform::SelectionOwner{42, 5u}), (OwnerKey{42, 5, std::nullopt}));
    // The display's announcements key every ownership, also having no owner at all.
    EXPECT_FALSE(announced_owner_key(std::nullopt));
    EXPECT_EQ(announced_owner_key(platform::WatchedOwner{0, 2}), (OwnerKey{0, 0, 2}));
    EXPECT_NE(announced_owner_key(platform::WatchedOwner{42, 5}), owner_key(platform::SelectionOwner{42, 5u}))
        << "a TIMESTAMP answer and a change count that happen to be equal are not the same ownership";
}

}  // namespace
}  // namespace snipdock::clipboard_poller
