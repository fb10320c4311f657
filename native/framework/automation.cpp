// Lets WebKit's WebDriver drive the main view. Linked into test builds only:
// a release executable never accepts an automation session. A launch of the
// test executable that the driver did not make (a link opened through the
// desktop) is an ordinary one: it hands itself over to the running instance.
#include <spdlog/spdlog.h>

#include <string>
#include <utility>
#include <vector>

#include "framework/application.hpp"
#include "framework/automation.hpp"
#include "framework/webdriver_launch.hpp"

namespace snipdock::framework {
namespace {

// Certificates the test executable trusts for one host each, in place of the
// usual check for that host; every other host is checked as usual.
std::vector<std::pair<std::string, std::string>> g_trusted_certificates;

void allow_trusted_certificates(WebKitWebContext* context) {
    for (const auto& [path, host] : g_trusted_certificates) {
        GError* error = nullptr;
        GTlsCertificate* certificate = g_tls_certificate_new_from_file(path.c_str(), &error);
        if (!certificate) {
            spdlog::error("[AUTOMATION] Could not read the certificate {} for {}: {}", path, host,
                          error ? error->message : "unknown error");
            if (error) g_error_free(error);
            continue;
        }
        webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
        g_object_unref(certificate);
        spdlog::info("[AUTOMATION] trusting the certificate {} for {}", path, host);
    }
}

class WebDriverAutomation final : public AutomationSupport {
public:
    void on_context_created(App& app, WebKitWebContext* context) override {
        app_ = &app;
        allow_trusted_certificates(context);
        if (!controlled_by_automation()) {
            spdlog::info("[AUTOMATION] not started by WebDriver: no automation session is accepted");
            return;
        }
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(&WebDriverAutomation::on_started), this);
    }
    bool controlled_by_automation() const override {
        // Read once, on the main thread before any other starts.
        static const bool driven = this_process_launched_by_webdriver();
        return driven;
    }

private:
    static void on_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
        auto* me = static_cast<WebDriverAutomation*>(self);
        const auto& pkg = me->app_->context().package;
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, pkg.product_name.c_str());
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(&WebDriverAutomation::on_create_view), self);
        spdlog::info("[AUTOMATION] session started");
    }

    static WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer self) {
        auto* me = static_cast<WebDriverAutomation*>(self);
        Window* main = me->app_->window("main");
        if (!main) return nullptr;
        if (!me->close_connected_) {
            me->close_connected_ = true;
            g_signal_connect(main->webview(), "close", G_CALLBACK(+[](WebKitWebView*, gpointer p) {
                                 // The driver closes the view when its session ends.
                                 static_cast<App*>(p)->exit(0);
                             }),
                             me->app_);
        }
        return main->webview();
    }

    App* app_ = nullptr;
    bool close_connected_ = false;
};

WebDriverAutomation g_instance;
struct Register {
    Register() { set_automation_support(&g_instance); }
} g_register;

}  // namespace

void automation_trust_certificate(std::string pem_path, std::string host) {
    g_trusted_certificates.emplace_back(std::move(pem_path), std::move(host));
}

}  // namespace snipdock::framework
