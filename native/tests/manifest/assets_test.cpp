// The embedded asset table: lookups, decompression, the serving side's path
// handling and fallbacks, content types and the security-policy header.

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <regex>

#include "tools/asset-packer/html_scripts.hpp"
#include "manifest/asset_table.hpp"
#include "manifest/description.hpp"
#include "tests/manifest/test_support.hpp"
#include "tests/support/log_capture.hpp"

namespace snipdock::manifest {
// Stands in the named namespace rather than the anonymous one below: declared there, it would name
// a separate function local to this file that nothing defines.
const AssetTable& fixture_asset_table();
}

namespace {

using namespace snipdock::manifest;
using manifest_test::as_text;
using manifest_test::read_text;
using manifest_test::files_below;
using manifest_test::sha256_source;

// A path object, so the tests can join with "/". The right-hand side must be relative: joining an
// absolute path such as "/assets/app-1.js" would drop the fixture directory.
const std::filesystem::path kFixture = MANIFEST_FIXTURE_DIST;

// Has no script-src on purpose of the expectations below: where a test uses this policy, the
// script-src in the answer is one the serving side added, starting with 'self'.
SecurityPolicy fixture_policy() {
    return parse_security_policy("default-src 'self' ipc:; connect-src 'self' https://example.test; img-src 'self' data:");
}

// Returns the first header whose name matches exactly, case included. An absent header and an
// empty value both give an empty string, so tests for presence use has_header instead.
std::string header(const snipdock::framework::AssetResponse& r, std::string_view name) {
    for (const auto& [k, v] : r.headers)
        if (k == name) return v;
    return {};
}

bool has_header(const snipdock::framework::AssetResponse& r, std::string_view name) {
    for (const auto& h : r.headers)
        if (h.first == name) return true;
    return false;
}

std::string compress(std::string_view plain) {
    // The size is passed in as the capacity of the buffer and comes back as the number of bytes
    // written, which is why the string is cut to it afterwards.
    std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
    std::string out(size, '\0');
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                          reinterpret_cast<const uint8_t*>(plain.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

// Captures what the asset lookups log.
struct AssetLog : snipdock::testing::LogCapture {
    // The pattern "%v" keeps just the message text, without time or level, so that whole lines can
    // be compared. An AssetLog has to be alive before the lookup whose messages a test wants.
    AssetLog() : LogCapture("%v") { register_as(kAssetLogTarget); }
};

// Works on its own copy and strips just line ends, since the sink's lines may end in "\n" or
// "\r\n" while the expected texts have neither. Other trailing blanks stay and would fail a
// comparison.
std::vector<std::string> trimmed(std::vector<std::string> lines) {
    for (auto& l : lines)
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    return lines;
}

// ---- lookups ------------------------------------------------------------------

struct BuiltTable {
    // Becomes the last part of the test name, so it must be unique within the suite and made of
    // letters, digits or underscores.
    const char* name;
    // A function pointer, not a table: the parameters are built while tests are being registered,
    // and the table is first asked for inside a running test.
    const AssetTable& (*table)();
    std::filesystem::path dist;
};

class EveryBuiltPath : public ::testing::TestWithParam<BuiltTable> {};

// Checks both directions: the list comparison finds files missing from the table and entries with
// no file, and the loop then compares the content of each file byte for byte.
TEST_P(EveryBuiltPath, ReadsBackTheFileItWasPackedFrom) {
    const auto& p = GetParam();
    EmbeddedAssets assets(p.table(), fixture_policy());
    auto on_disk = files_below(p.dist);
    // Without this an empty or wrong directory, paired with an empty table, would pass without
    // comparing anything.
    ASSERT_FALSE(on_disk.empty());
    std::vector<std::string> in_table;
    for (const auto& e : p.table().entries) in_table.emplace_back(e.path);
    // Comparing vectors also compares order, so the table has to list its paths in the order
    // files_below returns them.
    EXPECT_EQ(in_table, on_disk) << "the table must hold exactly the built files";
    for (const auto& path : on_disk) {
        auto bytes = assets.read(path);
        ASSERT_TRUE(bytes) << path;
        // The leading "/" is cut before joining, because an absolute right-hand side would replace
        // the dist directory.
        EXPECT_EQ(as_text(*bytes), read_text(p.dist / path.substr(1))) << path;
        // Without the leading "/" the same file is found.
        EXPECT_TRUE(assets.read(path.substr(1))) << path;
    }
}

// Derives five wrong paths from each entry, so a lookup that compares hashes, prefixes or
// lower-cased text instead of the full path would be noticed.
TEST_P(EveryBuiltPath, NearMissesFindNothing) {
    const auto& p = GetParam();
    EmbeddedAssets assets(p.table(), fixture_policy());
    for (const auto& e : p.table().entries) {
        std::string path(e.path);
        std::string last_byte_off = path;
        // Flips the lowest bit of the last byte: "s" (0x73) becomes "r" (0x72), so
        // "/assets/app-1.js" turns into "/assets/app-1.jr" with its length unchanged.
        last_byte_off.back() = static_cast<char>(last_byte_off.back() ^ 0x01);
        std::string first_byte_off = path;
        // Index 1 is the first byte after the "/". Flipping 0x20 changes the case of an ASCII
        // letter, so "/assets" becomes "/Assets", which must not match.
        first_byte_off[1] = static_cast<char>(first_byte_off[1] ^ 0x20);
        const std::vector<std::string> misses = {
            last_byte_off, first_byte_off, path.substr(0, path.size() - 1), path + "x", path + "/",
        };
        for (const auto& miss : misses) {
            // A changed path can happen to be the name of another real file. Such a path is
            // skipped, since finding it would be correct.
            bool is_other_entry = std::any_of(p.table().entries.begin(), p.table().entries.end(),
                                              [&](const AssetEntry& o) { return o.path == miss; });
            if (!is_other_entry) {
                EXPECT_FALSE(assets.read(miss)) << "\"" << miss << "\" from " << path;
            }
        }
    }
}

// The last argument names the instances, giving for example
// Tables/EveryBuiltPath.NearMissesFindNothing/client instead of a number.
INSTANTIATE_TEST_SUITE_P(Tables, EveryBuiltPath,
                         ::testing::Values(BuiltTable{"fixture", &fixture_asset_table, MANIFEST_FIXTURE_DIST},
                                           BuiltTable{"client", &embedded_asset_table, MANIFEST_CLIENT_DIST}),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers three kinds of damage: bytes that are no stream, a stream that stops early, and a good
// stream with something after it. Each must read as missing, so that serving falls back as it does
// for an unknown path.
TEST(EmbeddedAssets, DamagedStreamsCountAsMissing) {
    const std::string index = "<!doctype html><title>entry</title>";
    const std::string good = compress(index);
    const std::string script = compress("console.log('ok');");
    const std::string junk = "\x8b\x02\x80this is not brotli at all";
    const std::string truncated = script.substr(0, script.size() / 2);
    // The script itself decodes completely here. The entry must still be refused, so reaching the
    // end of the stream is not enough: the input has to be used up as well.
    const std::string trailing = script + "!";
    // The paths stand in ascending byte order. The compressed strings are declared before the
    // table and the assets object, so they outlive both.
    const AssetEntry entries[] = {
        {"/index.html", good},         {"/junk.js", junk},         {"/ok.js", script},
        {"/trailing.js", trailing},    {"/truncated.js", truncated},
    };
    AssetTable table{entries, {}, {}};
    EmbeddedAssets assets(table, fixture_policy());

    // The control case: it shows that compress makes streams the reader accepts, so the failures
    // below come from the damage alone.
    EXPECT_TRUE(assets.read("/ok.js"));
    for (const char* damaged : {"/junk.js", "/truncated.js", "/trailing.js"}) {
        EXPECT_FALSE(assets.read(damaged)) << damaged;
        // The serving side moves on to the next candidate: the entry document.
        auto r = assets.serve(damaged);
        ASSERT_TRUE(r) << damaged;
        EXPECT_EQ(as_text(r->body), index) << damaged;
        // The content type follows the file that was served, not the request: the requests end in
        // ".js" but the answer is the entry document.
        EXPECT_EQ(r->content_type, "text/html");
    }
}

// With no index.html in the table even the last candidate fails, and serve returns an empty result
// instead of an answer with an error status.
TEST(EmbeddedAssets, NoAnswerWhenEvenTheEntryDocumentIsMissing) {
    const std::string script = compress("x");
    const AssetEntry entries[] = {{"/a.js", script}};
    AssetTable table{entries, {}, {}};
    EmbeddedAssets assets(table, fixture_policy());
    AssetLog log;
    EXPECT_FALSE(assets.serve("/elsewhere"));
    auto lines = trimmed(log.lines());
    // Calling back() on an empty vector is undefined, so the test has to stop here if nothing was
    // logged.
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("elsewhere"), std::string::npos);
}

// ---- serving ------------------------------------------------------------------

struct ServeCase {
    // Passed to serve unchanged, so it may lack the leading "/" or contain percent escapes.
    const char* request;
    const char* served_file;  // relative to the fixture
    const char* content_type;
    // The complete list of messages in order, one for each fallback tried. An empty list means the
    // first lookup succeeded and nothing was logged.
    std::vector<std::string> debug_lines;
};

class Serving : public ::testing::TestWithParam<ServeCase> {};

TEST_P(Serving, FindsTheFileThroughTheCandidatesInOrder) {
    const auto& c = GetParam();
    EmbeddedAssets assets(fixture_asset_table(), fixture_policy());
    // Created after the assets object, so anything logged while that is being constructed is not
    // part of the comparison.
    AssetLog log;
    auto r = assets.serve(c.request);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->content_type, c.content_type);
    std::string expected = read_text(kFixture / c.served_file);
    // A file with nonce placeholders is changed on its way out and cannot equal the file on disk,
    // so its body is not compared here. The nonce test below looks at such a body.
    if (expected.find(kScriptNoncePlaceholder) == std::string::npos) {
        EXPECT_EQ(as_text(r->body), expected);
    }
    EXPECT_EQ(trimmed(log.lines()), c.debug_lines);
    // Decided by the file served, not the request: "/guide" has no extension but answers with
    // guide.html and so carries the policy, while style.css does not.
    bool html = std::string_view(c.served_file).ends_with(".html");
    EXPECT_EQ(has_header(*r, "Content-Security-Policy"), html);
}

// The order of candidates is the path itself, path.html, path/index.html and index.html. "/docs"
// therefore logs two fallbacks before docs/index.html is found, and "/notes" logs three before the
// entry document answers. "/docs/" gives the same messages as "/docs", so the trailing slash is
// dropped first. "/" and "" reach index.html without any message.
INSTANTIATE_TEST_SUITE_P(
    Fixture, Serving,
    ::testing::Values(
        ServeCase{"/", "index.html", "text/html", {}}, ServeCase{"", "index.html", "text/html", {}},
        ServeCase{"/index.html", "index.html", "text/html", {}},
        ServeCase{"index.html", "index.html", "text/html", {}},
        ServeCase{"/assets/app-1.js", "assets/app-1.js", "text/javascript", {}},
        ServeCase{"/assets/chunk-2.mjs", "assets/chunk-2.mjs", "text/javascript", {}},
        ServeCase{"/assets/style.css", "assets/style.css", "text/css", {}},
        ServeCase{"/assets/app-1.js.map", "assets/app-1.js.map", "application/json", {}},
        ServeCase{"/guide", "guide.html", "text/html", {"Asset `guide` not found; fallback to guide.html"}},
        ServeCase{"/docs",
                  "docs/index.html",
                  "text/html",
                  {"Asset `docs` not found; fallback to docs.html", "Asset `docs` not found; fallback to docs/index.html"}},
        ServeCase{"/docs/",
                  "docs/index.html",
                  "text/html",
                  {"Asset `docs` not found; fallback to docs.html", "Asset `docs` not found; fallback to docs/index.html"}},
        ServeCase{"/notes",
                  "index.html",
                  "text/html",
                  {"Asset `notes` not found; fallback to notes.html",
                   "Asset `notes` not found; fallback to notes/index.html",
                   "Asset `notes` not found; fallback to index.html"}},
        // Percent escapes find the same file as the plain path.
        ServeCase{"/assets/caf%C3%A9%20menu.txt", "assets/café menu.txt", "text/plain", {}},
        ServeCase{"/%61ssets/app-1.js", "assets/app-1.js", "text/javascript", {}},
        ServeCase{"/assets%2Fstyle.css", "assets/style.css", "text/css", {}},
        ServeCase{"%2Fguide", "guide.html", "text/html", {"Asset `guide` not found; fallback to guide.html"}},
        // Invalid UTF-8 after decoding is looked up with U+FFFD, which names no file.
        ServeCase{"/assets/caf%E9%20menu.txt",
                  "index.html",
                  "text/html",
                  {"Asset `assets/caf\xEF\xBF\xBD menu.txt` not found; fallback to assets/caf\xEF\xBF\xBD menu.txt.html",
                   "Asset `assets/caf\xEF\xBF\xBD menu.txt` not found; fallback to assets/caf\xEF\xBF\xBD "
                   "menu.txt/index.html",
                   "Asset `assets/caf\xEF\xBF\xBD menu.txt` not found; fallback to index.html"}}));

// An escape takes exactly two hex digits of either case, so "%41b" gives "A" and a plain "b".
// "%4", "%zz1" and a final "%" stay as written. "%FF" decodes to a byte that is not valid UTF-8
// and becomes the three bytes of U+FFFD.
TEST(Utf8, PercentDecodingKeepsWhatIsNotAnEscape) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"%41b", "Ab"},           {"%4", "%4"},         {"%zz1", "%zz1"},      {"100%", "100%"},
        {"%C3%A9", "\xC3\xA9"},   {"%FF", "\xEF\xBF\xBD"}, {"a%2Fb", "a/b"},   {"%e2%82%ac", "\xE2\x82\xAC"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode_lossy(in), out) << in;
}

