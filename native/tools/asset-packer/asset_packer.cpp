// Build-time packer of the web client: walks the built client directory,
// compresses every file with Brotli, records the security-policy hashes of
// every script file and of every script element of each HTML document, and
// writes the asset table as C++ source for the executable.

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/asset-packer/cpp_literal.hpp"
#include "tools/asset-packer/generator_support.hpp"
#include "tools/asset-packer/html_scripts.hpp"

namespace fs = std::filesystem;
using snipdock::tools::cpp_literal;
using snipdock::tools::Failure;
using snipdock::tools::read_bytes;
using snipdock::tools::write_cpp_literal;

namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string csp_hash(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr) != 1)
        throw Failure("SHA-256 failed");
    std::string b64(4 * ((len + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(len));
    b64.resize(static_cast<std::size_t>(n));
    return "'sha256-" + b64 + "'";
}

std::string brotli(const std::string& plain, int quality, bool text) {
    std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
    if (size == 0) size = plain.size() + 1024;
    std::string out(size, '\0');
    // A window no larger than the file: the decoder sizes its ring buffer by the
    // window, so a 4 MiB default would cost every read of a small file a 4 MiB
    // allocation (and its page faults) for nothing.
    int window = BROTLI_MIN_WINDOW_BITS;
    while (window < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << window) - 16 < plain.size()) ++window;
    if (!BrotliEncoderCompress(quality, window, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                               plain.size(), reinterpret_cast<const uint8_t*>(plain.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        throw Failure("Brotli compression failed");
    out.resize(size);
    return out;
}

struct Packed {
    std::string key;
    std::string compressed;
    std::size_t plain_size = 0;
};

struct Document {
    std::string key;
    std::vector<std::string> hashes;
};

bool is_text(const std::string& ext) {
    return ext == ".html" || ext == ".htm" || ext == ".js" || ext == ".mjs" || ext == ".css" || ext == ".map" ||
           ext == ".json" || ext == ".svg" || ext == ".txt";
}

void pack(const fs::path& dist, const fs::path& output, const std::string& function, int quality) {
    if (!fs::is_directory(dist)) throw Failure(dist.string() + " is not a directory (was the web client built?)");
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(dist))
        if (e.is_regular_file()) files.push_back(e.path());
    // Paths compare bytewise, which is also the order the lookup searches in.
    std::sort(files.begin(), files.end(), [&](const fs::path& a, const fs::path& b) {
        return fs::relative(a, dist).generic_string() < fs::relative(b, dist).generic_string();
    });
    if (files.empty()) throw Failure(dist.string() + " holds no files");

    std::vector<Packed> packed;
    std::vector<std::string> global_hashes;
    std::vector<Document> documents;
    for (const auto& file : files) {
        std::string key = "/" + fs::relative(file, dist).generic_string();
        std::string plain = read_bytes(file);
        std::string ext = lower(file.extension().string());
        if (ext == ".js" || ext == ".mjs") global_hashes.push_back(csp_hash(plain));
        if (ends_with(key, ".html")) {
            Document doc{key, {}};
            for (const auto& script : snipdock::tools::script_element_texts(plain))
                doc.hashes.push_back(csp_hash(script));
            documents.push_back(std::move(doc));
        }
        packed.push_back(Packed{key, brotli(plain, quality, is_text(ext)), plain.size()});
    }

    std::size_t compressed_total = 0, plain_total = 0;
    for (const auto& p : packed) {
        compressed_total += p.compressed.size();
        plain_total += p.plain_size;
    }

    std::ostringstream out;
    out << "// Generated at build time by the asset packer from the built web client. Do not edit.\n"
        << "// " << packed.size() << " files, " << compressed_total << " bytes compressed from " << plain_total
        << ", " << global_hashes.size() << " script hashes, " << documents.size() << " HTML document(s).\n"
        << "#include \"manifest/asset_table.hpp\"\n\nnamespace snipdock::manifest {\nnamespace {\n\n";
    for (std::size_t i = 0; i < packed.size(); ++i) {
        out << "// " << packed[i].key << ": " << packed[i].compressed.size() << " of " << packed[i].plain_size
            << " bytes\nconstexpr char kFile" << i << "[] =\n    ";
        write_cpp_literal(out, packed[i].compressed);
        out << ";\n\n";
    }
    out << "constexpr AssetEntry kEntries[] = {\n";
    for (std::size_t i = 0; i < packed.size(); ++i)
        out << "    {" << cpp_literal(packed[i].key) << ", {kFile" << i << ", " << packed[i].compressed.size()
            << "}},\n";
    out << "};\n\n";
    if (global_hashes.empty()) {
        out << "constexpr std::span<const ScriptHash> kGlobalHashes{};\n";
    } else {
        out << "constexpr ScriptHash kGlobalHashes[] = {\n";
        for (const auto& h : global_hashes) out << "    {ScriptHash::Kind::Script, " << cpp_literal(h) << "},\n";
        out << "};\n";
    }
    for (std::size_t i = 0; i < documents.size(); ++i) {
        if (documents[i].hashes.empty()) {
            out << "constexpr std::span<const ScriptHash> kDocument" << i << "{};\n";
            continue;
        }
        out << "constexpr ScriptHash kDocument" << i << "[] = {\n";
        for (const auto& h : documents[i].hashes) out << "    {ScriptHash::Kind::Script, " << cpp_literal(h) << "},\n";
        out << "};\n";
    }
    if (documents.empty()) {
        out << "constexpr std::span<const DocumentHashes> kDocuments{};\n";
    } else {
        out << "constexpr DocumentHashes kDocuments[] = {\n";
        for (std::size_t i = 0; i < documents.size(); ++i)
            out << "    {" << cpp_literal(documents[i].key) << ", kDocument" << i << "},\n";
        out << "};\n";
    }
    out << "\nconstexpr AssetTable kTable{kEntries, kGlobalHashes, kDocuments};\n\n}  // namespace\n\n"
        << "const AssetTable& " << function << "() { return kTable; }\n\n}  // namespace snipdock::manifest\n";

    snipdock::tools::write_output(output, out.str());
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dist, output;
    std::string function = "embedded_asset_table";
    int quality = BROTLI_MAX_QUALITY;
    return snipdock::tools::run_generator(
        "asset-packer", argc, argv,
        {{"--dist", [&](const std::string& v) { dist = v; }},
         {"--output", [&](const std::string& v) { output = v; }},
         {"--function", [&](const std::string& v) { function = v; }},
         {"--quality", [&](const std::string& v) { quality = std::stoi(v); }}},
        {},
        [&] {
            if (dist.empty() || output.empty())
                throw Failure("usage: asset-packer --dist DIR --output FILE.cpp [--function NAME] [--quality 0-11]");
            if (quality < BROTLI_MIN_QUALITY || quality > BROTLI_MAX_QUALITY) throw Failure("quality must be 0 to 11");
            pack(dist, output, function, quality);
        });
}
