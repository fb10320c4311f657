// The test build: the real application plus the automation layer and a probe
// facility that the end-to-end suites use to exercise the IPC road itself.
#include <cstdio>
#include <cstdlib>

#include "app/e2e_plugin.hpp"
#include "framework/automation.hpp"
#include "framework/engine_settings.hpp"
#include "plugins/updater/updater.hpp"
#include "src/runtime.hpp"

int main(int argc, char** argv) {
    // Before any thread exists: the environment is not to change once one does.
    snipdock::framework::set_engine_switches();
    // The stand-ins of the remote services present a certificate from a CA
    // made for the test run; the test executable trusts exactly it, for the
    // loopback host. The release executable never reads this variable.
    if (const char* cert = std::getenv("SNIPDOCK_TEST_TLS_CERT"); cert && *cert)
        snipdock::framework::automation_trust_certificate(cert, "127.0.0.1");
    // Each run of the update host signs with a key made for that run, behind
    // the run's CA: the test executable checks updates against exactly those.
    const char* update_key = std::getenv("SNIPDOCK_TEST_UPDATER_PUBKEY");
    const char* update_ca = std::getenv("SNIPDOCK_TEST_UPDATER_CA");
    // A suite that runs its own update host on a free port names its manifest.
    const char* update_endpoint = std::getenv("SNIPDOCK_TEST_UPDATER_ENDPOINT");
    if (update_key && *update_key && update_ca && *update_ca)
        snipdock::plugins::updater::trust_for_tests(update_key, update_ca, update_endpoint ? update_endpoint : "");
    snipdock::runtime::RunOptions options;
    options.extra_plugins.push_back(std::make_shared<snipdock::e2e::ProbePlugin>());
    for (const char* cmd : snipdock::e2e::ProbePlugin::commands()) options.extra_grants.insert(std::string("e2e|") + cmd);
    int status = snipdock::runtime::run(argc, argv, std::move(options));
    // The app runs as the driver's child, so the suites cannot wait for its
    // status themselves: it is reported here, after the event loop has ended.
    std::fprintf(stderr, "[E2E] snipdock-e2e exiting with status %d\n", status);
    std::fflush(stderr);
    return status;
}
