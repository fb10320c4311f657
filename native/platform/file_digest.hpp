#pragma once
// SHA-256 of a file taken in pieces, as they arrive. A held image is known
// again by its file's digest once neither the file nor its pixels are kept.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace snipdock::platform {

using FileDigest = std::array<std::uint8_t, 32>;

class FileDigester {
public:
    FileDigester();
    ~FileDigester();
    FileDigester(const FileDigester&) = delete;
    FileDigester& operator=(const FileDigester&) = delete;

    void add(const std::uint8_t* data, std::size_t size);
    // The digest of everything added; the digester is spent after it.
    FileDigest finish();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace snipdock::platform
