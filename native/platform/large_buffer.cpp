#include "platform/large_buffer.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace snipdock::platform {

namespace {

// The allocator maps a large block on its own and gives it back when it is
// freed, but once it has seen such a block freed it raises that bar to the
// block's size (up to 32 MiB) and keeps up to twice as much free at the top
// of each heap: from the second image copy on, its buffers (a 4K photo's 33 MB
// of pixels is under 32 MiB) stayed resident after the copy was delivered. After
// 200 texts and 10 4K photos the process's own memory stood at 147 MB against
// 10 MB at start-up: 64 MB of it freed buffers, the rest the image still held. A fixed bar keeps
// every block of this size mapped on its own, given back the moment it is freed.
[[maybe_unused]] const bool large_blocks_mapped_alone = mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBufferBytes)) == 1;

}  // namespace

void prefer_huge_pages(void* data, std::size_t size) {
    if (!data || size < kLargeBufferBytes) return;
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // Only whole pages inside the buffer: its neighbours on the heap are not ours to advise.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
    if (end <= begin) return;
    // A refusal (no huge pages in this kernel) leaves ordinary pages, which work the same.
    (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void reserve_large(std::vector<std::uint8_t>& buffer, std::size_t bytes) {
    const bool fresh = bytes > buffer.capacity();
    buffer.reserve(bytes);
    if (fresh) prefer_huge_pages(buffer.data(), buffer.capacity());
}

}  // namespace snipdock::platform
