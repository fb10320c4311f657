// The page's asset requests: a path as the webview sent it, percent escapes
// and all. Whatever it says, the answer is one of the client's own files.

#include <brotli/encode.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "framework/directory_assets.hpp"
#include "manifest/asset_table.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

namespace fs = std::filesystem;
namespace manifest = snipdock::manifest;
using snipdock::fuzz::expect;

// The files of a small client: documents at the fall-back places and plain files.
const std::map<std::string, std::string>& client_files() {
    // One file has a space and a percent sign in its name, so it is reached by decoding, for
    // example from /assets/a%20b%25.css. All contents differ, which lets a served body be traced
    // to one file.
    static const std::map<std::string, std::string> files{
        {"/about.html", "<!doctype html><title>about</title>"},
        {"/assets/app-1a2b.js", "console.log('app')"},
        {"/assets/a b%.css", "body{}"},
        {"/docs/index.html", "<!doctype html><title>docs</title>"},
        {"/index.html", "<!doctype html><title>main</title>"},
    };
    return files;
}

std::string brotli(std::string_view text) {
    // Goes in as the buffer's capacity and comes back as the number of bytes written; the resize
    // below cuts the unused tail, which would otherwise become part of the asset.
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                               reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        snipdock::fuzz::fail("brotli compression failed");
    out.resize(size);
    return out;
}

// Builds the embedded client once and reuses it for every input. Each static is made from those
// above it and lasts until the process exits, so nothing the table may refer to disappears between
// inputs.
const manifest::EmbeddedAssets& embedded() {
    static const std::vector<std::string> compressed = [] {
        std::vector<std::string> out;
        for (const auto& [path, text] : client_files()) out.push_back(brotli(text));
        return out;
    }();
    static const std::vector<manifest::AssetEntry> entries = [] {
        std::vector<manifest::AssetEntry> out;
        std::size_t i = 0;
        // Pairs each path with its compressed text by position, which works because both loops
        // walk the same sorted map. Changing the order of one alone would put contents under the
        // wrong paths.
        for (const auto& [path, text] : client_files()) out.push_back({path, compressed[i++]});
        return out;
    }();
    static const manifest::AssetTable table{entries, {}, {}};
    static const manifest::EmbeddedAssets assets(table, manifest::parse_security_policy("default-src 'self'"));
    return assets;
}

// The same client on disk, with a file beside it that must never be served.
const fs::path& disk_root() {
    static const fs::path root = [] {
        // mkdtemp overwrites the XXXXXX in place, so it needs a writable string; the finished name
        // is read from the same buffer afterwards.
        std::string pattern = (fs::temp_directory_path() / "snipdock-fuzz-assets-XXXXXX").string();
        if (!mkdtemp(pattern.data())) snipdock::fuzz::fail("no scratch directory");
        fs::path base(pattern);
        for (const auto& [path, text] : client_files()) {
            // The leading slash has to go: joining an absolute path with / would discard base and
            // write to the root of the file system.
            fs::path file = base / "dist" / path.substr(1);
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << text;
        }
        // Two baits beside the root. The first is what a path such as /../secret.txt would reach;
        // the second shares the prefix dist with the root, so a containment check that only
        // compared leading characters would let it through.
        std::ofstream(base / "secret.txt", std::ios::binary) << "outside the client";
        std::ofstream(base / "dist-secret.txt", std::ios::binary) << "outside the client";
        return base / "dist";
    }();
    return root;
}

// Compares whole bodies, so a truncated file or an error page fails too. It does not check that
// the file is the one the path asked for.
bool is_client_file(const std::vector<std::uint8_t>& body) {
    std::string text(body.begin(), body.end());
    for (const auto& [path, content] : client_files())
        if (text == content) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view path(reinterpret_cast<const char*>(data), size);

    std::string decoded = manifest::percent_decode_lossy(path);
    // A byte that is not valid UTF-8 turns into U+FFFD, which takes three bytes: two input bytes
    // of 0xFF may become six, and no input may grow more than that.
    expect(decoded.size() <= size * 3, "percent decoding grew beyond one replacement per byte");

    // The embedded table always falls back to the entry document.
    auto answer = embedded().serve(path);
    expect(answer.has_value(), "the embedded client answered nothing");
    expect(answer->status == 200 && !answer->content_type.empty(), "an embedded answer lacks status or type");
    expect(is_client_file(answer->body), "the embedded client served bytes that are not one of its files");

    static const snipdock::framework::DirectoryAssets disk(disk_root());
    // No answer is acceptable here, unlike for the embedded client; only a body that is served
    // must be one of the client's files. The path is passed along so that a failure prints it.
    if (auto served = disk.serve(path)) {
        expect(is_client_file(served->body), "a directory request was served from outside the client", path);
    }
    return 0;
}
