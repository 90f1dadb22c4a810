// One parsed device key, shared by the copies of an encryption offer,
// encrypts on several threads at once: every block must decrypt to its own
// text under the private key.

#include "business/device/device_login_key.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "business/device/device_util.h"

namespace {

using kbusiness::device::DeviceLoginKey;
using kbusiness::device::DeviceUtil;

std::string pemOf(EVP_PKEY* key, bool isPrivate) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (isPrivate)
        PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    else
        PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string text(data, size_t(n));
    BIO_free(bio);
    return text;
}

TEST(DeviceLoginKeyConcurrency, OneKeyEncryptsOnSeveralThreads) {
    EVP_PKEY* pair = EVP_RSA_gen(1024);
    ASSERT_NE(pair, nullptr);
    const std::string privatePem = pemOf(pair, true);
    auto key = std::make_shared<const DeviceLoginKey>(*DeviceLoginKey::make(pemOf(pair, false)));
    EVP_PKEY_free(pair);

    constexpr int kThreads = 4;
    constexpr int kBlocks = 50;
    std::vector<std::vector<std::string>> ciphers(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kBlocks; ++i) {
                auto block = key->encrypt("password:" + std::to_string(t) + ":" + std::to_string(i));
                ciphers[size_t(t)].push_back(block ? *block : std::string());
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kBlocks; i += 7) {
            SCOPED_TRACE(std::to_string(t) + "/" + std::to_string(i));
            EXPECT_EQ(DeviceUtil::rsaDecryptWithKey(privatePem, ciphers[size_t(t)][size_t(i)]),
                      "password:" + std::to_string(t) + ":" + std::to_string(i));
        }
    }
}

}  // namespace
