#include "media/transport/multipart_parser.h"

#include <algorithm>

#include "media/transport/data_channel_errors.h"
#include "util/log/log.h"

namespace kmedia::transport {

namespace {
const char* const kTag = "DataHandler";
}

using namespace datachannel;
using kutil::Log;

void MultipartParser::setBuffer(std::shared_ptr<kutil::container::SystemBuffer> buffer) {
    NetDeviceDataParser::setBuffer(std::move(buffer));
    state_ = 1;
}

bool MultipartParser::setBoundary(const std::string& boundary) {
    if (boundary.empty()) return true;
    if (static_cast<int32_t>(boundary.size()) > kMaxBoundary) {
        Log::print(Log::Error, kTag, "[%p], refused boundary of %zu characters", static_cast<void*>(this),
                   boundary.size());
        return false;
    }
    boundaryLine_ = boundary + "\r\n";
    endBoundary_ = boundary + "--";
    return true;
}

void MultipartParser::reset() {
    state_ = 1;
    boundaryPrefix_ = 0;
    delivered_ = 0;
    bodyRemaining_ = 0;
    // A boundary line queued for dropping belongs to the stream before the reset.
    pendingSkip_ = 0;
    header_.clear();
}

int MultipartParser::finishCopy() {
    if (pendingSkip_ > 0) {
        drop(pendingSkip_);
        pendingSkip_ = 0;
    }
    return state_ != 3 ? 1 : 0;
}

int MultipartParser::parse() {
    if (boundaryLine_.empty() || !buffer_) return -3;
    if (bodyRemaining_ > 0 || pendingSkip_ > 0) return -2;
    Step step(guard_);
    if (state_ == 0) return -3;
    int r = 0;
    if (state_ == 1 && (r = findBoundary()) != 0) return r;
    if (state_ == 2 && (r = readHeaders()) != 0) return r;
    if (state_ == 3) return readBody();
    return -3;
}

int MultipartParser::findBoundary() {
    const auto b = buffer_->find(boundaryLine_.data(), static_cast<int32_t>(boundaryLine_.size()));
    const auto e = buffer_->find(endBoundary_.data(), static_cast<int32_t>(endBoundary_.size()));
    if (!b && !e) {
        // Nothing is dropped while no boundary is visible, unless the ring is
        // full: then only what may be the start of a boundary line is kept,
        // so the stream can go on.
        if (buffer_->writableSize() == 0) {
            int32_t keep = static_cast<int32_t>(boundaryLine_.size()) - 1;
            int32_t dropped = buffer_->readableSize() - keep;
            Log::print(Log::Error, kTag, "[%p], data may error, full, drop trash data:%d", static_cast<void*>(this),
                       dropped);
            drop(dropped);
        }
        return -3;
    }
    if (e && (!b || *e < *b)) {
        Log::print(Log::Debug, kTag, "[%p], ==========get end boundary==========", static_cast<void*>(this));
        drop(*e + static_cast<int32_t>(boundaryLine_.size()));
        return 1;
    }
    drop(*b + static_cast<int32_t>(boundaryLine_.size()));
    state_ = 2;
    return 0;
}

int MultipartParser::readHeaders() {
    if (!startsWith("\r\n", 2) && !buffer_->find("\r\n\r\n", 4)) {
        if (buffer_->writableSize() > 0) return -3;
        Log::print(Log::Error, kTag, "[%p], multipart could not find part header and full", static_cast<void*>(this));
        return -1;
    }
    headers_.clear();
    header_.clear();
    std::string name, value;
    while (!startsWith("\r\n", 2)) {
        int32_t n = 0, line = 0;
        if (!measureHeaderLine(&n, &line)) return -1;
        if (n > kMaxHeaderName) {
            Log::print(Log::Warning, kTag, "multipart header may occur error data, just advnce : %d and reset parse",
                       n + 2);
            drop(std::min(n + 2, line + 2));
            reset();
            return -2;
        }
        readText(0, n, kMaxHeaderName, &name);
        int32_t v = line - n - 2;
        if (v < 0) v = 0;  // a line without ": " has no value
        if (!readText(std::min(n + 2, line), v, kMaxHeaderValue, &value)) {
            Log::print(Log::Warning, kTag, "multipart header overflow just advance : %d", v + 2);
        }
        drop(line + 2);
        if (!recordHeader(name, value)) {
            Log::print(Log::Error, kTag, "[%p], multipart bad content length", static_cast<void*>(this));
            return -1;
        }
    }
    drop(2);
    if (header_.contentLength < 0) {
        Log::print(Log::Error, kTag, "[%p], multipart part without content length", static_cast<void*>(this));
        return -1;
    }
    state_ = 3;
    bodyMode_ = 0;
    delivered_ = 0;
    ++partNumber_;
    return 0;
}

bool MultipartParser::boundaryWithin(int32_t count, int32_t* at) const {
    const int32_t B = static_cast<int32_t>(boundaryLine_.size());
    const auto b = buffer_->find(boundaryLine_.data(), B);
    if (!b || *b + B > count) return false;
    *at = *b;
    return true;
}

int MultipartParser::readBody() {
    const int32_t a = buffer_->readableSize();
    if (a <= 0) return -3;
    const int32_t L = header_.contentLength;
    if (bodyMode_ == 0) {
        if (a < L + 2) {
            if (a >= L && header_.contentType == "application/json") {
                // A whole boundary line among the counted bytes is told from
                // body only by the two bytes after them: while the ring has
                // room they are waited for, so the part ends as it does when
                // they come with it.
                int32_t at = 0;
                const bool undecided = boundaryWithin(L, &at) && (a == L || buffer_->byteAt(L) == '\r');
                if (undecided && buffer_->writableSize() > 0) return -3;
                Log::print(Log::Verbose, kTag, "[%p], get json just peek boundary_", static_cast<void*>(this));
                bodyMode_ = 2;
            } else if (buffer_->writableSize() > 0) {
                return -3;
            } else {
                bodyMode_ = 2;
            }
        } else if (buffer_->byteAt(L) == '\r' && buffer_->byteAt(L + 1) == '\n') {
            bodyMode_ = 1;
            bodyRemaining_ = L;
        } else {
            Log::print(Log::Warning, kTag, "[%p], not match boundary_ after one part, start peek boudary",
                       static_cast<void*>(this));
            bodyMode_ = 2;
        }
    }
    if (bodyMode_ == 2) {
        int r = peekForBoundary(a);
        if (r != 0) return r;
    }
    if (delivered_ + bodyRemaining_ >= L) {
        state_ = 1;
        return 0;
    }
    return -3;
}

int MultipartParser::peekForBoundary(int32_t a) {
    const int32_t B = static_cast<int32_t>(boundaryLine_.size());
    int32_t at = 0;
    if (boundaryPrefix_ > 0) {
        // A boundary line's length is what it takes to tell: waiting for one
        // byte more would keep a single held byte with B - 1 bytes after it,
        // which the same bytes read at once settle as body.
        if (a < B) return -3;
        if (boundaryWithin(B + 1, &at)) {
            Log::print(Log::Debug, kTag,
                       "[%p], DATA ERROR find boundary_ between two part, drop the data, change to parse header",
                       static_cast<void*>(this));
            boundaryPrefix_ = 0;
            bodyRemaining_ = at;
            pendingSkip_ = B;
            state_ = 2;
            return -2;
        }
        boundaryPrefix_ = 0;
    }
    pendingSkip_ = 0;
    const int32_t window = std::min(header_.contentLength - delivered_, a);
    bodyRemaining_ = window;
    // A boundary line may start in the window and end past it. Once every
    // byte such a line would need is readable, that is settled now: the
    // line ends the body where it starts, or the window's tail is body (at
    // the content length, the body's own last bytes), never held back again.
    // A JSON body is only ever taken whole: with all its bytes readable a
    // tail held back could neither be handed out alone nor ever come
    // through when nothing follows it, so that tail is body too. It is
    // decided from its own bytes alone, as when its last byte has just come:
    // a boundary line that only starts in it does not end it, however many
    // bytes after it are readable.
    const bool jsonWhole = header_.contentType == "application/json" && window == header_.contentLength - delivered_;
    const bool tailSettled = a - window >= B - 1 || jsonWhole;
    if (boundaryWithin(tailSettled && !jsonWhole ? window + B - 1 : window, &at)) {
        Log::print(Log::Debug, kTag,
                   "[%p], DATA ERROR find boundary_ between two part2, drop the data, change to parse header",
                   static_cast<void*>(this));
        bodyRemaining_ = at;
        pendingSkip_ = B;
        state_ = 2;
        return -2;
    }
    if (tailSettled) return 0;
    const auto p = buffer_->findTailPrefix(boundaryLine_.data(), B, window);
    if (p) {
        boundaryPrefix_ = window - *p;
        bodyRemaining_ = *p;
        Log::print(Log::Debug, kTag,
                   "[%p], TIPS: find boundary_ char match %d in copy length %d, adjust copy length to %d",
                   static_cast<void*>(this), boundaryPrefix_, window, *p);
    }
    return 0;
}

}  // namespace kmedia::transport
