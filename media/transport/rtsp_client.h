#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "media/player/media_info.h"
#include "media/transport/rtsp_session_description.h"

namespace kutil::container {
class ByteBuffer;
class ESBufferQueue;
class SystemBuffer;
}  // namespace kutil::container
namespace kutil::threads {
struct Semaphore;
}
namespace knet::aio {
class Client;
class TCPClient;
}  // namespace knet::aio

namespace kmedia::transport {

class RTPClient;

// Plays one RTSP/1.0 stream over one TCP connection with RTP and RTCP
// interleaved on it: DESCRIBE (repeated once with credentials after a
// challenge), SETUP of the audio and the video track, PLAY; then pause,
// resume, seek and TEARDOWN, OPTIONS keep-alives while the owner holds
// playback locally, and up to four reconnects after the server closes.
//
// Threads: every operation, process() and the callbacks run on the owner's
// driving thread. The connection's runner thread only writes received bytes
// into a guarded inbox and records connect and error events there; process()
// takes them over, in the order they came, on the driving thread.
class RTSPClient : public std::enable_shared_from_this<RTSPClient> {
public:
    using SessionDescription = kmedia::transport::SessionDescription;
    using MediaEntry = kmedia::transport::MediaEntry;

    enum State : int32_t {
        Idle = 0,
        ToStart,
        DescribeSending,
        DecribeRecving,
        SetupAudioSending,
        SetupVideoSending,
        SetupAudioRecving,
        SetupVideoRecving,
        PlaySending,
        PlayRecving,
        Playing,
        SeekSending,
        SeekRecving,
        PauseSending,
        PauseRecving,
        Pause,
        ToStop,
        TearDownRecving,
        DataDrain,
        Stopped,
    };
    enum Action : int32_t { None = 0, ToDescribe, ToStartAction, ToSeek, ToPause, ToResume, ToStopAction };
    enum Method : int32_t { OPTIONS = 0, DESCRIBE, SETUP, PLAY, PAUSE, GET_PARAMETER, SET_PARAMETER, TEARDOWN };

    static constexpr int32_t kReceiveBufferBytes = 1048576;
    static constexpr int32_t kInboxBytes = 262144;
    static constexpr int32_t kSendBufferBytes = 1024;
    static constexpr int32_t kResponseTimeoutMs = 10000;
    static constexpr int64_t kKeepAliveMs = 3000;
    static constexpr int32_t kMaxReconnects = 4;
    static constexpr int64_t kTransportTimeoutMs = 100000;
    // Bounds of what a server may send.
    static constexpr int32_t kMaxStatusLine = 255;
    static constexpr int32_t kMaxHeaderName = 63;
    static constexpr int32_t kMaxHeaderValue = 255;
    // A Digest challenge's nonce and opaque often pass the bound above; a
    // longer one could not be answered within the request buffer anyway.
    static constexpr int32_t kMaxChallengeValue = 1023;
    static constexpr int32_t kMaxHeaderBlock = 16384;
    static constexpr int32_t kMaxBodyBytes = 65536;

    // The owner's notifications.
    class Callback {
    public:
        virtual ~Callback() = default;
        virtual void onStopped(int32_t code) = 0;
        virtual void onPlaying() = 0;
        virtual void onStreamInfo(const kmedia::player::MediaInfo& info) = 0;
    };

    struct Request {
        int32_t contentLength = 0;
        std::string session;
        std::string extraHeader;
        std::string transport;
        std::string audioTransport;
        std::string videoTransport;
        std::string userAgent = "Lum RTSP Client";
        std::string contentType;
        std::string body;
    };
    struct Response {
        int32_t contentLength = 0;
        std::string session;
        std::string contentType;
    };

    // The URL's user-info ("rtsp://user:password@host/...") is taken off:
    // requests never carry it, and it becomes the credentials unless
    // setCredentials gives others.
    static std::shared_ptr<RTSPClient> create(const std::string& url);
    ~RTSPClient();

    void setCredentials(const std::string& user, const std::string& password);
    void setCallback(Callback* callback) { callback_ = callback; }
    void setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event);
    void setKeepAlive(bool on) { keepAlive_ = on; }
    void setInterleaved(bool on) { interleaved_ = on; }

    void start();
    void pause();
    void resume();
    void seek(int64_t position, float scale);
    void stop();
    void process();
    int64_t nextWakeTime();
    bool isIdle();
    int64_t bytesReceived() const;
    int32_t videoCodec() const { return videoCodec_; }
    void audioFormat(kmedia::player::MediaInfo* out) const;
    int64_t lastReceivedUtc() const;
    // The server said goodbye (RTCP BYE) for every medium of the session.
    bool sourcesLeft() const;
    void setEsQueues(std::shared_ptr<kutil::container::ESBufferQueue> video,
                     std::shared_ptr<kutil::container::ESBufferQueue> audio);
    void seekReceiver(int64_t utcMs);

