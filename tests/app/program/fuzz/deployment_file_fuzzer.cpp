// libFuzzer entry for the reader of the deployment settings file (built by
// run_fuzzers.sh with clang, ASan and UBSan). The input is the file, written
// to a folder of its own that holds no certificate. A file applies whole or
// not at all: a refused one gives -1 with a reason and leaves the endpoints
// as they were, and is refused again with the same reason; an applied one
// leaves every cloud URL "https://" and a host alone, the web address
// "https://" and more, and a port in range. The endpoints are put back after
// each input, so that inputs do not depend on each other.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <QString>

#include <unistd.h>

#include "app/program/deployment_settings.h"
#include "net/gateway/gateway_endpoints.h"
#include "tests/support/fuzz/fuzz_check.h"

namespace {

using kbusiness::gateway::GatewayEndpoints;

bool same(const GatewayEndpoints& a, const GatewayEndpoints& b) {
    return a.cameraAppCloudUrl == b.cameraAppCloudUrl && a.businessCloudUrl == b.businessCloudUrl &&
           a.businessAppCloudUrl == b.businessAppCloudUrl && a.bizCloudUrl == b.bizCloudUrl &&
           a.shoppingCloudUrl == b.shoppingCloudUrl && a.msgAlarmCloudUrl == b.msgAlarmCloudUrl &&
           a.messageCloudUrl == b.messageCloudUrl && a.findPwdCloudUrl == b.findPwdCloudUrl &&
           a.platformWebUrl == b.platformWebUrl && a.port == b.port && a.platformCertName == b.platformCertName &&
           a.vpnCertName == b.vpnCertName;
}

// "https://" and a host: nothing a name lookup would choke on.
bool isCloudUrl(const std::string& url, const std::string& before) {
    if (url == before) return true;
    const std::string scheme = "https://";
    if (url.compare(0, scheme.size(), scheme) != 0 || url.size() <= scheme.size()) return false;
    return url.find_first_of("/?#@\\ \t\r\n", scheme.size()) == std::string::npos;
}

// A folder of its own under TMPDIR, which the run script removes.
const std::string& fileName() {
    static const std::string name = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/deployment_fuzz.XXXXXX";
        if (!mkdtemp(folder.data())) std::abort();
        return folder + "/deployment.json";
    }();
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size > (1 << 20)) return 0;
    static const GatewayEndpoints initial = kbusiness::gateway::gatewayEndpoints();
    halvo::fuzz::writeWholeFile(fileName(), data, size);
    const QString path = QString::fromStdString(fileName());

    QString why = QStringLiteral("untouched");
    const int rc = DeploymentSettings::applyFile(path, &why);
    const GatewayEndpoints after = kbusiness::gateway::gatewayEndpoints();
    FUZZ_CHECK(rc == 0 || rc == -1);
    if (rc != 0) {
        FUZZ_CHECK(!why.isEmpty() && why != QStringLiteral("untouched"));
        FUZZ_CHECK(same(after, initial));
        QString again;
        FUZZ_CHECK(DeploymentSettings::applyFile(path, &again) == -1 && again == why);
        FUZZ_CHECK(same(kbusiness::gateway::gatewayEndpoints(), initial));
        return 0;
    }
    FUZZ_CHECK(why == QStringLiteral("untouched"));
    FUZZ_CHECK(isCloudUrl(after.cameraAppCloudUrl, initial.cameraAppCloudUrl));
    FUZZ_CHECK(isCloudUrl(after.businessCloudUrl, initial.businessCloudUrl));
    FUZZ_CHECK(isCloudUrl(after.businessAppCloudUrl, initial.businessAppCloudUrl));
    FUZZ_CHECK(isCloudUrl(after.bizCloudUrl, initial.bizCloudUrl));
    FUZZ_CHECK(isCloudUrl(after.shoppingCloudUrl, initial.shoppingCloudUrl));
    FUZZ_CHECK(isCloudUrl(after.msgAlarmCloudUrl, initial.msgAlarmCloudUrl));
    FUZZ_CHECK(isCloudUrl(after.messageCloudUrl, initial.messageCloudUrl));
    FUZZ_CHECK(isCloudUrl(after.findPwdCloudUrl, initial.findPwdCloudUrl));
    FUZZ_CHECK(after.platformWebUrl == initial.platformWebUrl ||
               (after.platformWebUrl.rfind("https://", 0) == 0 && after.platformWebUrl.size() > 8));
    FUZZ_CHECK(after.port > 0 && after.port <= 65535);
    kbusiness::gateway::setGatewayEndpoints(initial);
    return 0;
}
