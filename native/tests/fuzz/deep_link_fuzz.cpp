// Deep links come from any program that can start ours with an argument;
// what reaches the log must never hold a query value or break the line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url.hpp"
#include "src/deep_links.hpp"
#include "tests/fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace deep_links = snipdock::deep_links;
    using snipdock::fuzz::expect;
    std::string raw(reinterpret_cast<const char*>(data), size);

    auto sanitized = deep_links::sanitize_deep_link(raw);
    std::string line = sanitized.display();
    expect(snipdock::fuzz::printable_ascii(line), "the sanitised link would break the log line", line);
    // Queries and fragments, where tokens travel, never reach the log.
    expect(line.find('?') == std::string::npos && line.find('#') == std::string::npos,
           "the sanitised link shows a query or fragment", line);
    std::string list = deep_links::sanitized_list({raw, raw});
    expect(list == "[\"" + line + "\", \"" + line + "\"]", "the list form differs from its items", list);

    // The link as a launch argument, among others that are not links.
    auto link = deep_links::extract_deep_link_from_args({"/usr/bin/snipdock", "--snipdock-autostart", raw});
    if (link) {
        expect(link->scheme == deep_links::kScheme, "a link of another scheme was taken");
        std::string href = link->href();
        expect(snipdock::fuzz::printable_ascii(href), "a queued link is not printable ASCII", href);
        deep_links::DeepLinkQueue queue;
        expect(!deep_links::queue_deep_link(queue, *link), "a link was not queued before the handler was ready");
        auto taken = queue.take(queue.generation());
        expect(taken.ok() && taken.value() == std::vector<std::string>{href}, "the queue changed the link", href);
    }
    return 0;
}
