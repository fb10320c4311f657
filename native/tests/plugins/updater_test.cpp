// The updater's own rules: which versions count as newer, which signatures
// are accepted, which manifests are read, and that a failed installation
// never touches the program it was meant to replace.

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "tests/plugins/plugin_call.hpp"
#include "tests/support/silent_listener.hpp"
#include "plugins/updater/install.hpp"
#include "plugins/updater/manifest.hpp"
#include "plugins/updater/minisign.hpp"
#include "plugins/updater/updater.hpp"
#include "plugins/updater/version.hpp"

namespace snipdock::plugins::updater {
namespace {

using testing::call;
using testing::mode_of;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// ---- versions ---------------------------------------------------------------

TEST(UpdaterVersion, ParsesReleaseVersionsAndRefusesEverythingElse) {
    // A valid version is three numbers without leading zeros, then optional pre-release and build
    // labels. A numeric label follows the same rule, so -01 is refused while -0.3.7 is fine. The
    // 20 nines exceed what 64 bits can hold and must be refused, not wrapped round to a small
    // number.
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"0.4.9", true},         {"10.20.30", true},      {"1.0.0-alpha", true},  {"1.0.0-alpha.1", true},
        {"1.0.0-0.3.7", true},   {"1.0.0-x-y-z.--", true}, {"1.0.0+build.5", true}, {"1.0.0-rc.1+sha.abc", true},
        {"", false},             {"1", false},            {"1.2", false},         {"1.2.3.4", false},
        {"v1.2.3", false},       {" 1.2.3", false},       {"1.2.3 ", false},      {"01.2.3", false},
        {"1.02.3", false},       {"1.2.03", false},       {"1.2.3-", false},      {"1.2.3-01", false},
        {"1.2.3-a..b", false},   {"1.2.3+", false},       {"1.2.3-a_b", false},   {"1.2.x", false},
        {"-1.2.3", false},       {"1.2.99999999999999999999", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_version(c.text).has_value(), c.valid) << c.text;
}

TEST(UpdaterVersion, OrdersByPrecedence) {
    struct Case {
        const char *a, *b;
        int order;  // sign of compare(a, b)
    } cases[] = {
        {"0.5.0", "0.4.9", 1},
        {"0.4.9", "0.4.9", 0},
        {"0.4.8", "0.4.9", -1},
        {"1.0.0", "0.99.99", 1},
        {"0.10.0", "0.9.0", 1},  // numbers, not text
        {"0.4.10", "0.4.9", 1},
        {"1.0.0-alpha", "1.0.0", -1},  // a pre-release precedes its release
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},  // numeric label precedes alphanumeric
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-beta.11", "1.0.0-rc.1", -1},
        {"1.0.0+build.1", "1.0.0+build.2", 0},  // build metadata never orders
        {"1.0.0+anything", "1.0.0", 0},
    };
    for (const auto& c : cases) {
        auto a = parse_version(c.a), b = parse_version(c.b);
        // Stops here if either text does not parse, since both are dereferenced on the next line.
        ASSERT_TRUE(a && b) << c.a << " / " << c.b;
        int got = compare_versions(*a, *b);
        // Reduces the result to -1, 0 or 1, so the comparison may return any number of the right
        // sign. For beta.2 against beta.11 that is -1, because 2 is less than 11 although it sorts
        // after it as text.
        EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
        // Equal versions are not newer, and neither are two that differ only in build metadata;
        // otherwise the program would offer itself as an update.
        EXPECT_EQ(is_newer(*a, *b), c.order > 0) << c.a << " vs " << c.b;
        int back = compare_versions(*b, *a);
        // Swapping the two sides must turn the sign round, which catches a rule that was written
        // for one side only.
        EXPECT_EQ((back > 0) - (back < 0), -c.order) << c.b << " vs " << c.a;
    }
}

// ---- signatures -------------------------------------------------------------

