// The UI task provider as the pages use it: 200,000 tracked posts from the
// GUI thread, each ending in a queued signal of a long-lived hub that a
// GUI-thread receiver takes, at most 5,000 waiting at a time. The anchor is
// what a Qt programmer would otherwise write: QThreadPool::start with a
// lambda that hands its result back through QMetaObject::invokeMethod with
// Qt::QueuedConnection. Both pools have one worker per processor; the
// same receiver slot counts the results on the GUI thread.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QObject>
#include <QThreadPool>

#include <cstdio>

#include "bench/support/ratio_main.h"
#include "ui/widgets/ui_task_provider.h"
#include "util/threads/processor_count.h"

namespace {

constexpr int kPosts = 200000;
constexpr int kMaxWaiting = 5000;

class Receiver : public QObject {
    Q_OBJECT
public:
    int received = 0;
    long long sum = 0;
public slots:
    void onDone(int value) {
        ++received;
        sum += value;
    }
};

// The hub whose signal the posted work emits, as the program's
// HalvoConnectHelper does.
class Hub : public QObject {
    Q_OBJECT
signals:
    void signalDone(int value);
};

// Posts with `post` while fewer than kMaxWaiting results are outstanding,
// else lets the GUI thread take results; returns once all arrived.
template <typename Post>
void run(Receiver& receiver, Post&& post) {
    int posted = 0;
    while (posted < kPosts) {
        if (posted - receiver.received < kMaxWaiting) {
            post(posted++);
        } else {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
    }
    while (receiver.received < kPosts) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void BM_UITaskProvider(benchmark::State& state) {
    UITaskProvider provider(kutil::threads::processorCount());
    Hub hub;
    Receiver receiver;
    QObject::connect(&hub, &Hub::signalDone, &receiver, &Receiver::onDone);
    provider.setContextObject(&hub);
    for (auto _ : state) {
        receiver.received = 0;
        run(receiver, [&](int i) {
            const int id = provider.postTaskWithOptions([&hub, i] { emit hub.signalDone(i); }, UITaskOptions{-1, 0, true});
            if (id < 0) state.SkipWithError("post refused");
        });
    }
    provider.shutdown();
}

void BM_QThreadPool(benchmark::State& state) {
    QThreadPool pool;
    pool.setMaxThreadCount(kutil::threads::processorCount());
    Receiver receiver;
    for (auto _ : state) {
        receiver.received = 0;
        run(receiver, [&](int i) {
            pool.start([&receiver, i] {
                QMetaObject::invokeMethod(&receiver, [&receiver, i] { receiver.onDone(i); }, Qt::QueuedConnection);
            });
        });
    }
    pool.waitForDone();
}

HALVO_ONE_PASS_BENCH(BM_UITaskProvider);
HALVO_ONE_PASS_BENCH(BM_QThreadPool);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return halvo::bench::runRatioMain(argc, argv, {{"200,000 posts with a queued result", "BM_UITaskProvider", "BM_QThreadPool"}},
                                      [](double ours, double anchor) {
                                          std::printf("per post: ours %.0f ns, anchor %.0f ns\n", ours * 1e6 / kPosts,
                                                      anchor * 1e6 / kPosts);
                                      });
}

#include "ui_task_provider_bench.moc"
