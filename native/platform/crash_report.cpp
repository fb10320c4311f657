/*
 * Packs failure messages into Sentry envelopes and posts them with libcurl from one background
 * thread. The parsed DSN supplies both the URL and the key sent in the request header. Callers
 * build the envelope on their own thread and queue it under the mutex; the sender takes one at a
 * time and lets go of the mutex while the request runs. `wake` tells the sender of work or a stop,
 * and `idle` tells waiters that the queue has drained or the thread has ended.
 */
#include "platform/crash_report.hpp"

#include <curl/curl.h>
#include <pthread.h>

#include <cctype>
#include <ctime>
#include <nlohmann/json.hpp>
#include <random>

namespace snipdock::platform {

namespace {

// Each 64-bit value gives 16 digits, lowest four bits first. The generator is per thread, so
// concurrent captures need no lock.
std::string random_hex32() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (int half = 0; half < 2; ++half) {
        std::uint64_t v = rng();
        for (int i = 0; i < 16; ++i, v >>= 4) out += kHex[v & 0xF];
    }
    return out;
}

std::string utc_now_rfc3339() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// curl treats a smaller return value as a write error and fails the transfer. Without a callback
// it would print the response to stdout.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

std::once_flag g_curl_once;

bool send_envelope(const Dsn& dsn, const CrashReportLimits& limits, const std::string& body) {
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    std::string url = dsn.envelope_url();
    std::string auth = "X-Sentry-Auth: Sentry sentry_version=7, sentry_client=snipdock-native/1.0, sentry_key=" + dsn.public_key;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-sentry-envelope");
    headers = curl_slist_append(headers, auth.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // curl keeps this pointer without copying, so `body` must stay unchanged until
    // curl_easy_perform returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // Keeps curl from using signals for time-outs, which doesn't suit a process with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.request_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // A transfer that ends in HTTP 500 is still CURLE_OK, so the status is needed as well. The
    // sender loop ignores the result: a failed event is not retried.
    return rc == CURLE_OK && status >= 200 && status < 300;
}

}  // namespace

// `path` starts and ends with a slash, so none is added around it.
std::string Dsn::envelope_url() const { return scheme + "://" + host + path + "api/" + project_id + "/envelope/"; }

// After the scheme, "k1:x@h:9000/a/42" gives key "k1", host "h:9000", path "/a/" and project "42".
std::optional<Dsn> parse_dsn(std::string_view text) {
    Dsn dsn;
    dsn.text = std::string(text);
    auto sep = text.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    dsn.scheme = std::string(text.substr(0, sep));
    if (dsn.scheme != "https" && dsn.scheme != "http") return std::nullopt;
    std::string_view rest = text.substr(sep + 3);
    auto at = rest.find('@');
    auto slash = rest.find('/');
    if (at == std::string_view::npos || slash == std::string_view::npos || at > slash) return std::nullopt;
    std::string_view user = rest.substr(0, at);
    dsn.public_key = std::string(user.substr(0, user.find(':')));
    dsn.host = std::string(rest.substr(at + 1, slash - at - 1));
    std::string_view path = rest.substr(slash);
    // Always found, since `path` begins with a slash. A trailing slash leaves the project id
    // empty, which is rejected below.
    auto last = path.rfind('/');
    dsn.path = std::string(path.substr(0, last + 1));
    dsn.project_id = std::string(path.substr(last + 1));
    auto plain = [](const std::string& s, auto ok) {
        if (s.empty()) return false;
        for (unsigned char c : s)
            if (!ok(c)) return false;
        return true;
    };
    // The key is copied into a header line, so letters and digits only also keeps line breaks out
    // of it.
    if (!plain(dsn.public_key, [](unsigned char c) { return std::isalnum(c) != 0; })) return std::nullopt;
    if (!plain(dsn.project_id, [](unsigned char c) { return std::isdigit(c) != 0; })) return std::nullopt;
    if (!plain(dsn.host, [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']'; }))
        return std::nullopt;
    return dsn;
}

// `mutex` guards the queue and the three flags. `dsn` and `limits` are const, so the sender reads
// them unlocked during a request.
struct CrashReporter::Sender {
    Sender(Dsn dsn, CrashReportLimits limits) : dsn(std::move(dsn)), limits(limits) {}
    const Dsn dsn;
    const CrashReportLimits limits;
    std::mutex mutex;
    std::condition_variable wake, idle;
    std::deque<std::string> queue;
    bool sending = false;
    bool stopping = false;
    bool finished = false;
};

CrashReporter::CrashReporter(Dsn dsn, std::string release, std::map<std::string, std::string> tags,
                             CrashReportLimits limits)
    : dsn_(dsn), release_(std::move(release)), tags_(std::move(tags)),
      sender_(std::make_shared<Sender>(std::move(dsn), limits)) {
    std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // Captures the shared state and not `this`, so a detached thread can outlive the reporter.
    thread_ = std::thread([sender = sender_] {
        pthread_setname_np(pthread_self(), "snipdock-crash");
        run(sender);
    });
}

// Waits for nothing: events still queued are dropped unless flush or stop ran first.
CrashReporter::~CrashReporter() { stop(std::chrono::milliseconds{0}); }

std::string CrashReporter::envelope(Level level, const std::string& message, const std::string& logger) const {
    using nlohmann::ordered_json;
    std::string id = random_hex32();
    ordered_json event = {
        {"event_id", id},
        {"timestamp", static_cast<double>(std::time(nullptr))},
        {"platform", "native"},
        {"level", level == Level::Fatal ? "fatal" : "error"},
        {"logger", logger},
        {"release", release_},
        {"tags", tags_},
        {"message", {{"formatted", message}}},
    };
    // Invalid UTF-8 in a message is replaced instead of throwing. The output has no line breaks,
    // which separate the parts of an envelope.
    auto dump = [](const ordered_json& j) { return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace); };
    std::string payload = dump(event);
    ordered_json header = {{"event_id", id}, {"dsn", dsn_.text}, {"sent_at", utc_now_rfc3339()}};
    // The length counts the bytes of the serialized payload, so the payload is dumped first.
    ordered_json item = {{"type", "event"}, {"length", payload.size()}, {"content_type", "application/json"}};
    return dump(header) + "\n" + dump(item) + "\n" + payload + "\n";
}

