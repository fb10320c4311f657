#include "platform/large_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

namespace snipdock::platform {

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
