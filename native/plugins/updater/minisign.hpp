#pragma once
// Ed25519 signatures in minisign's text formats, checked with libsodium.
//
// A public-key file: an "untrusted comment:" line, then Base64 of "Ed", the
// 8-byte key id and the 32-byte public key. A signature file: an "untrusted
// comment:" line; Base64 of "ED" (the BLAKE2b-512 digest of the file was
// signed) or "Ed" (the bytes themselves), the signer's key id and the 64-byte
// signature; a "trusted comment:" line; Base64 of the global signature over
// the signature followed by the trusted comment's text. Both signatures must
// verify, so the trusted comment cannot be swapped either.
//
// Every failure throws VerificationError with a sentence a user can read.

#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace snipdock::plugins::updater {

class VerificationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PublicKey {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = true;  // "ED"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// `text` is the key file itself; the _base64 forms take Base64 of the whole
// file, as the build setting and the update manifest carry them.
PublicKey parse_public_key(std::string_view text);
PublicKey parse_public_key_base64(std::string_view base64);
Signature parse_signature(std::string_view text);
Signature parse_signature_base64(std::string_view base64);

// The key id as minisign prints it (the stored little-endian number in hex).
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

// Throws VerificationError unless `signature` is `key`'s over `data` / the file.
void verify(std::string_view data, const Signature& signature, const PublicKey& key);
void verify_file(const std::filesystem::path& file, const Signature& signature, const PublicKey& key);
// Only the key id and the global signature: the trusted comment is `key`'s,
// whatever file the signature is over. Throws VerificationError.
void verify_trusted_comment(const Signature& signature, const PublicKey& key);

}  // namespace snipdock::plugins::updater