// ---- hashes and the policy header --------------------------------------------

std::vector<std::string> sources(const std::vector<ScriptHash>& hashes) {
    std::vector<std::string> out;
    for (const auto& h : hashes) out.emplace_back(h.source);
    return out;
}

// The scripts stand in path order, and the tests compare lists, so a new fixture script has to be
// inserted at its place. The source map app-1.js.map is not a script and adds no hash.
std::vector<std::string> fixture_global_hashes() {
    return {sha256_source(read_text(kFixture / "assets/app-1.js")),
            sha256_source(read_text(kFixture / "assets/chunk-2.mjs"))};
}

TEST(ScriptHashes, EntryDocumentGetsGlobalThenItsOwnInDocumentOrder) {
    EmbeddedAssets assets(fixture_asset_table(), fixture_policy());
    auto expected = fixture_global_hashes();
    // The line breaks and indentation belong to the hashed text. Reformatting the fixture's
    // index.html changes the hash, and this literal must follow.
    expected.push_back(sha256_source("\n      document.documentElement.dataset.theme = \"dark\";\n    "));
    expected.push_back("'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");  // the empty text
    expected.push_back(sha256_source("late();"));
    EXPECT_EQ(sources(assets.hashes_for("/index.html")), expected);
}

// The key is the full path with its "/", so "index.html" does not get the entry document's own
// hashes, although read and serve accept that spelling. A path that names no file still gets the
// global hashes.
TEST(ScriptHashes, EveryOtherPathGetsOnlyTheGlobalOnes) {
    EmbeddedAssets assets(fixture_asset_table(), fixture_policy());
    for (const char* path : {"/guide.html", "/assets/app-1.js", "/assets/style.css", "/nothing", "index.html"})
        EXPECT_EQ(sources(assets.hashes_for(path)), fixture_global_hashes()) << path;
}

