// Figures for `make bench`: how long reading the largest embedded script takes
// (one Brotli decompression, as every request pays it), how long the whole
// context takes to build, and how large the executable is.

#include <brotli/decode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "manifest/context.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Times each call of `fn` and returns the milliseconds in ascending order. Callers rely on that
// order: front() is the minimum and element size / 2 the median, so 30 runs give index 15, the
// upper of the two middle values. `min_runs` must be at least 1 for those reads to be valid.
template <class Fn>
std::vector<double> time_runs(Fn&& fn, int min_runs, double min_seconds) {
    std::vector<double> ms;
    auto start = Clock::now();
    // Both limits must be met before the loop ends. With 30 runs and 0.5 s, a 2 ms call goes on
    // for about 250 runs, while a 50 ms call has used up its time after 10 and still runs 30.
    while (static_cast<int>(ms.size()) < min_runs ||
           std::chrono::duration<double>(Clock::now() - start).count() < min_seconds) {
        auto t0 = Clock::now();
        fn();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms;
}

// The size test comes first because size() - 3 would wrap around on a shorter path and make substr
// throw; being strict, it also rejects a bare ".js".
bool is_script(std::string_view path) {
    return (path.size() > 3 && path.substr(path.size() - 3) == ".js") ||
           (path.size() > 4 && path.substr(path.size() - 4) == ".mjs");
}

}  // namespace

int main(int argc, char** argv) {
    const char* executable = argc > 1 ? argv[1] : SNIPDOCK_EXECUTABLE_PATH;
    using namespace snipdock::manifest;
    const AssetTable& table = embedded_asset_table();
    EmbeddedAssets assets(table, active_policy(generated_description()));

    std::size_t compressed_total = 0;
    const AssetEntry* largest = nullptr;
    std::size_t largest_plain = 0;
    for (const auto& e : table.entries) {
        compressed_total += e.compressed.size();
        if (!is_script(e.path)) continue;
        auto plain = assets.read(e.path);
        // The strict comparison keeps the first of equally large scripts and never picks an empty
        // one, so whenever `largest` is set, `largest_plain` is above zero.
        if (plain && plain->size() > largest_plain) {
            largest_plain = plain->size();
            largest = &e;
        }
    }
    std::printf("embedded assets: %zu files, %zu bytes compressed\n", table.entries.size(), compressed_total);
    if (largest) {
        auto ms = time_runs([&] { (void)assets.read(largest->path); }, 30, 0.5);
        double median = ms[ms.size() / 2];
        std::printf("largest script %.*s: %zu bytes compressed, %zu plain\n", static_cast<int>(largest->path.size()),
                    largest->path.data(), largest->compressed.size(), largest_plain);
        // Throughput is plain bytes over seconds over 1e6: 2,000,000 bytes at a median of 4 ms
        // print as 500 MB/s.
        std::printf("  read (decompress): median %.3f ms, min %.3f ms over %zu runs (%.0f MB/s plain)\n", median,
                    ms.front(), ms.size(), largest_plain / (median / 1000.0) / 1e6);
        // The decoder's own floor: one call into a buffer of the right size.
        std::vector<std::uint8_t> out(largest_plain);
        auto floor = time_runs(
            [&] {
                // The decoder reads the buffer's capacity from `size` and overwrites it with the
                // bytes written, so each run sets it anew.
                std::size_t size = out.size();
                BrotliDecoderDecompress(largest->compressed.size(),
                                        reinterpret_cast<const std::uint8_t*>(largest->compressed.data()), &size,
                                        out.data());
            },
            30, 0.5);
        std::printf("  one-call decoder into a ready buffer, for comparison: median %.3f ms\n",
                    floor[floor.size() / 2]);
    } else {
        std::printf("no script in the embedded assets\n");
    }

    auto doc = time_runs([&] { (void)assets.serve("/"); }, 30, 0.2);
    std::printf("serve entry document with its policy: median %.3f ms\n", doc[doc.size() / 2]);
    auto ctx = time_runs([] { (void)build_application_context(); }, 20, 0.2);
    std::printf("build application context: median %.3f ms\n", ctx[ctx.size() / 2]);

    std::error_code ec;
    // With the error_code overload a missing file does not throw; it becomes a printed line and
    // the exit status stays 0.
    auto size = std::filesystem::file_size(executable, ec);
    if (ec) {
        std::printf("executable %s: not built (%s)\n", executable, ec.message().c_str());
    } else {
        std::printf("executable %s: %ju bytes (%.2f MiB)\n", executable, static_cast<std::uintmax_t>(size),
                    size / (1024.0 * 1024.0));
    }
    return 0;
}
