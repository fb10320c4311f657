/*
 * Reads minisign public keys and signatures from their text form and checks data against them with
 * libsodium. The parsers test every length before filling fixed-size arrays, so the checks can
 * rely on the sizes. Each public check starts libsodium, compares the key ids and then verifies.
 * Data in memory and data in a file both end in check_signature, while verify_trusted_comment
 * needs no data at all. Refusals are thrown as VerificationError.
 */
#include "plugins/updater/minisign.hpp"

#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

namespace snipdock::plugins::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// Bigger than any signature line or key line: keeps a hostile manifest from
// costing more than a glance.
constexpr size_t kMaxFileText = 4096;

// sodium_init may be called repeatedly: it returns 1 when the library is already set up, and only
// a negative result is a failure.
void ensure_sodium() {
    if (sodium_init() < 0) throw VerificationError("The signature library could not start");
}

// The lines are views into `text`, which must outlive them. A final newline adds no empty line, so
// "a\nb\n" and "a\nb" both give two; a carriage return before the newline is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::vector<std::uint8_t> decode_base64(std::string_view text, const char* what, const std::string& prefix) {
    // Decoded Base64 is shorter than its text, so the text's length is always room enough.
    std::vector<std::uint8_t> out(text.size());
    size_t len = 0;
    const char* end = nullptr;
    // With an end pointer given, the decoder stops at the first foreign character and can still
    // report success. Only an end equal to the end of the text shows that all of it was decoded.
    if (text.empty() || sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        throw VerificationError(prefix + what + " is not Base64");
    out.resize(len);
    return out;
}

std::string decode_whole_file(std::string_view base64, const std::string& prefix) {
    // A coarse limit ahead of the decoding: 8192 characters give at most 6144 bytes. The parser
    // that gets the result then applies the exact limit of 4096.
    if (base64.size() > kMaxFileText * 2) throw VerificationError(prefix + "it is too long");
    auto bytes = decode_base64(base64, "the text", prefix);
    return std::string(bytes.begin(), bytes.end());
}

const std::string kKeyProblem = "The update key is not a valid minisign public key: ";
const std::string kSignatureProblem = "The update's signature is not a valid minisign signature: ";

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
    std::string out;
    char hex[3];
    // The id is stored with its lowest byte first and shown highest first: the bytes 01 to 08
    // print as 0807060504030201. The test comes before the decrement takes effect, so the unsigned
    // index ends after 0.
    for (size_t i = id.size(); i-- > 0;) {
        std::snprintf(hex, sizeof hex, "%02X", id[i]);
        out += hex;
    }
    return out;
}

PublicKey parse_public_key(std::string_view text) {
    if (text.size() > kMaxFileText) throw VerificationError(kKeyProblem + "it is too long");
    auto lines = lines_of(text);
    // The count is tested first, because lines[0] exists only if it holds.
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
        throw VerificationError(kKeyProblem + "it must be a comment line and a key line");
    auto raw = decode_base64(lines[1], "the key line", kKeyProblem);
    // 42 bytes: two algorithm letters, eight of key id and 32 of key. The copies below depend on
    // this length.
    if (raw.size() != 2 + 8 + 32 || raw[0] != 'E' || raw[1] != 'd')
        throw VerificationError(kKeyProblem + "the key line does not hold an Ed25519 key");
    PublicKey key;
    std::copy(raw.begin() + 2, raw.begin() + 10, key.id.begin());
    std::copy(raw.begin() + 10, raw.end(), key.key.begin());
    return key;
}

PublicKey parse_public_key_base64(std::string_view base64) {
    return parse_public_key(decode_whole_file(base64, kKeyProblem));
}

