// The update manifest and the signature and key files it carries come from the
// network: whatever does not describe a release we can check fails with the
// updater's own errors, an accepted artifact URL is always https, and no
// signature a fuzzer can write verifies against a key whose secret nobody has.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <sodium.h>

#include "plugins/updater/manifest.hpp"
#include "plugins/updater/minisign.hpp"
#include "plugins/updater/version.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {
using namespace snipdock::plugins::updater;
using snipdock::fuzz::expect;
using snipdock::fuzz::starts_with;

// A key made for this run whose secret half is dropped at once.
const PublicKey& unowned_key() {
    static const PublicKey key = [] {
        if (sodium_init() < 0) snipdock::fuzz::fail("libsodium did not start");
        PublicKey k;
        std::uint8_t secret[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(k.key.data(), secret);
        sodium_memzero(secret, sizeof secret);
        return k;
    }();
    return key;
}

void check_signature(const Signature& signature, std::string_view data) {
    PublicKey key = unowned_key();
    key.id = signature.key_id;
    try {
        verify(data, signature, key);
    } catch (const VerificationError& e) {
        expect(!std::string(e.what()).empty(), "a refused signature has no reason");
        return;
    }
    snipdock::fuzz::fail("a fuzzed signature verified");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    try {
        Release release = parse_manifest(text, "linux-x86_64");
        expect(starts_with(release.artifact_url, "https://"), "a manifest offered a non-https artifact", release.artifact_url);
        auto again = parse_version(release.version.text);
        expect(again.has_value() && compare_versions(*again, release.version) == 0,
               "an accepted version does not read back as itself", release.version.text);
        check_signature(release.signature, "artifact bytes");
    } catch (const ManifestError& e) {
        expect(!std::string(e.what()).empty(), "a refused manifest has no reason");
    }

    try {
        check_signature(parse_signature(text), text);
    } catch (const VerificationError& e) {
        expect(!std::string(e.what()).empty(), "a refused signature file has no reason");
    }

    try {
        (void)parse_public_key(text);
    } catch (const VerificationError& e) {
        expect(!std::string(e.what()).empty(), "a refused key file has no reason");
    }

    if (auto version = parse_version(text)) {
        expect(compare_versions(*version, *version) == 0, "a version is not equal to itself", text);
        expect(!starts_with(text, "v") && !text.empty(), "a malformed version was accepted", text);
    }
    return 0;
}
