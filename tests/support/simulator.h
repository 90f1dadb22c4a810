#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace halvo::test {

// One of the simulated peers under tests/sim, run by /usr/bin/python3 as a
// child process on 127.0.0.1 with ports picked by the simulator itself:
//
//   Simulator camera(Simulator::Kind::Camera);
//   ASSERT_TRUE(camera.start({"--scenario", path})) << camera.error();
//   ... talk to 127.0.0.1:camera.port("http") ...
//   auto lines = camera.waitForLogLines(1);   // JSON texts, one per request
//
// The simulator writes its request log and ready file into a folder of its
// own that goes away with the object; the process is stopped by pid.
class Simulator {
public:
    enum class Kind {
        Camera,  // tests/sim/camera: ports "http" and "coap"
        Server,  // tests/sim/server: port "https" (or "http" without --cert)
        Rtsp,    // tests/sim/rtsp: port "rtsp"
        Push,    // tests/sim/server/push_server.py: ports "push" and "control"
        Relay,   // tests/sim/relay: port "https"
    };

    explicit Simulator(Kind kind);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Starts the simulator with --port 0, --log and --ready-file plus
    // `args`, and waits until it has written its ready file. False when it
    // could not start or did not get ready in time; error() says why.
    bool start(const std::vector<std::string>& args = {}, int timeoutMs = 30000);
    // Stops it (SIGTERM, then SIGKILL); safe to call twice.
    void stop();
    bool running();

    // A bound port by its name in the ready file; -1 when there is none.
    int port(const std::string& name) const;
    const std::map<std::string, int>& ports() const { return ports_; }

    const std::string& logPath() const { return logPath_; }
    // The request log's lines as they stand (complete lines only).
    std::vector<std::string> logLines() const;
    // The log once it holds at least `count` lines, or as it stands when
    // the wait runs out.
    std::vector<std::string> waitForLogLines(size_t count, int timeoutMs = 20000) const;

    // What the simulator printed (for failure messages).
    std::string output() const;
    const std::string& error() const { return error_; }

    // The folder that holds the simulators, in the source tree (HALVO_SOURCE_DIR
    // when set, else the tree this build was configured from): an absolute
    // path, whatever folder a test binary is started in.
    static std::string simDir();
    static std::string script(Kind kind);

private:
    bool readReadyFile();

    Kind kind_;
    TempDir dir_;
    ChildProcess process_;
    std::string logPath_;
    std::string readyPath_;
    std::string outputPath_;
    std::map<std::string, int> ports_;
    std::string error_;
};

}  // namespace halvo::test
