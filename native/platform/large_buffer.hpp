#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace snipdock::platform {

// Fresh memory costs a page fault per 4 KiB page at its first touch. On
// virtual machines that fault can cost more than the work done in the page:
// gathering a 4K screenshot's file was mostly faults, not copying. Buffers
// that large are offered transparent huge pages, a fault per
// 2 MiB, where the kernel allows them for memory that asks (its default).
inline constexpr std::size_t kLargeBufferBytes = std::size_t{8} << 20;

// Advises [data, data + size) to be backed by huge pages once touched; below
// kLargeBufferBytes, or where the kernel refuses, nothing changes.
void prefer_huge_pages(void* data, std::size_t size);

// Room for `bytes` in `buffer`, untouched, with huge pages preferred for it.
void reserve_large(std::vector<std::uint8_t>& buffer, std::size_t bytes);

}  // namespace snipdock::platform
