/*
 * Turns the update manifest's JSON into a Release and holds that release against its signature.
 * parse_manifest checks members as it reads them and stops with ManifestError at the first that is
 * missing or unfit. The signature is only parsed there, not verified: verify_trusted_comment has
 * to succeed before check_signed_release, which takes the comment's text at its word when it
 * compares version and file name.
 */
#include "plugins/updater/manifest.hpp"

#include <algorithm>
#include <map>

#include "framework/json.hpp"

namespace snipdock::plugins::updater {

using framework::Json;

std::string_view platform_key() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-unknown";
#endif
}

namespace {

// The result refers into `object`, which must outlive it. `where` ends the message and is either
// empty or like " for linux-x86_64".
const Json& member(const Json& object, std::string_view key, const std::string& where) {
    auto it = object.find(key);
    if (it == object.end()) throw ManifestError("The update manifest has no \"" + std::string(key) + "\"" + where);
    return *it;
}

std::string text(const Json& object, std::string_view key, const std::string& where = "") {
    const Json& value = member(object, key, where);
    if (!value.is_string())
        throw ManifestError("The update manifest's \"" + std::string(key) + "\"" + where + " is not text");
    return value.get<std::string>();
}

}  // namespace

Release parse_manifest(std::string_view body, std::string_view platform) {
    // The last argument turns parse exceptions off, so bad JSON comes back as a discarded value
    // and is reported as a ManifestError.
    Json doc = Json::parse(body.begin(), body.end(), nullptr, false);
    if (doc.is_discarded()) throw ManifestError("The update manifest is not valid JSON");
    if (!doc.is_object()) throw ManifestError("The update manifest is not a JSON object");
    Release r;
    std::string version = text(doc, "version");
    auto parsed = parse_version(version);
    if (!parsed) throw ManifestError("The update manifest's version \"" + version + "\" is not a release version");
    r.version = *parsed;
    r.notes = text(doc, "notes");
    r.pub_date = text(doc, "pub_date");
    const Json& platforms = member(doc, "platforms", "");
    if (!platforms.is_object()) throw ManifestError("The update manifest's \"platforms\" is not an object");
    const std::string where = " for " + std::string(platform);
    auto entry = platforms.find(platform);
    if (entry == platforms.end() || !entry->is_object())
        throw ManifestError("The update manifest has no release" + where);
    r.artifact_url = text(*entry, "url", where);
    if (!r.artifact_url.starts_with("https://"))
        throw ManifestError("The update manifest's artifact URL" + where + " is not an https URL");
    // A signature that does not parse is a fault of the manifest to the caller, so the error
    // changes type here and keeps its text.
    try {
        r.signature = parse_signature_base64(text(*entry, "signature", where));
    } catch (const VerificationError& e) {
        throw ManifestError(e.what());
    }
    return r;
}

std::string artifact_file_name(const Release& release) {
    std::string_view url = release.artifact_url;
    // The query and fragment go first, since a slash inside them would mislead the search for the
    // last one: "dl/app.AppImage?from=a/b" must give "app.AppImage".
    url = url.substr(0, url.find_first_of("?#"));
    // Without any slash, rfind gives npos, and npos + 1 wraps to 0, so the whole text is the name.
    return std::string(url.substr(url.rfind('/') + 1));
}

void check_signed_release(const Release& release) {
    std::map<std::string, std::string, std::less<>> fields;
    std::string_view rest = release.signature.trusted_comment;
    while (!rest.empty()) {
        std::string_view field = rest.substr(0, rest.find('\t'));
        // Drops the field and its tab. The last field has no tab after it, so min keeps the count
        // within what is left.
        rest.remove_prefix(std::min(rest.size(), field.size() + 1));
        auto colon = field.find(':');
        // The field is split at its first colon, so a value may hold colons itself. try_emplace
        // keeps the first of repeated names, so a later one cannot replace it. Fields without a
        // colon are ignored.
        if (colon != std::string_view::npos) fields.try_emplace(std::string(field.substr(0, colon)), field.substr(colon + 1));
    }
    const std::string refused = ": it is not installed";
    auto version = fields.find("version");
    auto file = fields.find("file");
    if (version == fields.end() || file == fields.end())
        throw VerificationError("The update's signature does not name the version and the file it was made for" + refused);
    // The texts must match exactly; versions are not compared by order here.
    if (version->second != release.version.text)
        throw VerificationError("The update is signed as version " + version->second + ", not the offered " +
                                release.version.text + refused);
    if (const std::string name = artifact_file_name(release); file->second != name)
        throw VerificationError("The update's signature is for the file " + file->second + ", not " + name + refused);
}

}  // namespace snipdock::plugins::updater
