// Media encryption of the multipart handler: the AES key exchange, the
// decryption of received parts and the delivery of their plaintext.
#include <algorithm>

#include <openssl/err.h>

#include "media/transport/data_channel_errors.h"
#include "media/transport/key_exchange.h"
#include "media/transport/multipart_handler.h"
#include "util/log/log.h"

namespace kmedia::transport {

using namespace datachannel;
using kutil::Log;
using knet::utils::AESCrypt;
using kutil::container::SystemBuffer;

namespace {

const char* const kTag = "DataHandler";

// ERR_get_error takes the oldest entry off the calling thread's OpenSSL error queue, so a second
// call for the same failure would not find that entry again.
std::string lastOpenSslError() {
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return text;
}

}  // namespace

// Derives key and IV on first use and keeps them in keyParam_ until reset(). The listener is asked
// for credentials only while the user name or the exchange text is empty. A failed check does not
// return at once: the remaining items are still checked and logged, and keyParam_ is set only when
// all of them passed.
int MultipartHandler::updateEncryptParam() {
    if (keyParam_) return 0;
    if (userName_.empty() || keyExchange_.empty()) listener_->getCredentials(userName_, password_, keyExchange_);
    if (keyExchange_.empty()) return -1;
    KeyExchangeValues v;
    bool failed = !readKeyExchange(keyExchange_, &v);
    if (failed) Log::print(Log::Error, kTag, "[%p], AES key-exchange value too long", static_cast<void*>(this));
    auto param = std::make_unique<AESCrypt::Param>();
    param->mode = -1;
    param->padding = AESCrypt::PaddingPKCS7;
    if (v.algorithm != "MD5") {
        Log::print(Log::Debug, kTag, "AES key-exchange unknown algorithm");
        failed = true;
    }
    unsigned char key[16];
    // The user named in the exchange text, not userName_, picks the password. The key is MD5 of
    // nonce:password and the IV is MD5 of username:nonce, so for user "admin" and nonce "n1" the
    // IV hashes "admin:n1". Each digest is 16 bytes, the size of an AES-128 key and of an AES
    // block.
    if (v.username == "admin") {
        md5Joined(v.nonce, password_, key);
    } else if (v.username == "none") {
        md5Joined(v.nonce, fixedPassword_, key);
    } else {
        Log::print(Log::Error, kTag, "[%p], AES key-exchange unknown username", static_cast<void*>(this));
        failed = true;
        md5Joined(v.nonce, std::string(), key);
    }
    unsigned char iv[16];
    md5Joined(v.username, v.nonce, iv);
    param->setKey(key, sizeof key);
    param->setIv(iv, sizeof iv);
    if (v.cipher == "AES_128_CBC") {
        param->mode = AESCrypt::ModeCBC;
    } else {
        Log::print(Log::Error, kTag, "[%p], AES key-exchange unknown cipher", static_cast<void*>(this));
        failed = true;
    }
    if (v.padding == "PKCS7_16") {
        param->padding = AESCrypt::PaddingPKCS7;
    } else {
        Log::print(Log::Error, kTag, "[%p], AES key-exchange unknown padding", static_cast<void*>(this));
        failed = true;
    }
    if (failed) return -1;
    keyParam_ = std::move(param);
    return 0;
}

// Called again for each piece of a part's body; length is the Content-Length of the whole part,
// not of the piece. Returns 0 to go on parsing, -3 to wait, and -1 after the listener was told of
// an error.
int MultipartHandler::decryptPart(int length, int sessionId) {
    if (length > kMaxEncryptedPart) {
        Log::print(Log::Error, kTag, "[%p], encrypted part of %d bytes over the bound", static_cast<void*>(this), length);
        listener_->onDataError(sessionId, kEncryptionFailed);
        return -1;
    }
    if (!decryptBuffer_) {
        decryptBuffer_ = std::shared_ptr<SystemBuffer>(SystemBuffer::create());
        decryptBuffer_->allocate(std::max(kDecryptBufferSize, length + 1));
    }
    // A new part number marks the first piece. The per-part state is set up only then, because
    // later pieces continue the same cipher chain and append to the same plaintext.
    if (decryptingPart_ != parser_.partNumber()) {
        decryptingPart_ = parser_.partNumber();
        partDone_ = false;
        decryptFailed_ = false;
        decryptSession_ = sessionId;
        decryptSequence_ = parser_.header().sequence;
        if (updateEncryptParam() != 0) {
            listener_->onDataError(sessionId, kEncryptionFailed);
            return -1;
        }
        if (!decryptor_) decryptor_ = std::make_unique<AESCrypt>();
        // Every encrypted part begins a new CBC chain from the same key and IV, so a part that
        // failed does not spoil the next one.
        if (!decryptor_->init(*keyParam_)) {
            Log::print(Log::Error, kTag, "[%p], Aes decrypt init error, %s", static_cast<void*>(this),
                       lastOpenSslError().c_str());
            listener_->onDataError(sessionId, kEncryptionFailed);
            return -1;
        }
        decryptBuffer_->reset();
        if (decryptBuffer_->writableSize() < length) {
            Log::print(Log::Warning, kTag, "[%p], multipart data part len %d > %d, reconstruct plain sysbuffer",
                       static_cast<void*>(this), length, decryptBuffer_->writableSize());
            decryptBuffer_->allocate(length + 1);
        }
    }
    // Chunks go straight from the receive ring into the decrypt buffer,
    // which holds the whole part without wrapping: it was emptied at the
    // part's start and is larger than the part.
    const int c = parser_.copyToCallback(nullptr, [this](void*, const uint8_t* data, int n) {
        // After a failure the rest of the part is reported as taken without being decrypted, which
        // lets the parser move past it to the next part.
        if (decryptFailed_) return Result::ofValue(n);
        if (!decryptBuffer_ || !decryptor_ || decryptBuffer_->contiguousWritable() < n) return Result::ofError(-1);
        int out = decryptor_->decryptUpdate(reinterpret_cast<const char*>(data), n, decryptBuffer_->writePointer());
        if (out < 0) return Result::ofError(-1);
        decryptBuffer_->commitWriteUnchecked(out);
        return Result::ofValue(n);
    });
    // Here -2 means no bytes can be taken yet, 0 that a piece was taken and more of the part is to
    // come, another negative value that the copy failed, and a positive one that the part is
    // complete.
    if (c == -2) return -3;
    if (c == 0) return 0;
    if (c < 0) {
        decryptFailed_ = true;
        return decryptFailure(sessionId);
    }
    // From here process() may resume the delivery. A failed part has an empty decrypt buffer, so
    // nothing of it is handed out.
    partDone_ = true;
    if (decryptFailed_) return 0;
    // The last block is always finished, also for a part of a single block
    // whose updates gave no plaintext yet.
    if (decryptBuffer_->contiguousWritable() < static_cast<int32_t>(AESCrypt::kBlockSize)) {
        return decryptFailure(sessionId);
    }
    const int out = decryptor_->decryptFinal(decryptBuffer_->writePointer());
    if (out < 0) {
        Log::print(Log::Error, kTag, "[%p], aes decrypt final faild, %s", static_cast<void*>(this),
                   lastOpenSslError().c_str());
        return decryptFailure(sessionId);
    }
    decryptBuffer_->commitWriteUnchecked(out);
    decryptor_->reset();
    // Only a part that decrypted whole ends a run of failures.
    decryptErrorBudget_ = kDecryptErrorBudget;
    return deliverDecrypted(sessionId) == -3 ? -3 : 0;
}

// Drops the plaintext gathered so far and forgives a limited run of failures. With a budget of 3,
// three failures in a row return 0; the fourth refills the budget, reports the error and returns
// -1.
int MultipartHandler::decryptFailure(int sessionId) {
    if (!decryptBuffer_ || !decryptor_) {
        listener_->onDataError(sessionId, kEncryptionFailed);
        return -1;
    }
    decryptBuffer_->reset();
    decryptor_->reset();
    if (--decryptErrorBudget_ >= 0) return 0;
    decryptErrorBudget_ = kDecryptErrorBudget;
    Log::print(Log::Error, kTag, "[%p], too many errors when decrypting", static_cast<void*>(this));
    listener_->onDataError(sessionId, kEncryptionFailed);
    return -1;
}

// Offers the plaintext to the listener and keeps what it does not take. If it takes 60 of 100
// bytes, 40 stay and -3 is returned; the next process() offers those 40 before it parses on. The
// sequence is reported once the last byte is taken, or at once for an empty plaintext.
int MultipartHandler::deliverDecrypted(int sessionId) {
    if (!decryptBuffer_) return -3;
    const int32_t n = decryptBuffer_->readableSize();
    if (n > 0) {
        const Result r = listener_->onStreamData(sessionId, reinterpret_cast<const uint8_t*>(decryptBuffer_->dataAt(0)),
                                                 n, kStreamChunk);
        if (r.hasError()) {
            // Error -4 asks for the switch check, which counts both the undecrypted bytes in the
            // ring and the plaintext still held here.
            if (r.error() == -4 && switchCheck(readableOfReadBuffer() + decryptBuffer_->readableSize())) {
                listener_->onSwitchDataReady();
            }
            return -3;
        }
        decryptBuffer_->consume(std::clamp(r.value(), 0, n));
        if (decryptBuffer_->readableSize() > 0) return -3;
    }
    afterPartDelivered(sessionId);
    return 0;
}

// A negative sequence means the part carried none, so nothing is reported for it.
void MultipartHandler::afterPartDelivered(int sessionId) {
    if (decryptSequence_ >= 0) listener_->onStreamSequence(sessionId, decryptSequence_);
    if (nullPacketAfterPart_) deliverNullPacket(sessionId);
}

}  // namespace kmedia::transport
