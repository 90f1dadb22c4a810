#include "media/transport/rtsp_session_description.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "media/codec/adts_header.h"

namespace kmedia::transport {

namespace {

// A cursor over one description; every read stops at the end of the text.
class Cursor {
public:
    Cursor(const char* text, size_t length) : p_(text), end_(text + length) {}

    bool done() const { return p_ >= end_; }
    char peek() const { return p_ < end_ ? *p_ : '\0'; }
    void skip(size_t n) { p_ = n > static_cast<size_t>(end_ - p_) ? end_ : p_ + n; }
    // Case-insensitive comparison of the next characters with `word`.
    bool startsWith(const char* word) const {
        const size_t n = std::char_traits<char>::length(word);
        return static_cast<size_t>(end_ - p_) >= n && strncasecmp(p_, word, n) == 0;
    }
    void skipSeparators() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '=')) ++p_;
    }
    // Just after the next CR LF, or the end.
    void nextLine() {
        while (p_ + 1 < end_ && !(p_[0] == '\r' && p_[1] == '\n')) ++p_;
        p_ = p_ + 1 < end_ ? p_ + 2 : end_;
    }
    bool atLineEnd() const { return p_ >= end_ || *p_ == '\r' || *p_ == '\n'; }
    // Decimal digits (saturating at INT32_MAX); 0 when there are none.
    int32_t readDecimal() {
        int64_t v = 0;
        while (p_ < end_ && std::isdigit(static_cast<unsigned char>(*p_))) {
            if (v < INT32_MAX) v = v * 10 + (*p_ - '0');
            ++p_;
        }
        return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v);
    }
    uint64_t readHex(int maxDigits, int* digits) {
        uint64_t v = 0;
        int i = 0;
        for (; i < maxDigits && p_ < end_ && std::isxdigit(static_cast<unsigned char>(*p_)); ++i, ++p_)
            v = v * 16 + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(*p_)) ? *p_ - '0'
                                                                                            : (std::tolower(*p_) - 'a' + 10));
        *digits = i;
        return v;
    }
    // The text up to `stop` (not consumed), the line end or the end.
    std::string readUntil(char stop) {
        const char* from = p_;
        while (p_ < end_ && *p_ != stop && *p_ != '\r' && *p_ != '\n') ++p_;
        return std::string(from, p_);
    }
    // Moves to the next `c` on this line; false (not moved) without one.
    bool seekOnLine(const char* word) {
        for (const char* q = p_; q < end_ && *q != '\r' && *q != '\n'; ++q) {
            const size_t n = std::char_traits<char>::length(word);
            if (static_cast<size_t>(end_ - q) >= n && strncasecmp(q, word, n) == 0) {
                p_ = q;
                return true;
            }
        }
        return false;
    }
    // Just after the next ';' on this line; false without one.
    bool skipPastSemicolon() {
        while (p_ < end_ && *p_ != ';' && *p_ != '\r' && *p_ != '\n') ++p_;
        if (p_ < end_ && *p_ == ';') {
            ++p_;
            return true;
        }
        return false;
    }

private:
    const char* p_;
    const char* end_;
};

void readMedia(Cursor& c, SessionDescription* d, MediaEntry** active) {
    c.skip(2);
    if (c.startsWith("video")) {
        *active = &d->video;
        return;
    }
    if (!c.startsWith("audio")) {
        *active = nullptr;
        return;
    }
    *active = &d->audio;
    c.skip(5);
    c.skipSeparators();
    c.readUntil(' ');  // port
    c.skipSeparators();
    const std::string protocol = c.readUntil(' ');
    c.skipSeparators();
    if (strcasecmp(protocol.c_str(), "RTP/AVP") != 0) return;
    const int32_t format = c.readDecimal();
    const char* name = format == 0 ? "PCMU" : format == 8 ? "PCMA" : format == 102 ? "G726-32" : nullptr;
    if (!name) return;
    d->audio.encodingName = name;
    d->audio.clockRate = 8000;
}