std::string b64(const std::vector<std::uint8_t>& bytes) {
    // The length macro counts the terminating NUL that sodium writes as well. Three bytes give 4
    // characters and a size of 5, and the resize below cuts it back to 4.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// Wraps a whole key or signature file in a second layer of Base64, the form that the functions
// ending in _base64 and the manifest's signature field take.
std::string b64(std::string_view text) { return b64(std::vector<std::uint8_t>(text.begin(), text.end())); }

// A signing key made for the test, written out as minisign writes its files.
struct Signer {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};

    Signer() {
        // A return of 1 means that sodium was already initialised, which is normal from the second
        // signer on; only a negative value is a failure.
        EXPECT_GE(sodium_init(), 0);
        randombytes_buf(id.data(), id.size());
        crypto_sign_keypair(pk.data(), sk.data());
    }

    std::string key_file() const {
        // The key line holds 42 bytes before encoding: the two algorithm letters, the 8-byte id
        // and the 32-byte public key. A parser can therefore tell a wrong kind of line by its
        // length and its letters.
        std::vector<std::uint8_t> raw{'E', 'd'};
        raw.insert(raw.end(), id.begin(), id.end());
        raw.insert(raw.end(), pk.begin(), pk.end());
        return "untrusted comment: minisign public key " + key_id_text(id) + "\n" + b64(raw) + "\n";
    }

    std::vector<std::uint8_t> sign_bytes(const std::uint8_t* m, size_t n) const {
        std::vector<std::uint8_t> s(crypto_sign_BYTES);
        // Produces only the 64-byte signature and not a copy of the message, as the file format
        // stores just that.
        crypto_sign_detached(s.data(), nullptr, m, n, sk.data());
        return s;
    }

    // Builds the four lines of a signature file: a free comment, the signature line, the trusted
    // comment, and the global signature that protects it. The comment parameter lets a test choose
    // which release the signature claims to be for.
    std::string signature_file(std::string_view data, bool prehashed = true,
                               std::string comment = "timestamp:1764583200\tfile:snipdock.AppImage") const {
        std::vector<std::uint8_t> sig;
        if (prehashed) {
            // In the prehashed kind the key signs a 64-byte BLAKE2b digest of the data. The legacy
            // kind below signs the data itself.
            std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
            crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const std::uint8_t*>(data.data()),
                               data.size(), nullptr, 0);
            sig = sign_bytes(digest.data(), digest.size());
        } else {
            sig = sign_bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
        }
        // The second letter tells a reader which of the two kinds it has: a capital D for
        // prehashed and a small d for legacy. With the 8-byte id and the 64-byte signature the
        // line comes to 74 bytes.
        std::vector<std::uint8_t> line{'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
        line.insert(line.end(), id.begin(), id.end());
        line.insert(line.end(), sig.begin(), sig.end());
        // The global signature covers the signature bytes followed by the comment text, without
        // the words in front of it. A comment can therefore be neither edited nor moved over from
        // another signature.
        std::vector<std::uint8_t> global_input = sig;
        global_input.insert(global_input.end(), comment.begin(), comment.end());
        auto global = sign_bytes(global_input.data(), global_input.size());
        return "untrusted comment: signature from a test key\n" + b64(line) + "\ntrusted comment: " + comment + "\n" +
               b64(global) + "\n";
    }
};

// The literal is split because a hexadecimal escape takes every hex digit that follows, and E is
// one; written together, the first byte would not be 0x7f.
const std::string kArtifact = "\x7f" "ELF pretend this is an AppImage, version 0.5.0\n";

// Replaces one line, counted from 0: in a signature file 1 is the signature, 2 the trusted comment
// and 3 the global signature. An index past the end throws, so a mistaken test does not pass
// unnoticed. Text after the last line break is dropped.
std::string replace_line(const std::string& file, size_t index, const std::string& line) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = file.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(file.substr(start, nl - start));
    lines.at(index) = line;
    std::string out;
    for (auto& l : lines) out += l + "\n";
    return out;
}

