/*
 * Runs one HTTPS GET per call on a libcurl easy handle and turns whatever ends it into a normal
 * return or an exception. fetch_text and download each get a handle from make_easy, add their own
 * time bounds, fill a Receiver and pass both to perform, which blocks until the transfer is over.
 * Meanwhile libcurl calls on_data with body bytes and on_progress to look at the abort flag. Both
 * reach the Receiver through a raw pointer, so it has to outlive perform.
 */
#include "plugins/updater/transfer.hpp"

#include <curl/curl.h>

#include <exception>
#include <memory>

namespace snipdock::plugins::updater {

namespace {

// State of one transfer, shared by the callbacks and perform; sink and abort are borrowed from the
// caller. max_bytes starts at 0, which refuses any non-empty body, so it must be set before
// perform.
struct Receiver {
    const std::function<void(const char*, std::size_t)>* sink = nullptr;
    std::size_t received = 0;
    std::size_t max_bytes = 0;
    bool too_large = false;
    std::exception_ptr failure;
    const AbortFlag* abort = nullptr;
};

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* r = static_cast<Receiver*>(user);
    return r->abort && r->abort->load() ? 1 : 0;
}

size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* r = static_cast<Receiver*>(user);
    const size_t n = size * count;
    // Tested before the sink sees the chunk, so the sink never gets more than max_bytes in total:
    // with a limit of 100 and 90 received, a chunk of 10 passes and one of 11 ends the transfer.
    if (r->received + n > r->max_bytes) {
        r->too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    try {
        (*r->sink)(data, n);
    } catch (...) {
        // An exception must not unwind through libcurl's C frames, so it is parked here and
        // perform rethrows it.
        r->failure = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    r->received += n;
    return n;
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

Easy make_easy(const std::string& url, const Trust& trust, const TransferLimits& limits) {
    // The static makes the global start-up run once, also with several threads; a failed start is
    // remembered, so later calls throw as well.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) throw TransferError("The network library could not start");
    Easy curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) throw TransferError("The network library could not start a transfer");
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (trust.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, trust.ca_file->c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_USERAGENT, "SnipDock updater");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
    return curl;
}

void perform(CURL* c, Receiver& receiver, const std::string& what) {
    char error_text[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &receiver);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &receiver);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    // A flag that is already set ends the call before a connection is opened.
    if (receiver.abort && receiver.abort->load()) throw TransferError(kTransferAborted);
    CURLcode code = curl_easy_perform(c);
    // A throwing sink and an oversized body both surface as a write error in code, so their own
    // records are looked at before the general CURLcode handling.
    if (receiver.failure) std::rethrow_exception(receiver.failure);
    if (code == CURLE_ABORTED_BY_CALLBACK) throw TransferError(kTransferAborted);
    if (receiver.too_large) throw TransferError("The " + what + " is larger than the updater accepts");
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_PARTIAL_FILE)
        throw TransferError("The " + what + " was cut short after " + std::to_string(receiver.received) + " bytes");
    if (code != CURLE_OK) {
        std::string detail = *error_text ? error_text : curl_easy_strerror(code);
        if (status == 0) throw TransferError("Cannot reach the update host: " + detail);
        throw TransferError("The " + what + " could not be fetched: " + detail);
    }
    // An HTTP error is still CURLE_OK here, so a 404 is noticed only after its body has gone to
    // the sink; a caller must discard what it received when this throws.
    if (status != 200)
        throw TransferError("The update host answered HTTP " + std::to_string(status) + " for the " + what);
}

}  // namespace

std::string fetch_text(const std::string& url, const Trust& trust, const TransferLimits& limits, const AbortFlag* abort) {
    Easy curl = make_easy(url, trust, limits);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(limits.manifest_timeout.count()));
    std::string body;
    std::function<void(const char*, std::size_t)> sink = [&body](const char* d, std::size_t n) { body.append(d, n); };
    Receiver receiver;
    receiver.sink = &sink;
    receiver.max_bytes = limits.manifest_max_bytes;
    receiver.abort = abort;
    perform(curl.get(), receiver, "update manifest");
    return body;
}

void download(const std::string& url, const Trust& trust, const std::function<void(const char*, std::size_t)>& sink,
              const TransferLimits& limits, const AbortFlag* abort) {
    Easy curl = make_easy(url, trust, limits);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(limits.download_timeout).count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.stall_floor_bytes_per_second);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_window.count()));
    Receiver receiver;
    receiver.sink = &sink;
    receiver.max_bytes = limits.artifact_max_bytes;
    receiver.abort = abort;
    perform(c, receiver, "update download");
}

}  // namespace snipdock::plugins::updater
