// What the test executable asks of the automation layer beyond WebDriver.
// Defined in automation.cpp, which only the test executable links.
#pragma once

#include <string>

namespace snipdock::framework {

// The webview trusts the certificate in the PEM file `pem_path` for `host`,
// in place of the usual check for that host. Call before the app is built.
void automation_trust_certificate(std::string pem_path, std::string host);

}  // namespace snipdock::framework
