#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "business/transfer/transfer.h"
#include "business/transfer/transfer_engine.h"
#include "business/transfer/transfer_request.h"
#include "business/transfer/transfer_task.h"

namespace kbusiness::transfer {

// The id of one submitted transfer; the first argument of its callbacks.
using TransferID = uint32_t;

// One kind of transfer: the name callers submit under and the Transfer that
// runs its requests.
struct TransferRegistration {
    std::string kind;
    std::shared_ptr<Transfer> transfer;
};

// Every download's and upload's door to the transfer engine: kinds are
// registered at start-up, submissions return their id at once, cancels and
// submissions of a kind nobody registered are ignored without a callback.
//
// Threads: every operation may be called from any thread. submit and the
// cancels only take an id and post onto the engine's inbox; the requests
// and every callback run on the engine thread "TransferEngine". start and
// stop are serialised on lifecycleMutex_.
class TransferManager {
public:
    // How long start waits for the engine thread to run its first message.
    static constexpr int64_t kStartWaitMs = 10000;

    // The process-wide facade. Its first use registers the download error
    // texts (category 6006).
    static TransferManager& instance();

    // A facade of its own (tests); the program uses instance().
    TransferManager();
    // stop().
    ~TransferManager();
    TransferManager(const TransferManager&) = delete;
    TransferManager& operator=(const TransferManager&) = delete;

    // Starts the engine thread when it is not running and waits until it
    // runs, then registers every kind of the list (a kind registered again
    // is replaced). False when the thread could not be started or did not
    // run in time; the registrations are queued all the same.
    bool start(const std::vector<TransferRegistration>& registrations);
    // Cancels everything that runs or waits, then ends and joins the engine
    // thread. What was not delivered by then is dropped. start may follow.
    // The program calls it at shutdown, before exit cleans up the libraries
    // the engine thread used (OpenSSL keeps per-thread state).
    void stop();

    // position: index in the kind's waiting queue; negative appends.
    TransferID submit(const std::string& kind, std::shared_ptr<TransferRequest> request,
                      const TransferCallbacks& callbacks, int32_t queuePosition = -1);
    // True when the cancel was queued.
    bool cancel(const std::string& kind, TransferID id);
    bool cancelKind(const std::string& kind);
    // Every kind (the service registry's shutdown).
    void cancelAll();

    // The engine itself, for code that must run on its thread (tests).
    TransferEngine& engine() { return *engine_; }

private:
    // Runs an empty message through the engine and waits for it.
    bool waitForEngine(int64_t timeoutMs);

    // Lives as long as the facade; its inbox takes posts before start.
    const std::shared_ptr<TransferEngine> engine_;
    std::mutex lifecycleMutex_;
    // Guarded by lifecycleMutex_: the engine thread was started.
    bool started_ = false;
};

}  // namespace kbusiness::transfer