TEST(ScriptHashes, RealEntryDocumentMatchesItsScriptElements) {
    EmbeddedAssets assets(embedded_asset_table(), fixture_policy());
    // Computed from the built client when the test runs, so a new client build needs no change
    // here. Script files come first, in the order of files_below.
    std::vector<std::string> expected;
    for (const auto& path : files_below(MANIFEST_CLIENT_DIST))
        if (path.ends_with(".js") || path.ends_with(".mjs"))
            expected.push_back(sha256_source(read_text(std::filesystem::path(MANIFEST_CLIENT_DIST) / path.substr(1))));
    // Asks for a path without hashes of its own to see the global part alone, before the element
    // hashes are appended to the same list.
    EXPECT_EQ(sources(assets.hashes_for("/assets/none.js")), expected);
    for (const auto& s : snipdock::tools::script_element_texts(
             read_text(std::filesystem::path(MANIFEST_CLIENT_DIST) / "index.html")))
        expected.push_back(sha256_source(s));
    EXPECT_EQ(sources(assets.hashes_for("/index.html")), expected);
}

// Tag names match in any case, and a ">" inside a quoted attribute does not end the tag. Comments
// and attribute values hide a script, "<scripts>" is a different element, and "</scriptx>" does
// not close one. An element with only a src yields an empty text, and an unterminated one runs to
// the end of the input.
TEST(HtmlScripts, ElementTextsAsTheyStandBetweenTheTags) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"<script>a</script><script src=x></script>", {"a", ""}},
        {"<SCRIPT>b</SCRIPT ><Script\ttype=module>c</script\n>", {"b", "c"}},
        {"<script data-x=\"a>b\">t</script>", {"t"}},
        {"<!-- <script>hidden</script> --><script>shown</script>", {"shown"}},
        {"<div title='<script>no</script>'></div>", {}},
        {"<scripts>no</scripts><script>if (a </scriptx) b</script>", {"if (a </scriptx) b"}},
        {"<script>unterminated", {"unterminated"}},
    };
    for (const auto& [html, texts] : cases) EXPECT_EQ(snipdock::tools::script_element_texts(html), texts) << html;
}