TEST(UpdaterSignature, AcceptsTheKeysOwnSignatureOfBothKinds) {
    Signer signer;
    const PublicKey key = parse_public_key_base64(b64(signer.key_file()));
    for (bool prehashed : {true, false}) {
        Signature s = parse_signature(signer.signature_file(kArtifact, prehashed));
        // The kind is read from the letters in the file and is not passed in by the caller, who
        // then verifies without knowing which it was.
        EXPECT_EQ(s.prehashed, prehashed);
        EXPECT_NO_THROW(verify(kArtifact, s, key)) << "prehashed " << prehashed;
        TempDir dir;
        write_text(dir.path() / "a", kArtifact);
        // The version that reads from disk has to agree with the one in memory for both kinds.
        EXPECT_NO_THROW(verify_file(dir.path() / "a", s, key)) << "prehashed " << prehashed;
    }
}

TEST(UpdaterSignature, RefusesWhatTheKeyDidNotSign) {
    Signer signer, other;
    const PublicKey key = parse_public_key(signer.key_file());
    Signer impostor;  // claims the real key's id, signs with its own secret
    // With the same id the key looks right at first, so only the signature check itself can refuse
    // this one. That is why its expected message differs from that of a plain foreign key.
    impostor.id = signer.id;
    std::string tampered = kArtifact;
    // Flips the lowest bit of the byte at index 7, which turns the first e of "pretend" into a d.
    // The length stays the same, so a size check alone would not notice.
    tampered[7] ^= 0x01;
    const std::string valid = signer.signature_file(kArtifact);
    // The trusted comment is covered by the global signature: swapping it is refused.
    const std::string swapped_comment = replace_line(valid, 2, "trusted comment: timestamp:1\tfile:other.AppImage");
    struct Case {
        const char* what;
        std::string data;
        std::string signature;
        std::string error;
    } cases[] = {
        {"another key", kArtifact, other.signature_file(kArtifact), "signed with another key"},
        {"another key under the right id", kArtifact, impostor.signature_file(kArtifact), "does not match its file"},
        {"a flipped byte", tampered, valid, "does not match its file"},
        {"a flipped byte, legacy signature", tampered, signer.signature_file(kArtifact, false), "does not match its file"},
        {"one byte cut off", kArtifact.substr(0, kArtifact.size() - 1), valid, "does not match its file"},
        {"a swapped trusted comment", kArtifact, swapped_comment, "trusted comment that does not verify"},
    };
    for (const auto& c : cases) {
        // Stands outside the try block on purpose: all of these files are well formed, and the
        // refusal has to come from verifying and not from parsing.
        Signature s = parse_signature(c.signature);
        // Each case goes through memory and through a file, since both ways must refuse the same
        // things for the same reason.
        for (bool from_file : {false, true}) {
            TempDir dir;
            write_text(dir.path() / "a", c.data);
            try {
                if (from_file) verify_file(dir.path() / "a", s, key);
                else verify(c.data, s, key);
                ADD_FAILURE() << c.what << " was accepted";
            } catch (const VerificationError& e) {
                EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.what << ": " << e.what();
            }
        }
    }
}

TEST(UpdaterSignature, RefusesMalformedSignatureAndKeyFiles) {
    Signer signer;
    const std::string valid = signer.signature_file(kArtifact);
    const std::string key = signer.key_file();
    std::vector<std::uint8_t> short_line{'E', 'D', 1, 2, 3};
    // Has the correct length of 74 bytes, so that the algorithm letters are the only reason left
    // to refuse it.
    std::vector<std::uint8_t> other_algorithm(74, 0);
    other_algorithm[0] = 'X';
    other_algorithm[1] = 'D';
    // The flag picks the parser for a case. The text with three lines is made by searching for a
    // line break from just before the final one and keeping everything up to it, which removes the
    // global signature. The last case is a sound signature file that must not pass as a key.
    struct Case {
        const char* what;
        std::string text;
        bool is_key;
    } cases[] = {
        {"empty", "", false},
        {"plain words", "not a signature", false},
        {"three lines", valid.substr(0, valid.rfind('\n', valid.size() - 2) + 1), false},
        {"no untrusted comment", replace_line(valid, 0, "comment: x"), false},
        {"no trusted comment", replace_line(valid, 2, "comment: x"), false},
        {"signature line not Base64", replace_line(valid, 1, "RUQ*not*base64"), false},
        {"signature line too short", replace_line(valid, 1, b64(short_line)), false},
        {"another algorithm", replace_line(valid, 1, b64(other_algorithm)), false},
        {"global signature too short", replace_line(valid, 3, b64(short_line)), false},
        {"key: one line", key.substr(0, key.find('\n') + 1), true},
        {"key: not Base64", replace_line(key, 1, "%%%"), true},
        {"key: too short", replace_line(key, 1, b64(short_line)), true},
        {"key: a signature instead", valid, true},
    };
    for (const auto& c : cases) {
        // The casts to void give both branches of the conditional the same type, which it needs as
        // the two parsers return different ones.
        EXPECT_THROW(c.is_key ? (void)parse_public_key(c.text) : (void)parse_signature(c.text), VerificationError)
            << c.what;
        // The same broken text again, now correctly wrapped in Base64, so the refusal must still
        // come from the content.
        EXPECT_THROW(c.is_key ? (void)parse_public_key_base64(b64(c.text)) : (void)parse_signature_base64(b64(c.text)),
                     VerificationError)
            << c.what << " (Base64)";
    }
    // Here the outer layer itself cannot be decoded. That has to surface as the same exception
    // type, so callers need only one handler.
    EXPECT_THROW(parse_signature_base64("not base64 at all!"), VerificationError);
}

