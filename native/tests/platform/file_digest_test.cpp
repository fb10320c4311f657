// A file's digest is its SHA-256 however its pieces arrived.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/file_digest.hpp"

namespace snipdock::platform {
namespace {

// The buffer holds two digits and the terminating nul. The zero padding matters: without it the
// byte 0x0a would print as "a" and shift the rest of the text.
std::string hex(const FileDigest& digest) {
    std::string out;
    for (auto b : digest) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// The published SHA-256 test vectors, each fed whole and in pieces of several sizes.
TEST(FileDigest, IsTheSha256OfTheBytesWhateverTheirPieces) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* sha256;
    } cases[] = {
        {"nothing", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
        // Zero stands for a single call with the whole input. 63 is one less than SHA-256's
        // 64-byte block, so those pieces keep straddling block boundaries. For the empty input,
        // the other sizes call finish() without an add() before it.
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{65536}}) {
            FileDigester digester;
            if (piece == 0) {
                digester.add(data, c.bytes.size());
            } else {
                // The last piece is cut to what remains: a million bytes in pieces of 65536 make
                // fifteen full ones and a last one of 16960.
                for (std::size_t at = 0; at < c.bytes.size(); at += piece)
                    digester.add(data + at, std::min(piece, c.bytes.size() - at));
            }
            EXPECT_EQ(hex(digester.finish()), c.sha256) << c.name << " in pieces of " << piece;
        }
    }
}

}  // namespace
}  // namespace snipdock::platform
