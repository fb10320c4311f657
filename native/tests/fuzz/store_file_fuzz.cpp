// The store file is read at start-up and by the store facility; it may have
// been cut short by a crash, edited by hand or replaced by anything at all.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include "plugins/store/store.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

namespace fs = std::filesystem;
namespace store = snipdock::plugins::store;
using snipdock::framework::Json;
using snipdock::fuzz::expect;

const fs::path& scratch() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "snipdock-fuzz-store-XXXXXX").string();
        if (!mkdtemp(pattern.data())) snipdock::fuzz::fail("no scratch directory");
        return fs::path(pattern);
    }();
    return dir;
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    const fs::path file = scratch() / store::kStoreFileName;

    bool parses = true;
    try {
        Json parsed = store::parse_store_text(text, file);
        expect(parsed.is_object(), "a store text parsed as something other than an object");
    } catch (const std::runtime_error& e) {
        parses = false;
        expect(std::string_view(e.what()).find(file.string()) != std::string_view::npos,
               "a parse failure does not name the file", e.what());
        // The file holds the user's notes: the message may name where, never grow with what.
        expect(std::string_view(e.what()).size() <= file.string().size() + 300,
               "a parse failure message grows with the text", std::string(e.what()).substr(0, 400));
    }

    fs::remove_all(scratch());
    fs::create_directories(scratch());
    {
        std::ofstream out(file, std::ios::binary);
        out << text;
    }
    // Start-up reads one member without a store and never throws.
    (void)store::read_store_value(file, "settings");

    store::StoreFile loaded(file);
    try {
        loaded.load();
    } catch (const std::runtime_error&) {
        expect(!parses, "a text that parses failed to load");
        expect(!loaded.loaded(), "a failed load left the store loaded");
        expect(read_all(file) == text, "a file that failed to load was changed");
        return 0;
    }
    expect(parses, "a text that does not parse was loaded");

    // What was loaded is written back and reads the same.
    loaded.save();
    Json original = store::parse_store_text(text, file);
    Json written = store::parse_store_text(read_all(file), file);
    for (const auto& [key, value] : original.items()) {
        auto member = loaded.get(key);
        expect(member.has_value() && *member == value, "a loaded member reads differently", key);
        expect(written.contains(key) && written[key] == value, "a saved member was lost or changed", key);
    }
    return 0;
}
