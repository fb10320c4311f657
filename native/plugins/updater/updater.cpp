/*
 * Finds newer releases and installs them over the running AppImage, as two commands of a plugin. A
 * check fetches the manifest, verifies the signed comment, compares versions and stores the
 * release in offered_; an install accepts only a version found there, so a check in the same
 * process has to come first. Both go through run, which answers by the responder and turns
 * exceptions into rejections. mutex_ guards offered_ and installed_, while the atomic installing_
 * keeps a second install out and quitting_ stops transfers.
 */
#include "plugins/updater/updater.hpp"

#include <spdlog/spdlog.h>

#include <atomic>
#include <map>
#include <mutex>

#include "framework/application.hpp"
#include "plugins/support/appimage.hpp"
#include "plugins/updater/install.hpp"
#include "plugins/updater/manifest.hpp"
#include "plugins/updater/minisign.hpp"

namespace snipdock::plugins::updater {

namespace fs = std::filesystem;
using framework::Json;

namespace {

// Process-wide override of the key, CA file and endpoint; while value is empty, plugins keep the
// options they were given.
struct TestTrust {
    std::mutex mutex;
    struct Value {
        std::string public_key_base64;
        fs::path ca_file;
        std::string endpoint;
    };
    std::optional<Value> value;
};

// Built on first use, so it does not depend on the order in which static objects are initialised.
TestTrust& test_trust() {
    static TestTrust t;
    return t;
}

// Not a failure: this install is simply not ours to update.
class PackageManaged : public std::runtime_error {
public:
    PackageManaged() : std::runtime_error(kPackageManaged) {}
};

// Has to be owned by a shared_ptr, as make_plugin arranges: handle calls shared_from_this so that
// a queued job keeps the plugin alive.
class UpdaterPlugin final : public framework::Plugin, public std::enable_shared_from_this<UpdaterPlugin> {
public:
    // The override is copied once, here, so trust set later does not reach a plugin that exists
    // already.
    explicit UpdaterPlugin(Options options) : options_(std::move(options)) {
        std::lock_guard lock(test_trust().mutex);
        if (const auto& trust = test_trust().value) {
            options_.public_key_base64 = trust->public_key_base64;
            options_.trust.ca_file = trust->ca_file;
            if (!trust->endpoint.empty()) options_.endpoint = trust->endpoint;
        }
    }

    std::string name() const override { return "updater"; }

    // Fills only what is still empty, so the test override wins over the options and the options
    // over the context's settings. Only the first entry of "endpoints" is used. A missing or
    // mistyped setting is passed over silently; an empty endpoint is reported by check.
    void setup(framework::App& app) override {
        const Json& settings = app.context().plugins.contains("updater") ? app.context().plugins["updater"] : Json();
        if (options_.endpoint.empty() && settings.contains("endpoints") && settings["endpoints"].is_array() &&
            !settings["endpoints"].empty() && settings["endpoints"][0].is_string())
            options_.endpoint = settings["endpoints"][0].get<std::string>();
        if (options_.public_key_base64.empty() && settings.contains("signing_key") && settings["signing_key"].is_string())
            options_.public_key_base64 = settings["signing_key"].get<std::string>();
        if (options_.current_version.empty()) options_.current_version = app.context().package.version;
        // The bundle type is captured by value and the lookup runs at each image() call, not
        // during setup.
        if (!options_.image_path) {
            options_.image_path = [bundle = app.context().bundle_type] { return support::running_appimage(bundle); };
        }
    }

    // Quitting ends every transfer under way (and so its temporary file)
    // instead of holding the process up for its time-outs; already when the
    // quit is asked for, since the page's shutdown waits for the install
    // request it has running.
    void on_run_event(framework::App&, const framework::RunEvent& event) override {
        // The flag is never cleared, so a transfer started after this point is refused too.
        if (std::holds_alternative<framework::QuitRequested>(event) || std::holds_alternative<framework::Exit>(event))
            quitting_ = true;
    }

    bool handle(const std::string& command, framework::Invocation& inv) override {
        if (command == "check") {
            run(inv, [self = shared_from_this()](const framework::Invocation&) { return self->check(); });
        } else if (command == "download_and_install") {
            // Read outside run's try block: an exception from reading the argument would leave
            // handle itself instead of rejecting through the job.
            const std::string version = inv.args().get<std::string>("version");
            run(inv, [self = shared_from_this(), version](const framework::Invocation&) {
                self->download_and_install(version);
                return Json(nullptr);
            });
        } else {
            return false;
        }
        return true;
    }

private:
    // Network and disk work stays off the main thread.
    template <class Work>
    static void run(framework::Invocation& inv, Work work) {
        // The job holds its own copy of inv, because the caller's reference may be gone when it
        // runs. PackageManaged is caught ahead of std::exception, its indirect base, so that it is
        // logged as information and not as a warning.
        auto job = [work, inv]() {
            try {
                inv.responder.resolve(work(inv));
            } catch (const PackageManaged& e) {
                spdlog::info("[UPDATER] {}: {}", inv.command, e.what());
                inv.responder.reject(e.what());
            } catch (const std::exception& e) {
                spdlog::warn("[UPDATER] {} failed: {}", inv.command, e.what());
                inv.responder.reject(e.what());
            }
        };
        // Without an app the job runs on the calling thread and is finished before handle returns.
        if (inv.app) inv.app->spawn(std::move(job));
        else job();
    }