TEST(PolicyHeader, EntryDocumentAddsScriptSrcAndKeepsTheRest) {
    Description d = generated_description();
    // A reference into d, so d has to stay alive as long as base is used.
    const SecurityPolicy& base = active_policy(d);
    // The count at the end expects exactly one added directive, which holds only if the policy
    // does not bring a script-src of its own.
    ASSERT_EQ(base.find("script-src"), nullptr);
    EmbeddedAssets assets(embedded_asset_table(), base);
    auto r = assets.serve("/");
    ASSERT_TRUE(r);
    SecurityPolicy sent = parse_security_policy(header(*r, "Content-Security-Policy"));
    for (const auto& directive : base.directives) {
        const PolicyDirective* got = sent.find(directive.name);
        ASSERT_NE(got, nullptr) << directive.name;
        EXPECT_EQ(got->sources, directive.sources) << directive.name;
    }
    const PolicyDirective* script = sent.find("script-src");
    ASSERT_NE(script, nullptr);
    std::vector<std::string> expected = {"'self'"};
    for (const auto& h : assets.hashes_for("/index.html")) expected.emplace_back(h.source);
    EXPECT_EQ(script->sources, expected);
    EXPECT_EQ(sent.find("style-src"), nullptr);
    // Together with the loop above this proves that script-src is the one addition: each original
    // directive is still there with its sources, and the total grew by one.
    EXPECT_EQ(sent.directives.size(), base.directives.size() + 1);
}

