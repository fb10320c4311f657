#include "platform/large_buffer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using snipdock::platform::kLargeBufferBytes;
using snipdock::platform::reserve_large;

// The VmFlags of the mapping holding `address`, from /proc/self/smaps.
std::optional<std::string> flags_at(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t begin = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> begin >> dash >> end && dash == '-') {
            inside = begin <= at && at < end;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0) return line;
    }
    return std::nullopt;
}

bool huge_pages_advised(const void* address) {
    auto flags = flags_at(address);
    return flags && flags->find(" hg") != std::string::npos;
}

bool kernel_offers_huge_pages() {
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    std::getline(mode, text);
    return text.find("[never]") == std::string::npos && !text.empty();
}

TEST(LargeBuffer, ALargeBufferIsAdvisedHugePagesAndASmallOneIsLeftAlone) {
    if (!kernel_offers_huge_pages()) GTEST_SKIP() << "this kernel offers no transparent huge pages";
    std::vector<std::uint8_t> large;
    reserve_large(large, kLargeBufferBytes * 2);
    ASSERT_GE(large.capacity(), kLargeBufferBytes * 2);
    EXPECT_TRUE(large.empty());
    EXPECT_TRUE(huge_pages_advised(large.data() + large.capacity() / 2));

    std::vector<std::uint8_t> small;
    reserve_large(small, 64 * 1024);
    ASSERT_GE(small.capacity(), 64u * 1024);
    EXPECT_FALSE(huge_pages_advised(small.data()));
}

// A day of copying goes through buffers of this size one after another; the
// allocator's habit is to keep a freed block of a size it has seen freed
// before, for the next one, so the second copy's buffers stayed resident.
TEST(LargeBuffer, EveryReleasedLargeBufferIsGivenBackToTheSystem) {
    constexpr std::size_t k4kPixels = std::size_t{3840} * 2160 * 4;
    for (int copy = 0; copy < 3; ++copy) {
        std::vector<std::uint8_t> pixels;
        reserve_large(pixels, k4kPixels);
        pixels.resize(k4kPixels, 0x5a);
        const void* inside = pixels.data() + k4kPixels / 2;
        ASSERT_TRUE(flags_at(inside).has_value());
        std::vector<std::uint8_t>().swap(pixels);
        EXPECT_FALSE(flags_at(inside).has_value()) << "copy " << copy << " left its buffer mapped";
    }
}

TEST(LargeBuffer, GrowingKeepsWhatTheBufferHeld) {
    std::vector<std::uint8_t> buffer{1, 2, 3, 4, 5};
    reserve_large(buffer, kLargeBufferBytes + 1);
    ASSERT_GE(buffer.capacity(), kLargeBufferBytes + 1);
    EXPECT_EQ(buffer, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    const auto* before = buffer.data();
    reserve_large(buffer, 16);  // never shrinks or moves what is already there
    EXPECT_EQ(buffer.data(), before);
}

}  // namespace