TEST(UpdaterSignature, TheBuiltInReleaseKeyParses) {
    // The default of the build setting: a build with a key that cannot parse
    // would refuse every update.
    const PublicKey key = parse_public_key_base64(
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgN0IxQzA5MUY3OEVGNTA1NQpSV1JWVU85NEh3a2NlOHRORXJpVTArN2ox"
        "STgzT05TQTlxODJ3WFVSWktxdmFWZGo0WGxoWUViUQo=");
    // The 8 bytes of the id are shown as 16 hexadecimal digits. Comparing them proves that the
    // right key is built in and not merely one that parses.
    EXPECT_EQ(key_id_text(key.id), "7B1C091F78EF5055");
}

// ---- manifests --------------------------------------------------------------

std::string manifest_text(const std::string& signature_base64, framework::Json patch = framework::Json::object()) {
    // A complete and valid manifest, from which each test departs by a patch. The artifact's file
    // name and version here are what the signed comment is compared with further down.
    framework::Json m{{"version", "0.5.0"},
                      {"notes", "Faster capture"},
                      {"pub_date", "2026-12-01T10:00:00Z"},
                      {"platforms",
                       {{"linux-x86_64",
                         {{"url", "https://127.0.0.1:9445/artifacts/snipdock-0.5.0-linux-x86_64.AppImage"},
                          {"signature", signature_base64}}}}}};
    // A merge patch removes a key whose new value is null and merges nested objects. Setting url
    // to null below linux-x86_64 therefore drops only the URL and leaves the signature in place,
    // so each case has a single thing wrong.
    m.merge_patch(patch);
    return m.dump();
}

TEST(UpdaterManifest, ReadsTheReleaseOfThisPlatform) {
    Signer signer;
    const std::string sig = signer.signature_file(kArtifact);
    // The manifest's signature field holds the whole signature file in Base64, hence the second
    // encoding.
    Release r = parse_manifest(manifest_text(b64(sig)), "linux-x86_64");
    EXPECT_EQ(r.version.text, "0.5.0");
    EXPECT_EQ(r.notes, "Faster capture");
    EXPECT_EQ(r.pub_date, "2026-12-01T10:00:00Z");
    EXPECT_EQ(r.artifact_url, "https://127.0.0.1:9445/artifacts/snipdock-0.5.0-linux-x86_64.AppImage");
    // Shows that the signature survived the way through the manifest in a usable form, not only
    // that the field was read.
    EXPECT_NO_THROW(verify(kArtifact, r.signature, parse_public_key(signer.key_file())));
}