// The existing sources keep their order, with 'self' staying second, and the hashes are appended
// after them. The request also shows that a page found through a fallback gets the header.
TEST(PolicyHeader, SelfIsNotRepeatedWhenThePolicyAlreadyHasIt) {
    EmbeddedAssets assets(fixture_asset_table(),
                          parse_security_policy("default-src 'self'; script-src https://cdn.test 'self'"));
    auto r = assets.serve("/guide");
    ASSERT_TRUE(r);
    SecurityPolicy sent = parse_security_policy(header(*r, "Content-Security-Policy"));
    std::vector<std::string> expected = {"https://cdn.test", "'self'"};
    for (const auto& h : fixture_global_hashes()) expected.push_back(h);
    EXPECT_EQ(sent.find("script-src")->sources, expected);
}

TEST(PolicyHeader, NoncePlaceholdersBecomeFreshNoncesInBodyAndHeader) {
    EmbeddedAssets assets(fixture_asset_table(), fixture_policy());
    auto first = assets.serve("/docs/index.html");
    auto second = assets.serve("/docs/index.html");
    ASSERT_TRUE(first && second);
    std::string body = as_text(first->body);
    EXPECT_EQ(body.find(kScriptNoncePlaceholder), std::string::npos);
    // Nonces are plain decimal digits. The group captures the number alone, without the attribute
    // around it.
    std::regex attr("nonce=\"([0-9]+)\"");
    std::vector<std::string> nonces;
    // The iterator refers to the characters of body, so it needs this named string; a temporary
    // would be gone before the loop reads it.
    for (std::sregex_iterator it(body.begin(), body.end(), attr), end; it != end; ++it) nonces.push_back((*it)[1]);
    ASSERT_EQ(nonces.size(), 2u);
    // Each placeholder is replaced by its own number, so two script elements in one page do not
    // share a nonce.
    EXPECT_NE(nonces[0], nonces[1]);
    EXPECT_NE(as_text(second->body), body) << "every answer draws new nonces";

    SecurityPolicy sent = parse_security_policy(header(*first, "Content-Security-Policy"));
    // The order is 'self', the nonces as they occur in the body, the global hashes, and last the
    // hashes of the document's own elements.
    std::vector<std::string> expected = {"'self'", "'nonce-" + nonces[0] + "'", "'nonce-" + nonces[1] + "'"};
    for (const auto& h : fixture_global_hashes()) expected.push_back(h);
    // Every HTML document of the table has its own element hashes.
    expected.push_back(sha256_source("docs();"));
    expected.push_back(sha256_source("more();"));
    EXPECT_EQ(sent.find("script-src")->sources, expected);
}

}  // namespace