void readFmtp(Cursor& c, SessionDescription* d) {
    int32_t sizeLength = 0;
    int32_t indexLength = 0;
    int32_t indexDeltaLength = 0;
    while (!c.atLineEnd()) {
        if (c.startsWith("mode")) {
            c.skip(4);
            c.skipSeparators();
            d->aacMode = c.readUntil(';');
            if (c.peek() == ';') c.skip(1);
            c.skipSeparators();
        } else if (c.startsWith("sizelength")) {
            c.skip(10);
            c.skipSeparators();
            sizeLength = c.readDecimal();
            c.skipSeparators();
        } else if (c.startsWith("indexlength")) {
            c.skip(11);
            c.skipSeparators();
            indexLength = c.readDecimal();
            c.skipSeparators();
        } else if (c.startsWith("indexdeltalength")) {
            c.skip(16);
            c.skipSeparators();
            indexDeltaLength = c.readDecimal();
            c.skipSeparators();
        } else if (c.startsWith("config")) {
            c.skip(6);
            c.skipSeparators();
            // The leading 16 bits of the AudioSpecificConfig hold the object
            // type, the sampling index and the channels; what follows (an
            // SBR sync extension, say) is not read.
            int digits = 0;
            uint64_t config = c.readHex(15, &digits);
            if (digits > 4) config >>= 4 * (digits - 4);
            d->audio.clockRate = codec::aacSampleRate(static_cast<int32_t>((config >> 7) & 15));
            d->aacChannels = static_cast<int32_t>((config >> 3) & 15);
            d->aacProfile = static_cast<int32_t>((config >> 11) & 31) - 1;
        } else if (!c.skipPastSemicolon()) {
            break;
        }
    }
    // Each length saturates on its own; their sum must not wrap to a negative
    // header size.
    auto sum = [](int32_t a, int32_t b) { return static_cast<int32_t>(std::min<int64_t>(int64_t{a} + b, INT32_MAX)); };
    d->auHeaderBits = sum(sizeLength, indexLength);
    d->auHeaderBitsNext = sum(sizeLength, indexDeltaLength);
    codec::makeAdtsHeader(d->aacProfile, 0, d->audio.clockRate, d->aacChannels, d->adtsTemplate);
}

void readAttribute(Cursor& c, SessionDescription* d, MediaEntry* active) {
    c.skip(1);
    c.skipSeparators();
    if (c.startsWith("range:")) c.readUntil('\r');
    if (c.startsWith("control:")) {
        c.skip(8);
        c.skipSeparators();
        if (!active) return;
        active->trackId = 1;
        if (!c.seekOnLine("track")) return;
        if (c.startsWith("trackID")) {
            c.skip(7);
            c.skipSeparators();
            active->trackId = c.readDecimal();
            c.skipSeparators();
            d->controlPrefix = "trackID=";
        } else {
            c.skip(5);
            c.skipSeparators();
            active->trackId = c.readDecimal();
            d->controlPrefix = "track";
        }
        return;
    }
    if (c.startsWith("rtpmap")) {
        c.skip(7);  // "rtpmap:"
        c.skipSeparators();
        if (!active) return;
        active->payloadType = c.readDecimal();
        c.skipSeparators();
        active->encodingName = c.readUntil('/');
        if (c.peek() == '/') c.skip(1);
        c.skipSeparators();
        active->clockRate = c.readDecimal();
        c.skipSeparators();
        d->aacChannels = c.readDecimal();
        c.skipSeparators();
        return;
    }
    if (c.startsWith("fmtp")) {
        c.skip(5);  // "fmtp:"
        c.skipSeparators();
        if (!active || strcasecmp(active->encodingName.c_str(), "mpeg4-generic") != 0) return;
        readFmtp(c, d);
    }
}

}  // namespace

void parseSessionDescription(const char* text, size_t length, SessionDescription* out) {
    if (!out) return;
    *out = SessionDescription();
    if (!text) return;
    Cursor c(text, length);
    MediaEntry* active = nullptr;
    while (!c.done()) {
        const char first = c.peek();
        if (first == 'a') readAttribute(c, out, active);
        else if (first == 'm') readMedia(c, out, &active);
        c.nextLine();
    }
}

}  // namespace kmedia::transport
