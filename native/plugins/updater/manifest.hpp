#pragma once
// The release manifest the update host serves (docs/architecture.md, "The
// update manifest"): version, notes, pub_date and per platform the artifact's
// URL and Base64 signature file.

#include <stdexcept>
#include <string>
#include <string_view>

#include "plugins/updater/minisign.hpp"
#include "plugins/updater/version.hpp"

namespace snipdock::plugins::updater {

class ManifestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The platform key of this build ("linux-x86_64" on the only platform shipped).
std::string_view platform_key();

struct Release {
    Version version;
    std::string notes;
    std::string pub_date;
    std::string artifact_url;
    Signature signature;
};

// The release for `platform`. Throws ManifestError when the text is not JSON,
// lacks a member, holds a member of the wrong type, a version that is not a
// release version, an artifact URL that is not https, or a signature file that
// does not parse.
Release parse_manifest(std::string_view text, std::string_view platform = platform_key());

// The last path segment of the artifact URL, as the signature names it.
std::string artifact_file_name(const Release& release);
// The manifest's version and file are only labels: what binds the artifact to
// them is its signature's trusted comment, whose tab-separated fields name
// both ("version:0.5.0", "file:<artifact file name>"). Throws
// VerificationError unless they are `release`'s. The comment must have been
// verified against the key first (verify_trusted_comment).
void check_signed_release(const Release& release);

}  // namespace snipdock::plugins::updater