// Whoever serves the manifest chooses its labels; only the signed comment
// says which release the artifact is. An older image, validly signed, must
// not pass for a newer one.
TEST(UpdaterManifest, TheSignatureMustNameTheOfferedVersionAndFile) {
    Signer signer;
    const PublicKey key = parse_public_key(signer.key_file());
    const std::string file = "snipdock-0.5.0-linux-x86_64.AppImage";
    struct Case {
        const char* what;
        std::string comment;
        // Without a value the release is expected to pass; otherwise this is the complete message.
        std::optional<std::string> error;
    } cases[] = {
        {"the offered release", "version:0.5.0\tfile:" + file, std::nullopt},
        {"more fields, in any order", "timestamp:1764583200\tfile:" + file + "\tversion:0.5.0\thashed", std::nullopt},
        {"an older image under the newer label", "version:0.3.0\tfile:snipdock-0.3.0-linux-x86_64.AppImage",
         "The update is signed as version 0.3.0, not the offered 0.5.0: it is not installed"},
        {"another file of the same version", "version:0.5.0\tfile:snipdock-0.5.0-linux-aarch64.AppImage",
         "The update's signature is for the file snipdock-0.5.0-linux-aarch64.AppImage, not " + file +
             ": it is not installed"},
        {"a comment that names neither", "timestamp:1764583200\tfile:snipdock.AppImage",
         "The update's signature does not name the version and the file it was made for: it is not installed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Release r = parse_manifest(manifest_text(b64(signer.signature_file(kArtifact, true, c.comment))));
        // Holds for every case, the older image included: all the comments are truly signed. What
        // separates the cases is only whether the comment names the offered release.
        EXPECT_NO_THROW(verify_trusted_comment(r.signature, key));
        try {
            // Compares the version and file fields of the comment with the manifest's version and
            // with the last part of its URL. The fields may come in any order and among others,
            // but both must be there.
            check_signed_release(r);
            // Reached when nothing was thrown, so it fails for every case that expected a message.
            EXPECT_EQ(c.error, std::nullopt) << "accepted";
        } catch (const VerificationError& e) {
            // The whole text is compared, as it must name both the signed and the offered value
            // correctly.
            EXPECT_EQ(std::optional<std::string>(e.what()), c.error);
        }
    }
    // Rewriting the comment to name the offered release breaks its signature.
    Release older = parse_manifest(manifest_text(
        b64(signer.signature_file(kArtifact, true, "version:0.3.0\tfile:snipdock-0.3.0-linux-x86_64.AppImage"))));
    older.signature.trusted_comment = "version:0.5.0\tfile:" + file;
    // This check looks at the names alone, so the rewritten comment satisfies it. Only the
    // signature check after it notices the change, which is why an installation needs both.
    EXPECT_NO_THROW(check_signed_release(older));
    EXPECT_THROW(verify_trusted_comment(older.signature, key), VerificationError);
}

TEST(UpdaterManifest, RefusesBrokenManifestsWithTheReason) {
    Signer signer;
    const std::string sig = b64(signer.signature_file(kArtifact));
    using framework::Json;
    // Most cases remove or alter one field of a valid manifest, so the message can be tied to that
    // field. Where the release for this platform is missing, another platform is listed, to show
    // that it is not taken instead.
    struct Case {
        const char* what;
        std::string text;
        std::string error;
    } cases[] = {
        {"not JSON", "{\"version\": \"9.9.9\", \"platforms\": ", "not valid JSON"},
        {"an array", "[]", "not a JSON object"},
        {"no version", manifest_text(sig, {{"version", nullptr}}), "no \"version\""},
        {"no notes", manifest_text(sig, {{"notes", nullptr}}), "no \"notes\""},
        {"no date", manifest_text(sig, {{"pub_date", nullptr}}), "no \"pub_date\""},
        {"no platforms", manifest_text(sig, {{"platforms", nullptr}}), "no \"platforms\""},
        {"version a number", manifest_text(sig, {{"version", 5}}), "\"version\" is not text"},
        {"malformed version", manifest_text(sig, {{"version", "v0.5"}}), "\"v0.5\" is not a release version"},
        {"other platforms only", manifest_text(sig, {{"platforms", {{"linux-x86_64", nullptr}, {"darwin-aarch64", {{"url", "https://x"}}}}}}),
         "no release for linux-x86_64"},
        {"no url", manifest_text(sig, {{"platforms", {{"linux-x86_64", {{"url", nullptr}}}}}}), "no \"url\" for linux-x86_64"},
        {"plain http", manifest_text(sig, {{"platforms", {{"linux-x86_64", {{"url", "http://127.0.0.1/a"}}}}}}), "not an https URL"},
        {"no signature", manifest_text(sig, {{"platforms", {{"linux-x86_64", {{"signature", nullptr}}}}}}),
         "no \"signature\" for linux-x86_64"},
        {"bad signature", manifest_text("not a signature"), "not a valid minisign signature"},
    };
    for (const auto& c : cases) {
        try {
            // The result is dropped; only the exception matters.
            parse_manifest(c.text, "linux-x86_64");
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const ManifestError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

// ---- installation -----------------------------------------------------------

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted to make them
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// The inode number identifies the file itself. If it has changed, the file was replaced, even when
// the text and the mode are the same as before.
ino_t inode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_ino;
}

const std::string kOldProgram = "old program, version 0.4.9";

TEST(UpdaterInstall, ReplacesTheProgramWithTheCheckedFileKeepingItsPermissions) {
    TempDir dir;
    const auto target = dir.path() / "SnipDock.AppImage";
    write_text(target, kOldProgram);
    // An unusual mode on purpose: it differs from the usual 0755 and from the 0600 that mkstemp
    // gives, so it can only be right if it was copied from the old program.
    ASSERT_EQ(::chmod(target.c_str(), 0751), 0);
    std::string verified;
    // The first step delivers the data, the second checks the staged file, and the empty third
    // leaves the writing to the default. The data comes in two pieces, 10 bytes and the rest, so
    // they must be joined in order.
    install_over(target, {[](const auto& sink) {
                              sink(kArtifact.data(), 10);
                              sink(kArtifact.data() + 10, kArtifact.size() - 10);
                          },
                          [&](const std::filesystem::path& staged) {
                              // The same directory means the same file system, which a rename
                              // needs to swap the file in one step.
                              EXPECT_EQ(staged.parent_path(), dir.path()) << "staged beside the target";
                              verified = read_text(staged);
                          },
                          {}});
    // The check must see the complete file. If it ran before the last piece was written, only part
    // of the artifact would be read here.
    EXPECT_EQ(verified, kArtifact);
    EXPECT_EQ(read_text(target), kArtifact);
    EXPECT_EQ(mode_of(target), 0751u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"SnipDock.AppImage"});
}

TEST(UpdaterInstall, EveryFailureLeavesTheOldProgramUntouched) {
    // Makes a write function for a disk with the given room. With room 8 the first call writes 8
    // bytes and reports 8, a short write that the installer has to continue; the next call fails
    // with ENOSPC. With room 0 the first call already fails. The count of used bytes lives in the
    // lambda, which is why it is mutable.
    auto full_after = [](size_t room) {
        return [room, used = size_t{0}](int fd, const void* data, size_t size) mutable -> ssize_t {
            if (used >= room) {
                errno = ENOSPC;
                return -1;
            }
            size_t n = std::min(size, room - used);
            used += n;
            return ::write(fd, data, n);
        };
    };
    auto whole = [](const auto& sink) { sink(kArtifact.data(), kArtifact.size()); };
    // Accepts everything, so that in the cases using it only the download or the disk can fail.
    auto accept = [](const std::filesystem::path&) {};
    // A failure is placed in each step in turn: while data arrives, while it is checked and while
    // it is written.
    struct Case {
        const char* what;
        InstallSteps steps;
        std::string error;
    } cases[] = {
        {"download cut short",
         {[](const auto& sink) {
              sink(kArtifact.data(), 5);
              throw TransferError("The update download was cut short after 5 bytes");
          },
          accept, {}},
         "cut short"},
        {"signature refused", {whole, [](const std::filesystem::path&) { throw VerificationError("does not match its file"); }, {}},
         "does not match its file"},
        {"disk full mid-way", {whole, accept, full_after(8)}, "not enough free disk space"},
        {"disk full at once", {whole, accept, full_after(0)}, "not enough free disk space"},
    };
    for (auto& c : cases) {
        TempDir dir;
        const auto target = dir.path() / "SnipDock.AppImage";
        write_text(target, kOldProgram);
        ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
        // Taken before the attempt, so that the comparison below also detects an old program that
        // was moved away and then written back.
        const ino_t before = inode_of(target);
        try {
            install_over(target, c.steps);
            ADD_FAILURE() << c.what << " installed";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.what << ": " << e.what();
        }
        EXPECT_EQ(read_text(target), kOldProgram) << c.what;
        EXPECT_EQ(mode_of(target), 0755u) << c.what;
        EXPECT_EQ(inode_of(target), before) << c.what;
        // The staged file must be removed on failure as well, or each failed attempt would leave
        // part of an image beside the program.
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"SnipDock.AppImage"}) << c.what << ": leftovers";
    }
}