    // Reads a DESCRIBE body (the readable bytes of `body`, up to its first
    // zero byte) into sessionDescription(), starting from its defaults.
    void parseSessionDescription(const kutil::container::ByteBuffer& body);
    // The Authorization values of a request that follows a challenge; the
    // multitrans channel makes its own with the same functions.
    static std::string basicAuthorization(const std::string& user, const std::string& password);
    static bool digestAuthorization(const std::string& method, const std::string& challengeLine,
                                    const std::string& user, const std::string& password, const std::string& uri,
                                    std::string* value);

    // Read-only views for the owner and tests.
    State state() const { return state_; }
    int32_t lastError() const { return lastError_; }
    const std::string& url() const { return url_; }
    const SessionDescription& sessionDescription() const { return sessionDescription_; }
    const std::shared_ptr<RTPClient>& receiver() const { return receiver_; }
    int32_t audioChannel() const { return audioChannel_; }
    int32_t videoChannel() const { return videoChannel_; }
    // The transport has reported the connection's end, and the next pass
    // takes it.
    bool endPending() const;

    static const char* stateName(int32_t state);
    static const char* actionName(int32_t action);
    static const char* methodName(int32_t method);

    // Steady-clock milliseconds; tests replace it.
    virtual int64_t nowMs() const;

protected:
    explicit RTSPClient(const std::string& url);

private:
    friend class RTSPClientTestPeer;

    // Session steps (rtsp_client.cpp).
    int32_t applyAction();
    int32_t stepState();
    int32_t stepIo();
    void onResponseOk();
    void setUpReceiver();
    // The audio or video track is played: its encoding is known and it has
    // a track id.
    bool setsUp(bool audio) const;
    int32_t expectResponse(State next);
    void startPlaying();
    int32_t failRequest();
    int32_t connect();
    void reconnect();
    void takeTransportEvents();
    void setState(State s);
    int32_t buildRequest(Method method, const std::string& uri, double npt, float scale);
    int32_t sendBuffered();
    int32_t sendOptions();
    int32_t sendDescribe();
    int32_t sendSetup(bool audio);
    int32_t sendPlay(double npt, float scale);
    int32_t sendPause();
    int32_t sendTeardown();
    // Runner thread.
    int onReceive(const char* data, int length);
    // The transport's receive room: the inbox's free space.
    int inboxRoom();
    void onConnected();
    void onTransportError(int code);

    // Receive side (rtsp_client_receive.cpp).
    int32_t readResponse();
    int32_t readResponseHeader(int32_t* status);
    void onHeader(const std::string& name, const std::string& value);
    int32_t readInterleaved();
    int32_t resync();
    int32_t statusResult(int32_t status);

    bool interleaved_ = true;
    std::string user_;
    std::string password_;
    bool stateChanged_ = false;
    bool awaitingResponse_ = false;
    int32_t lastError_ = 0;
    std::unique_ptr<char[]> sendBuffer_;
    int32_t sendLength_ = 0;
    std::shared_ptr<knet::aio::TCPClient> tcpClient_;
    // Touched by the driving thread only.
    std::shared_ptr<kutil::container::SystemBuffer> receiveBuffer_;
    std::shared_ptr<RTPClient> receiver_;
    Callback* callback_ = nullptr;  // the owner; not owned
    std::string url_;               // without user-info
    std::string host_;
    int32_t port_ = 554;
    std::string contentBase_;
    int32_t audioChannel_ = -1;
    int32_t videoChannel_ = -1;
    uint32_t cseq_ = 0;
    int64_t seekNpt_ = -1;
    float seekScale_ = 0;
    Request request_;
    Response response_;
    SessionDescription sessionDescription_;
    std::string wwwAuthenticate_;
    int32_t authType_ = 0;
    std::string lastAuthorization_;
    bool lastRequestHadAuth_ = false;
    int32_t videoCodec_ = -1;
    int32_t audioCodec_ = -1;
    int64_t lastSendTime_ = -1;
    int32_t responseTimeout_ = kResponseTimeoutMs;
    bool keepAlive_ = false;
    Action action_ = None;
    State state_ = Idle;
    // The state the connection closed in, until the answer it awaited (one
    // already among its last bytes) has been read in DataDrain.
    State closedIn_ = Idle;
    int32_t parseMode_ = 0;
    // A failed status whose body is still to come: its result is kept until
    // the body has been consumed.
    int32_t pendingStatusResult_ = 0;
    std::shared_ptr<kutil::threads::Semaphore> wakeEvent_;
    int32_t reconnects_ = 0;
    // The connection generation: events of a connection that was closed
    // for a reconnect are ignored.
    int32_t generation_ = 0;

    // Guards the inbox and the transport events between the runner thread
    // and the driving thread.
    mutable std::mutex ioMutex_;
    std::unique_ptr<kutil::container::SystemBuffer> inbox_;
    int64_t receivedTotal_ = 0;
    // The transport found the inbox full and waits for resumeReceive.
    bool inboxStarved_ = false;
    bool connectedEvent_ = false;
    int32_t errorEvent_ = 0;
    int32_t eventGeneration_ = 0;
    std::shared_ptr<kutil::threads::Semaphore> ioWakeEvent_;
};

}  // namespace kmedia::transport
