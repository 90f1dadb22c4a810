#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "media/transport/data_part_header.h"
#include "util/container/system_buffer.h"
#include "util/result.h"

namespace kmedia::transport {

class NetDeviceDataParser;

// Frames what a device media session sends on its data connection and cuts
// what arrives, in place on the connection's two rings, passing everything
// it finds to its listener.
//
// Threads: every operation and every listener call runs on the thread that
// drives the owning session. The connection fills the read ring and drains
// the write ring on a network thread; with guards set, each step of a
// handler or parser takes the producer's mutex of the ring it touches once,
// never per byte, and never while calling the listener (except inside a
// copy operation, whose callable runs under the read guard).
class NetDeviceDataHandler {
public:
    using Result = kutil::Result<int, int>;

    class StatusListener {
    public:
        virtual ~StatusListener() = default;
        // 2: the message ended its session.
        virtual int onJsonMessage(int sessionId, const std::string& json) = 0;
        // Bytes taken, or -4 when the session's consumers are full.
        virtual Result onStreamData(int sessionId, const uint8_t* data, int length, int chunk) = 0;
        // Pulls the ready body with parser.copyToCallback and answers its result.
        virtual int onPartData(int sessionId, NetDeviceDataParser& parser) = 0;
        virtual int deliverToSession(int sessionId, const uint8_t* data, int length, bool flag) = 0;
        virtual void onStreamSequence(int sessionId, int64_t value) = 0;
        virtual void onWindowSize(int sessionId, int windowSize) = 0;
        // sessionId -1: every session of the connection.
        virtual void onDataError(int sessionId, int code) = 0;
        virtual void onTeardownReply() = 0;
        virtual void onSwitchDataReady() = 0;
        virtual void onConnectReply() = 0;
        virtual void onNewStream(int sessionId, const std::string& contentType) = 0;
        virtual void getCredentials(std::string& userName, std::string& password, std::string& keyExchange) = 0;
        virtual void getClientInfo(std::string& model, std::string& uuid) = 0;
        virtual int sessionIdForChannel(int channel) = 0;
        // Runs `write`, a write into the write ring made from inside
        // process(), with the write ring's lock held, and answers its
        // result: process() runs under the read ring's lock only, while the
        // connection drains the write ring on its own thread.
        virtual bool writeFromProcess(const std::function<bool()>& write) { return write(); }
    };

    explicit NetDeviceDataHandler(StatusListener* listener);
    virtual ~NetDeviceDataHandler() = default;
    NetDeviceDataHandler(const NetDeviceDataHandler&) = delete;
    NetDeviceDataHandler& operator=(const NetDeviceDataHandler&) = delete;

    virtual void setReadBuffer(std::shared_ptr<kutil::container::SystemBuffer> buffer);
    virtual void setWriteBuffer(std::shared_ptr<kutil::container::SystemBuffer> buffer);
    // The write operations return the number of source bytes they framed;
    // the caller consumes that many from its source.
    virtual Result writeFromBuffer(const DataPartHeader& header,
                                   const std::shared_ptr<kutil::container::SystemBuffer>& source) = 0;
    virtual Result writeData(const DataPartHeader& header, const uint8_t* data, int length) = 0;
    virtual Result writeText(const DataPartHeader& header, const char* text) = 0;
    virtual int sendStreamInfo(int sessionId, const StreamInfoRecord& info, bool flag) = 0;
    virtual void sendStopMessage() = 0;
    // -3 more data needed (or consumers full); -2, 0 HTTP only; 1 the stream
    // ended; -1 fatal, already reported through onDataError.
    virtual int process() = 0;
    virtual void reset() = 0;
    // False when the boundary is refused.
    virtual bool setBoundary(const std::string& boundary);

    // The producer's mutexes of the read and the write ring; null for none.
    virtual void setGuards(std::mutex* readGuard, std::mutex* writeGuard);

    // Sessions one connection remembers as announced: a multiplexed one
    // tells at most one session a channel byte. A device that numbers its
    // parts with ever new session ids gets no more remembered (nor
    // announced), instead of one entry a part for the connection's life.
    static constexpr size_t kMaxKnownSessions = 256;

    bool knowsSession(int sessionId) const { return knownSessions_.count(sessionId) != 0; }
    bool switchReady() const { return switchReady_; }

protected:
    class Guard {
    public:
        explicit Guard(std::mutex* m) : m_(m) { if (m_) m_->lock(); }
        ~Guard() { if (m_) m_->unlock(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
    private:
        std::mutex* m_;
    };

    // onNewStream for a session seen for the first time.
    void noteSession(int sessionId, const std::string& contentType);
    void forgetSession(int sessionId) { knownSessions_.erase(sessionId); }
    // Sets switchReady once `buffered` bytes reach the switch threshold.
    bool switchCheck(int64_t buffered);
    int32_t readableOfReadBuffer() const;
    // Free room of the write ring, under its guard.
    int32_t writableOfWriteBuffer() const;
    // Writes the pieces in order, all or nothing, under one hold of the
    // write guard. False when they do not all fit (nothing written).
    struct Piece {
        const void* data;
        int32_t length;
    };
    bool writeAll(std::initializer_list<Piece> pieces);
    // The notice as two transport stream null packets, for HTTP and
    // multipart streams: -1 when it cannot be written, else 0.
    int deliverSignalPackets(int sessionId, const StreamInfoRecord& info, bool flag);
    void deliverNullPacket(int sessionId);

    std::shared_ptr<kutil::container::SystemBuffer> readBuffer_;
    std::shared_ptr<kutil::container::SystemBuffer> writeBuffer_;
    StatusListener* listener_;  // the owning session; outlives the handler
    std::unordered_set<int32_t> knownSessions_;
    bool switchReady_ = false;
    std::mutex* readGuard_ = nullptr;
    std::mutex* writeGuard_ = nullptr;
};

}  // namespace kmedia::transport