TEST(UpdaterInstall, ClearsOnlyTheTemporaryFilesEarlierAttemptsLeftBehind) {
    TempDir dir;
    const auto target = dir.path() / "SnipDock.AppImage";
    write_text(target, kOldProgram);
    // As mkstemp names them, left by downloads that were killed.
    write_text(dir.path() / ".SnipDock.AppImage.update-a1B2c3", "half an image");
    // Both leftovers consist of a dot, the target's name, .update- and the six characters that
    // mkstemp fills in.
    write_text(dir.path() / ".SnipDock.AppImage.update-ZZZZZZ", "another half");
    // Not ours, or not a file: kept.
    const std::vector<std::string> kept = {".Other.AppImage.update-a1B2c3", ".SnipDock.AppImage.update-short",
                                           ".SnipDock.AppImage.update-dir123", "SnipDock.AppImage.update-a1B2c3"};
    // Each of the four misses one condition: the first belongs to another program, the second has
    // five characters at the end instead of six, the third fits by name but is a directory, and
    // the last lacks the leading dot.
    write_text(dir.path() / kept[0], "x");
    write_text(dir.path() / kept[1], "x");
    std::filesystem::create_directory(dir.path() / kept[2]);
    write_text(dir.path() / kept[3], "x");
    install_over(target, {[](const auto& sink) { sink(kArtifact.data(), kArtifact.size()); },
                          [](const std::filesystem::path&) {}, {}});
    EXPECT_EQ(read_text(target), kArtifact);
    // Only the kept entries and the program itself may remain, which also shows that this
    // installation cleared away its own staged file.
    std::vector<std::string> expected = kept;
    expected.push_back("SnipDock.AppImage");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);
}

