/*
 * Frames outgoing media and text as multipart parts and takes the incoming stream apart again.
 * Outgoing data goes through writePart, which encrypts if asked, formats the header and hands
 * everything to writeAll. Incoming bytes are driven by process(): the parser finds a part and
 * readies body bytes, and the content type then picks the JSON, header-text or media path, with
 * encrypted media going on to decryptPart. The read ring and its guard are shared with the parser,
 * so both must be set through this class.
 */
#include "media/transport/multipart_handler.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "media/transport/data_channel_errors.h"
#include "media/transport/text_builder.h"
#include "util/log/log.h"

namespace kmedia::transport {

using namespace datachannel;
using kutil::Log;
using kutil::container::SystemBuffer;

namespace {

const char* const kTag = "DataHandler";

}  // namespace

MultipartHandler::MultipartHandler(const std::string& boundary, StatusListener* listener, bool nullPacketAfterPart)
    : NetDeviceDataHandler(listener),
      nullPacketAfterPart_(nullPacketAfterPart),
      decryptErrorBudget_(kDecryptErrorBudget),
      boundary_(boundary) {}

MultipartHandler::~MultipartHandler() = default;

// The base class and the parser must work on the same ring; the parser also goes back to looking
// for a boundary line.
void MultipartHandler::setReadBuffer(std::shared_ptr<SystemBuffer> buffer) {
    NetDeviceDataHandler::setReadBuffer(buffer);
    parser_.setBuffer(std::move(buffer));
}

void MultipartHandler::setGuards(std::mutex* readGuard, std::mutex* writeGuard) {
    NetDeviceDataHandler::setGuards(readGuard, writeGuard);
    parser_.setGuard(readGuard);
}

// An empty boundary is accepted and leaves the earlier one in force; one longer than the parser's
// limit is refused.
bool MultipartHandler::setBoundary(const std::string& boundary) { return parser_.setBoundary(boundary); }

// Optional lines depend on the value: session 0 is written but -1 is not, while a window size of 0
// is left out. contentLength must count the body as sent, which for an encrypted part is the
// ciphertext.
int MultipartHandler::formatPartHeader(const DataPartHeader& h, int32_t contentLength) {
    TextBuilder b(partHeaderBuffer_, sizeof partHeaderBuffer_);
    b.add("--%s\r\n", boundary_.c_str());
    if (h.sessionId >= 0) b.add("%s: %d\r\n", header::kSessionId, h.sessionId);
    b.add("%s: %s\r\n", header::kContentType, h.contentType.c_str());
    if (h.encrypted) b.add("%s: 1\r\n", header::kEncrypt);
    if (h.windowSize > 0) b.add("%s: %d\r\n", header::kWindowSize, h.windowSize);
    if (h.received >= 0) b.add("%s: %lld\r\n", header::kReceived, static_cast<long long>(h.received));
    if (h.sequence >= 0) b.add("%s: %lld\r\n", header::kSequence, static_cast<long long>(h.sequence));
    b.add("%s: %d\r\n\r\n", header::kContentLength, contentLength);
    return b.length();
}

NetDeviceDataHandler::Result MultipartHandler::writePart(const DataPartHeader& h, const uint8_t* data, int n) {
    const uint8_t* body = data;
    int32_t bodyLength = n;
    // PKCS7 padding adds 1 to 16 bytes, so 20 bytes of plaintext become 32 and 32 become 48.
    uint8_t cipher[kMaxPartPayload + 17];
    if (h.encrypted) {
        if (updateEncryptParam() != 0) {
            listener_->onDataError(h.sessionId, kEncryptionFailed);
            Log::print(Log::Error, kTag, "[%p], updateEncryptParam error when send media data", static_cast<void*>(this));
            return Result::ofError(kInvalid);
        }
        int c = knet::utils::AESCrypt::encrypt(*keyParam_, reinterpret_cast<const char*>(data), n,
                                               reinterpret_cast<char*>(cipher));
        if (c <= 0) {
            listener_->onDataError(h.sessionId, kEncryptionFailed);
            Log::print(Log::Error, kTag, "[%p], AESEncrypt error when send media data", static_cast<void*>(this));
            return Result::ofError(kInvalid);
        }
        body = cipher;
        bodyLength = c;
    }
    // The header is formatted after encryption because only then is the body length known.
    const int headerLength = formatPartHeader(h, bodyLength);
    if (headerLength < 0) return Result::ofError(kInvalid);
    if (!writeAll({{partHeaderBuffer_, headerLength}, {body, bodyLength}, {"\r\n", 2}})) {
        return Result::ofError(kNoRoom);
    }
    // The count returned is plaintext, not ciphertext or framing, so the caller can advance its
    // source by it.
    return Result::ofValue(n);
}

// Takes at most kMaxPartPayload bytes for one part; the caller sends the remainder with further
// calls. A length of 0 is an error here, so no empty media part is made.
NetDeviceDataHandler::Result MultipartHandler::writeData(const DataPartHeader& h, const uint8_t* data, int length) {
    if (!writeBuffer_ || !data || length <= 0) return Result::ofError(kInvalid);
    return writePart(h, data, std::min(length, kMaxPartPayload));
}

// Only peeks at the source, so the caller consumes the returned count. An empty source gives
// kNoRoom rather than kInvalid.
NetDeviceDataHandler::Result MultipartHandler::writeFromBuffer(const DataPartHeader& h,
                                                              const std::shared_ptr<SystemBuffer>& source) {
    if (!writeBuffer_ || !source) return Result::ofError(kInvalid);
    const int32_t n = std::min(source->readableSize(), kMaxPartPayload);
    if (n <= 0) return Result::ofError(kNoRoom);
    // Gathered across the source's wrap point; at most one part's worth.
    uint8_t plain[kMaxPartPayload];
    source->peek(0, n, plain);
    return writePart(h, plain, n);
}

// Text goes out as a single part, whatever its length, and is not encrypted even when the header
// asks for it.
NetDeviceDataHandler::Result MultipartHandler::writeText(const DataPartHeader& h, const char* text) {
    if (!writeBuffer_ || !text) return Result::ofError(kInvalid);
    const auto n = static_cast<int32_t>(std::strlen(text));
    DataPartHeader plain = h;
    plain.encrypted = false;
    const int headerLength = formatPartHeader(plain, n);
    if (headerLength < 0) return Result::ofError(kInvalid);
    if (!writeAll({{partHeaderBuffer_, headerLength}, {text, n}, {"\r\n", 2}})) return Result::ofError(kNoRoom);
    return Result::ofValue(n);
}

int MultipartHandler::sendStreamInfo(int sessionId, const StreamInfoRecord& info, bool flag) {
    return deliverSignalPackets(sessionId, info, flag);
}

void MultipartHandler::sendStopMessage() {
    if (writeBuffer_) {
        const std::string tag = "--" + boundary_ + "--\r\n";
        writeAll({{tag.data(), static_cast<int32_t>(tag.size())}});
    }
    Log::print(Log::Debug, kTag, "[%p], session stop stage send end tag", static_cast<void*>(this));
}

// Dropping the key makes the next encrypted part derive it again. The part numbers kept here need
// no clearing, because the parser's reset() leaves its own counter running and the next part
// therefore gets a new number.
void MultipartHandler::reset() {
    parser_.reset();
    partDone_ = false;
    decryptFailed_ = false;
    decryptErrorBudget_ = kDecryptErrorBudget;
    keyParam_.reset();
    decryptor_.reset();
    if (decryptBuffer_) decryptBuffer_->reset();
}

// Runs until input runs out or a listener refuses (-3), the end boundary arrives (1), or the
// stream is broken (-1).
int MultipartHandler::process() {
    // Leftover plaintext goes first: parsing on could start another encrypted part, which empties
    // the decrypt buffer.
    if (partDone_ && decryptBuffer_ && decryptBuffer_->readableSize() > 0) {
        if (deliverDecrypted(decryptSession_) == -3) return -3;
    }
    for (;;) {
        const int r = parser_.parse();
        // With a full ring holding 600 bytes of a 1000-byte body, parse() can ready those 600 and
        // still return -3. The next round then gets -2 and hands them out, which frees room for
        // the rest.
        if (r == -3) {
            // Body bytes made ready in this call are handed out at once.
            if (parser_.bodyRemaining() > 0) continue;
            return -3;
        }
        if (r == 1) {
            listener_->onTeardownReply();
            return 1;
        }
        if (r != 0 && r != -2) {
            listener_->onDataError(-1, kMultipartBroken);
            return -1;
        }
        // -2 with nothing to hand out: bad data was dropped, parse again.
        if (r == -2 && parser_.bodyRemaining() == 0 && parser_.pendingSkip() == 0) continue;
        // This refers to the parser's own header, which a later parse() or reset() overwrites; the
        // handlers copy values they need after calling the listener.
        const DataPartHeader& h = parser_.header();
        if (announcedPart_ != parser_.partNumber()) {
            announcedPart_ = parser_.partNumber();
            if (h.windowSize > 0) listener_->onWindowSize(h.sessionId, h.windowSize);
            if (h.received >= 0) listener_->onStreamSequence(h.sessionId, h.received);
        }
        int step = 0;
        if (h.contentType == "application/json") {
            step = handleJson(r, h);
        } else if (h.contentType == "text/http-header") {
            Log::print(Log::Debug, kTag, "[%p], Get content type:%s", static_cast<void*>(this), h.contentType.c_str());
            // The body is taken and ignored so that the parser can get past the part.
            parser_.copyToCallback(nullptr, [](void*, const uint8_t*, int n) { return Result::ofValue(n); });
        } else {
            step = handleMedia(r, h);
        }
        if (step != 0) return step;
    }
}

// Needs the whole body at once, which parse() signals with 0. A JSON body larger than the ring
// comes in pieces with -2 and so ends as an error, like one cut short.
int MultipartHandler::handleJson(int parseResult, const DataPartHeader& h) {
    if (parseResult == 0) {
        // The extra byte keeps the array non-empty when Content-Length is 0.
        std::vector<uint8_t> text(static_cast<size_t>(h.contentLength) + 1, 0);
        int copied = 0;
        const int c = parser_.copyToArray(h.contentLength, &copied, text.data());
        if (c == -2) return -3;
        if (c == 1) {
            const int sessionId = h.sessionId;
            std::string json(reinterpret_cast<const char*>(text.data()), static_cast<size_t>(copied));
            if (listener_->onJsonMessage(sessionId, json) == 2) forgetSession(sessionId);
            return 0;
        }
    }
    // A JSON body cut short by a boundary line can never be read whole.
    Log::print(Log::Error, kTag, "[%p], multipart copy json fail", static_cast<void*>(this));
    listener_->onDataError(h.sessionId, kMultipartBroken);
    return -1;
}

// Accepts a body in pieces, so the parse result does not matter here. From onPartData, 1 means the
// part is finished, 0 that a piece was taken, -2 to wait and -4 that the switch should be
// considered; other negative values go to the listener as the error code.
int MultipartHandler::handleMedia(int, const DataPartHeader& h) {
    const int sessionId = h.sessionId;
    noteSession(sessionId, h.contentType);
    if (h.encrypted) return decryptPart(h.contentLength, sessionId);
    const int64_t sequence = h.sequence;
    const int v = listener_->onPartData(sessionId, parser_);
    if (v == -2) return -3;
    if (v == -4) {
        if (switchCheck(readableOfReadBuffer() + (decryptBuffer_ ? decryptBuffer_->readableSize() : 0))) {
            listener_->onSwitchDataReady();
        }
        return -3;
    }
    if (v == 1) {
        // Reported only after the last piece, so a reported sequence stands for a part delivered
        // whole.
        if (sequence >= 0) listener_->onStreamSequence(sessionId, sequence);
        if (nullPacketAfterPart_) deliverNullPacket(sessionId);
        return 0;
    }
    if (v < 0) {
        listener_->onDataError(sessionId, v);
        Log::print(Log::Error, kTag, "[%p], Copy data eror", static_cast<void*>(this));
        return -1;
    }
    return 0;
}

}  // namespace kmedia::transport