Signature parse_signature(std::string_view text) {
    if (text.size() > kMaxFileText) throw VerificationError(kSignatureProblem + "it is too long");
    auto lines = lines_of(text);
    // The order is fixed: untrusted comment, signature, trusted comment, global signature.
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        throw VerificationError(kSignatureProblem + "it must be four lines with an untrusted and a trusted comment");
    auto raw = decode_base64(lines[1], "the signature line", kSignatureProblem);
    // 74 bytes: two algorithm letters, eight of key id and 64 of signature. "ED" means that a hash
    // of the data was signed, "Ed" the data itself.
    if (raw.size() != 2 + 8 + 64 || raw[0] != 'E' || (raw[1] != 'D' && raw[1] != 'd'))
        throw VerificationError(kSignatureProblem + "the signature line does not hold an Ed25519 signature");
    auto global = decode_base64(lines[3], "the global signature", kSignatureProblem);
    if (global.size() != 64) throw VerificationError(kSignatureProblem + "the global signature has the wrong length");
    Signature s;
    s.prehashed = raw[1] == 'D';
    std::copy(raw.begin() + 2, raw.begin() + 10, s.key_id.begin());
    std::copy(raw.begin() + 10, raw.end(), s.signature.begin());
    // The global signature covers the comment without its "trusted comment: " label, so exactly
    // the rest of the line is kept. Trimming it further would make genuine comments fail.
    s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::copy(global.begin(), global.end(), s.global_signature.begin());
    return s;
}

Signature parse_signature_base64(std::string_view base64) {
    return parse_signature(decode_whole_file(base64, kSignatureProblem));
}

namespace {

// The id is only a label that tells a wrong key from a damaged file in the message. It proves
// nothing by itself, so a signature check has to follow.
void check_key_id(const Signature& signature, const PublicKey& key) {
    if (signature.key_id != key.id)
        throw VerificationError("The update was signed with another key (" + key_id_text(signature.key_id) +
                                ") than SnipDock's update key (" + key_id_text(key.id) + ")");
}

void check_global_signature(const Signature& signature, const PublicKey& key) {
    // The signed bytes are the 64 of the file's signature followed by the comment. That ties the
    // two together: a comment taken from another signature does not verify.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0)
        throw VerificationError("The update's signature has a trusted comment that does not verify");
}

// `message` must be what the signer signed: the digest for a prehashed signature, the raw bytes
// otherwise. The callers choose, and the comment is checked only after the data matches.
void check_signature(const std::uint8_t* message, size_t size, const Signature& signature, const PublicKey& key) {
    if (crypto_sign_verify_detached(signature.signature.data(), message, size, key.key.data()) != 0)
        throw VerificationError("The update's signature does not match its file: the file was altered or damaged");
    check_global_signature(signature, key);
}

}  // namespace

// Can run before the update is downloaded, so that its comment can be relied on early. It says
// nothing about the file's content.
void verify_trusted_comment(const Signature& signature, const PublicKey& key) {
    ensure_sodium();
    check_key_id(signature, key);
    check_global_signature(signature, key);
}

void verify(std::string_view data, const Signature& signature, const PublicKey& key) {
    ensure_sodium();
    check_key_id(signature, key);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    if (!signature.prehashed) return check_signature(bytes, data.size(), signature, key);
    // An unkeyed 64-byte BLAKE2b digest. Length and missing key are part of the signature format;
    // changing either would make every prehashed signature fail.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), bytes, data.size(), nullptr, 0);
    check_signature(digest.data(), digest.size(), signature, key);
}

void verify_file(const std::filesystem::path& file, const Signature& signature, const PublicKey& key) {
    ensure_sodium();
    // Comes before the file is opened, so a signature by another key is refused without reading a
    // large download.
    check_key_id(signature, key);
    std::ifstream in(file, std::ios::binary);
    if (!in) throw VerificationError("Cannot read the downloaded update " + file.string());
    if (!signature.prehashed) {
        // Only old signers sign the bytes themselves; such a file is read whole.
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) throw VerificationError("Cannot read the downloaded update " + file.string());
        return check_signature(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), signature, key);
    }
    crypto_generichash_state state;
    // The same parameters as in verify, so a file and the same bytes in memory give the same
    // digest.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> chunk(1 << 16);
    // The last read usually comes up short and sets the fail state, yet its bytes count, so gcount
    // decides what is hashed. A file of 100000 bytes arrives as 65536 and then 34464.
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (in.gcount() > 0)
            crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(chunk.data()),
                                      static_cast<unsigned long long>(in.gcount()));
    }
    // The loop ends at the end of the file and on a read error alike. Without this test a read
    // error would be reported as an altered file.
    if (in.bad()) throw VerificationError("Cannot read the downloaded update " + file.string());
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    check_signature(digest.data(), digest.size(), signature, key);
}

}  // namespace snipdock::plugins::updater