// ---- transfers ----------------------------------------------------------------

// A quit must not wait for a host that keeps the transfer hanging: setting the
// abort flag ends it, whatever stage it is in.
TEST(UpdaterTransfer, TheAbortFlagEndsATransferAHostKeepsWaiting) {
    using namespace std::chrono_literals;
    TransferLimits limits;
    // If the abort were ignored, the transfer would run into this limit and end with another
    // message, which the comparison below would reject.
    limits.connect_timeout = 8s;  // far longer than an abort may take
    struct Case {
        const char* what;
        // Gives both kinds of transfer one signature, so the same steps run for the manifest and
        // for the download.
        std::function<void(const std::string& url, const AbortFlag& abort)> transfer;
    } cases[] = {
        {"the manifest", [&](const std::string& url, const AbortFlag& abort) { fetch_text(url, {}, limits, &abort); }},
        {"a download",
         [&](const std::string& url, const AbortFlag& abort) {
             download(url, {}, [](const char*, std::size_t) {}, limits, &abort);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new listener for each case, so that a connection left from the case before cannot be
        // mistaken for this one.
        snipdock::testing::SilentListener host;
        const std::string url = "https://127.0.0.1:" + std::to_string(host.port()) + "/releases/latest.json";
        AbortFlag abort{false};
        // The transfer blocks this thread, so the flag has to be set from another. It waits for
        // the connection first, so that the abort strikes a transfer already under way and not one
        // that has yet to start.
        std::thread quitter([&] {
            EXPECT_TRUE(host.wait_for_client(5s));
            // Also reached when no client came within five seconds, so the transfer is ended and
            // the test does not hang on it.
            abort = true;
        });
        try {
            c.transfer(url, abort);
            ADD_FAILURE() << "the transfer succeeded";
        } catch (const TransferError& e) {
            // The exact text tells an abort from a timeout or a refused connection, which are
            // reported with the same exception type.
            EXPECT_STREQ(e.what(), kTransferAborted);
        }
        // Joined before the thread object goes out of scope, since destroying a thread that can
        // still be joined ends the program. After this the flag is certain to be set for the
        // second attempt.
        quitter.join();
        // Set before the transfer starts: nothing is attempted.
        EXPECT_THROW(c.transfer(url, abort), TransferError);
        // The first connection was already taken by the thread, so a client seen now would come
        // from the second attempt.
        EXPECT_FALSE(host.wait_for_client(0ms));
    }
}

TEST(UpdaterInstall, RefusesATargetThatIsNotAFile) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "folder");
    bool fetched = false;
    // The first step only records that it ran, which shows whether the target was examined before
    // any data was asked for.
    InstallSteps steps{[&](const auto&) { fetched = true; }, [](const std::filesystem::path&) {}, {}};
    EXPECT_THROW(install_over(dir.path() / "missing", steps), InstallError);
    EXPECT_THROW(install_over(dir.path() / "folder", steps), InstallError);
    EXPECT_FALSE(fetched) << "nothing is downloaded for a target that cannot be replaced";
    // The missing target must not have been created, and no staged file may lie beside the folder.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"folder"});
}

