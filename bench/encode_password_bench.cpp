// The RSA password form of a device login offer: UserDevComm::encodePassword
// of form 2 (one RSA public-key block over the scrambled password and the
// nonce, as Base64) with the offer's key parsed once by getEncryptInfo,
// against the public-key operations per second that `openssl speed
// -seconds 3 rsa1024` reports for the same key size.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "bench/support/bench_ratio.h"
#include "business/device/device_reply.h"
#include "business/device/device_request.h"
#include "business/device/user_dev_comm.h"
#include "util/log/log.h"
#include "util/string/password_scrambler.h"
#include "util/string/url_coding.h"

namespace {

using namespace kbusiness::device;

// A channel that answers every request with one offer.
class OfferChannel : public DeviceRequest {
public:
    explicit OfferChannel(std::string body)
        : DeviceRequest(std::make_shared<DeviceCommParam>()), body_(std::move(body)) {}
    DeviceResponse send(const std::string&, int, int) override {
        DeviceResponse r;
        r.body = body_;
        return r;
    }
    uint32_t sendAsync(const std::string&, Callback, int, int) override { return 0; }
    int getRequestId() override { return 0; }

private:
    std::string body_;
};

// A 1024-bit public key in the bare Base64 form devices send.
std::string makePublicKey() {
    EVP_PKEY* key = EVP_RSA_gen(1024);
    if (!key) return {};
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, size_t(n));
    BIO_free(bio);
    EVP_PKEY_free(key);
    std::string body;
    std::istringstream lines(pem);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("-----", 0) != 0) body += line;
    return body;
}

EncryptInfo gOffer;

void BM_EncodePasswordRsa(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state) {
        auto text = UserDevComm::encodePassword("Adm1n-password", gOffer, false);
        bytes += text ? text->size() : 0;
        benchmark::DoNotOptimize(text);
    }
    if (bytes == 0) state.SkipWithError("the RSA form failed");
    state.SetItemsProcessed(state.iterations());
}

// Public-key operations per second of `openssl speed -seconds 3 rsa1024`
// (its machine-readable "+F2" line: index, bits, signs and verifications per
// second; a verification is the public-key operation); 0 when it cannot be
// read.
double opensslPublicOpsPerSecond() {
    FILE* pipe = popen("openssl speed -mr -seconds 3 rsa1024 2>/dev/null", "r");
    if (!pipe) return 0;
    double rate = 0;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        int index = 0, bits = 0;
        double sign = 0, verify = 0;
        if (std::sscanf(line, "+F2:%d:%d:%lf:%lf", &index, &bits, &sign, &verify) == 4 && bits == 1024)
            rate = verify;
    }
    pclose(pipe);
    return rate;
}

}  // namespace

BENCHMARK(BM_EncodePasswordRsa)->UseRealTime()->Apply([](auto* b) { halvo::bench::repeatForFastest(b, 5); });

int main(int argc, char** argv) {
    kutil::Log::setLevel(kutil::Log::Error);
    kutil::string::PasswordScramblerSettings settings;
    settings.fixedValue = "bench-fixed-value";
    settings.table = "abcdefghijklmnopqrstuvwxyz0123456789";
    kutil::string::setPasswordScramblerSettings(settings);
    const std::string key = makePublicKey();
    const std::string offer = std::string(R"({"error_code":0,"encrypt_type":["1","2"],"nonce":"a1b2c3d4","key":")") +
                              kutil::string::urlEncode(key) + "\"}";
    auto channel = std::make_shared<OfferChannel>(offer);
    if (UserDevComm().getEncryptInfo(channel, gOffer) != 0 || gOffer.encryptType != 2) {
        std::printf("the offer could not be read\n");
        halvo::bench::printFinalRatio(-1);
        return 1;
    }
    halvo::bench::RatioReporter reporter;
    if (!halvo::bench::runBenchmarks(argc, argv, reporter)) return 1;
    const double oursNs = reporter.fastest("BM_EncodePasswordRsa");
    const double anchorOps = opensslPublicOpsPerSecond();
    if (oursNs <= 0 || anchorOps <= 0) {
        halvo::bench::printFinalRatio(-1);
        return 1;
    }
    const double oursOps = 1e9 / oursNs;
    std::printf("encodePassword form 2: %.0f/s, openssl rsa1024 public-key operations: %.0f/s\n", oursOps, anchorOps);
    // A rate: higher is better, so ours/anchor is rate over rate.
    halvo::bench::printFinalRatio(oursOps / anchorOps);
    return 0;
}
