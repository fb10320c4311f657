#pragma once
// A small crash-report client: events as envelopes to the service's envelope
// endpoint, named by a DSN ("https://<public key>@<host>[:port]/<project id>").
// Events are queued (bounded: a burst of failures never grows memory or holds
// a caller) and sent one at a time from a single background thread, each
// request with connect and total time-outs.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace snipdock::platform {

struct Dsn {
    std::string scheme;      // "https" (or "http" for a loopback receiver)
    std::string public_key;
    std::string host;        // with ":port" when the DSN names one
    std::string path;        // what lies between the host and the project id, "/" at least
    std::string project_id;
    std::string text;        // the DSN as given
    std::string envelope_url() const;  // <scheme>://<host><path>api/<project>/envelope/
};
// Nothing when `text` is not a DSN.
std::optional<Dsn> parse_dsn(std::string_view text);

struct CrashReportLimits {
    // Events waiting to be sent; a newer one is dropped when it is full, so
    // the first failures of a cascade, usually the telling ones, are kept.
    std::size_t queue = 64;
    // A service that does not answer costs the sender this long per event.
    std::chrono::milliseconds connect_timeout{3000};
    std::chrono::milliseconds request_timeout{5000};
};

enum class Level { Error, Fatal };

class CrashReporter {
public:
    CrashReporter(Dsn dsn, std::string release, std::map<std::string, std::string> tags,
                  CrashReportLimits limits = {});
    ~CrashReporter();  // stop(0)
    CrashReporter(const CrashReporter&) = delete;
    CrashReporter& operator=(const CrashReporter&) = delete;

    // Queues a message event; never blocks on the network. Any thread.
    void capture_message(Level level, const std::string& message, const std::string& logger);
    // Waits until every queued event has been sent (or given up), at most `limit`.
    bool flush(std::chrono::milliseconds limit);
    // Sends what is queued within `limit`, then ends the sender thread; the
    // whole stop takes at most `limit`. True when the sender ended within it;
    // false when a request still in flight was left to end on its own within
    // its time-out (what was still queued is given up either way).
    bool stop(std::chrono::milliseconds limit);

    // The envelope for one event (public for the tests).
    std::string envelope(Level level, const std::string& message, const std::string& logger) const;

private:
    // What the sender thread uses lives here, shared with it: a thread left
    // to finish a request on its own after stop() owns its share.
    struct Sender;
    static void run(const std::shared_ptr<Sender>& sender);

    Dsn dsn_;
    std::string release_;
    std::map<std::string, std::string> tags_;
    std::shared_ptr<Sender> sender_;
    std::thread thread_;
};

}  // namespace snipdock::platform