// ---- the facility's commands --------------------------------------------------

TEST(UpdaterPlugin, OutsideAnAppImageBothCommandsPointToThePackageManager) {
    Options options;
    options.endpoint = "https://127.0.0.1:1/releases/latest.json";
    options.current_version = "0.4.9";
    // No path stands for a program that does not run from an AppImage, so there is no single file
    // that the updater could replace.
    options.image_path = [] { return std::optional<std::filesystem::path>(); };
    auto plugin = make_plugin(options);
    auto checked = call(*plugin, "check", framework::Json::object());
    // The endpoint could not be reached anyway, so getting this message and not a connection error
    // shows that the image is looked for before the network is used.
    EXPECT_EQ(checked.error(), kPackageManaged);
    // Refused for the same reason and not because no check has offered this version, so the image
    // test comes first here too.
    auto installed = call(*plugin, "download_and_install", {{"version", "0.5.0"}});
    EXPECT_EQ(installed.error(), kPackageManaged);
}

TEST(UpdaterPlugin, AnUnreachableHostAndAnUnofferedVersionAreErrors) {
    TempDir dir;
    const auto image = dir.path() / "SnipDock.AppImage";
    write_text(image, kOldProgram);
    Options options;
    // Nothing listens on port 1 of the loopback: the connection is refused at once.
    options.endpoint = "https://127.0.0.1:1/releases/latest.json";
    options.current_version = "0.4.9";
    // Captured by value, so the function keeps its own copy of the path for as long as the plugin
    // holds it.
    options.image_path = [image] { return std::optional<std::filesystem::path>(image); };
    // One plugin serves both commands, because what a check has offered is remembered for the
    // session and the installation depends on it.
    auto plugin = make_plugin(options);
    auto checked = call(*plugin, "check", framework::Json::object());
    // The reply is read as soon as the call returns, so the test relies on the command answering
    // before its handler is done. Only the start is compared, as the rest depends on the system's
    // error.
    EXPECT_TRUE(checked.error().starts_with("Cannot reach the update host")) << checked.error();
    auto installed = call(*plugin, "download_and_install", {{"version", "0.5.0"}});
    // The failed check offered nothing, so a version named by the caller is refused. A page cannot
    // have a version installed that no check has found.
    EXPECT_EQ(installed.error(), "No check in this session offered the update to version 0.5.0");
    EXPECT_EQ(read_text(image), kOldProgram);
    // Tells an unknown command from one that failed: the handler reports it as not found and
    // throws nothing.
    EXPECT_FALSE(call(*plugin, "no_such_command", framework::Json::object()).found);
}

}  // namespace
}  // namespace snipdock::plugins::updater