void CrashReporter::capture_message(Level level, const std::string& message, const std::string& logger) {
    // Built before locking, so the JSON work holds up neither the sender nor other callers.
    std::string body = envelope(level, message, logger);
    std::lock_guard lock(sender_->mutex);
    // The event in flight has already left the queue, so a limit of 64 allows 65 unsent events.
    if (sender_->stopping || sender_->queue.size() >= sender_->limits.queue) return;
    sender_->queue.push_back(std::move(body));
    sender_->wake.notify_one();
}

bool CrashReporter::flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(sender_->mutex);
    // `sending` covers the last event, which is out of the queue but not yet finished.
    return sender_->idle.wait_for(lock, limit, [&] { return sender_->queue.empty() && !sender_->sending; });
}

bool CrashReporter::stop(std::chrono::milliseconds limit) {
    if (!thread_.joinable()) return true;
    // Both waits share this deadline, so the second gets only what the first left over.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool finished = false;
    {
        std::unique_lock lock(sender_->mutex);
        sender_->idle.wait_until(lock, deadline, [&] { return sender_->queue.empty() && !sender_->sending; });
        sender_->stopping = true;
        // The sender exits only on an empty queue, so clearing it leaves at most the current
        // request to finish.
        sender_->queue.clear();
        sender_->wake.notify_all();
        finished = sender_->idle.wait_until(lock, deadline, [&] { return sender_->finished; });
    }
    // `finished` is the last thing the sender sets, so the join hardly waits.
    if (finished) thread_.join();
    else thread_.detach();
    return finished;
}

void CrashReporter::run(const std::shared_ptr<Sender>& sender) {
    std::unique_lock lock(sender->mutex);
    while (true) {
        sender->wake.wait(lock, [&] { return sender->stopping || !sender->queue.empty(); });
        if (sender->stopping && sender->queue.empty()) break;
        std::string next = std::move(sender->queue.front());
        sender->queue.pop_front();
        // Set before unlocking, so no waiter can see an empty queue and take the event for sent.
        sender->sending = true;
        lock.unlock();
        send_envelope(sender->dsn, sender->limits, next);
        lock.lock();
        sender->sending = false;
        if (sender->queue.empty()) sender->idle.notify_all();
    }
    sender->finished = true;
    sender->idle.notify_all();
}

}  // namespace snipdock::platform