    // Path of the file to replace, with links resolved. Throws PackageManaged when there is no
    // image, which is how both commands refuse before any network use.
    fs::path image() const {
        auto path = options_.image_path ? options_.image_path() : std::nullopt;
        if (!path) throw PackageManaged();
        std::error_code ec;
        // Replace the file itself when the image is reached through a link.
        fs::path real = fs::canonical(*path, ec);
        if (ec) throw std::runtime_error("Cannot find SnipDock's AppImage at " + path->string() + ": " + ec.message());
        return real;
    }

    Json check() {
        // Called only for its exception; the path itself is not needed to check.
        image();
        if (options_.endpoint.empty()) throw std::runtime_error("This build has no update address");
        auto current = parse_version(options_.current_version);
        if (!current)
            throw std::runtime_error("The running version \"" + options_.current_version + "\" is not a release version");
        Release release = parse_manifest(fetch_text(options_.endpoint, options_.trust, options_.limits, &quitting_));
        // A release is offered only when installing it can succeed: the
        // manifest's version is a label, the signed comment says what it is.
        verify_trusted_comment(release.signature, parse_public_key_base64(options_.public_key_base64));
        check_signed_release(release);
        // What this process installed already is on disk: a page that checks
        // again (after a reload) must not fetch the same release once more.
        std::optional<Version> installed;
        {
            std::lock_guard lock(mutex_);
            installed = installed_;
        }
        // The later of the running and the installed version. Running 1.2.0 with 1.3.0 already
        // installed, a published 1.3.0 gives null, while 1.4.0 is offered with 1.2.0 as
        // currentVersion.
        const Version& on_disk = installed && is_newer(*installed, *current) ? *installed : *current;
        if (!is_newer(release.version, on_disk)) {
            spdlog::info("[UPDATER] {} is current (the update host offers {})", on_disk.text, release.version.text);
            return Json(nullptr);
        }
        spdlog::info("[UPDATER] Update {} is available (running {})", release.version.text, current->text);
        // Built before the release is moved into offered_, since it copies its fields.
        Json answer{{"version", release.version.text},
                    {"currentVersion", current->text},
                    {"notes", release.notes},
                    {"date", release.pub_date}};
        std::lock_guard lock(mutex_);
        // A repeated check of the same version replaces the entry, so an install uses the address
        // and signature seen last.
        offered_.insert_or_assign(release.version.text, std::move(release));
        return answer;
    }

    void download_and_install(const std::string& version) {
        const fs::path target = image();
        std::optional<Release> release;
        {
            // Copied out so that the lock is not held during the download and a concurrent check
            // may change the map.
            std::lock_guard lock(mutex_);
            auto it = offered_.find(version);
            if (it != offered_.end()) release = it->second;
        }
        if (!release) throw std::runtime_error("No check in this session offered the update to version " + version);
        const PublicKey key = parse_public_key_base64(options_.public_key_base64);
        // Refused before a byte is fetched: the signed comment says which
        // release the artifact is, whatever the manifest labels it.
        verify_trusted_comment(release->signature, key);
        check_signed_release(*release);
        // exchange sets the flag and reads its old value in one step, so only one of two
        // simultaneous requests goes on. Done is made after it: a refused request must not clear
        // the flag of the install under way.
        if (installing_.exchange(true)) throw std::runtime_error("An update is already being installed");
        struct Done {
            std::atomic<bool>& flag;
            ~Done() { flag = false; }
        } done{installing_};
        spdlog::info("[UPDATER] Downloading {} to replace {}", version, target.string());
        // The first callback streams the artifact into the sink it is given; the second throws
        // when the staged file does not match the signature. Both refer to locals of this call and
        // must not outlive it.
        install_over(target, InstallSteps{
                                 [&](const std::function<void(const char*, std::size_t)>& sink) {
                                     download(release->artifact_url, options_.trust, sink, options_.limits, &quitting_);
                                 },
                                 [&](const fs::path& staged) { verify_file(staged, release->signature, key); },
                                 {}});
        spdlog::info("[UPDATER] Installed {} over {}; it takes effect at the next launch", version, target.string());
        // Reached only when install_over did not throw: after a failure the offer stays and can be
        // tried again without a new check.
        std::lock_guard lock(mutex_);
        offered_.erase(version);
        installed_ = release->version;
    }

    Options options_;
    // Held for short map and version accesses, never across network or disk work.
    std::mutex mutex_;
    std::map<std::string, Release> offered_;  // by version text
    std::optional<Version> installed_;  // in this process
    std::atomic<bool> installing_{false};
    AbortFlag quitting_{false};
};

}  // namespace

// A later call replaces all three values, so leaving out endpoint drops one set earlier.
void trust_for_tests(std::string public_key_base64, fs::path ca_file, std::string endpoint) {
    std::lock_guard lock(test_trust().mutex);
    test_trust().value = TestTrust::Value{std::move(public_key_base64), std::move(ca_file), std::move(endpoint)};
}

std::shared_ptr<framework::Plugin> make_plugin(Options options) {
    return std::make_shared<UpdaterPlugin>(std::move(options));
}

}  // namespace snipdock::plugins::updater
