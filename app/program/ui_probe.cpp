/*
 * Tells a client on a local socket where a widget or view item is on the screen.
 * startFromEnvironment() creates the probe and listen() opens the server; then onConnection()
 * takes each client, cuts its bytes into lines and passes each to answer(), which picks
 * objectRect() or itemRect() by prefix. These lookups are static and keep no state, so each
 * request walks the widgets as they are at that moment, and the output rectangle is written only
 * on success.
 */
#include "app/program/ui_probe.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QModelIndex>
#include <QWidget>
#include <cstdlib>

#include "app/devicetree/halvo_device_tree_model_util.h"

namespace {

QString rectText(const QRect& r) {
    return QStringLiteral("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QWidget* visibleChildNamed(QWidget* parent, const QString& name) {
    // findChildren() searches all depths, so a path may leave out the widgets between two names.
    for (QWidget* w : parent->findChildren<QWidget*>(name)) {
        if (w->isVisible()) return w;
    }
    return nullptr;
}

}  // namespace

UiProbe::UiProbe(QObject* parent) : QObject(parent) {}

UiProbe::~UiProbe() = default;

bool UiProbe::listen(const QString& path) {
    server_ = new QLocalServer(this);
    // A socket file left by an earlier run would make listen() fail on Unix.
    QLocalServer::removeServer(path);
    if (!server_->listen(path)) return false;
    connect(server_, &QLocalServer::newConnection, this, &UiProbe::onConnection);
    return true;
}

UiProbe* UiProbe::startFromEnvironment(QObject* parent) {
    const char* path = std::getenv("HALVO_UI_PROBE");
    if (!path || !*path) return nullptr;
    auto* probe = new UiProbe(parent);
    if (!probe->listen(QString::fromLocal8Bit(path))) {
        delete probe;
        return nullptr;
    }
    return probe;
}

bool UiProbe::objectRect(const QString& path, QRect* screenRect) {
    const QStringList names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (names.isEmpty()) return false;
    QWidget* found = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->objectName() == names.front()) {
            found = top;
            break;
        }
    }
    // Each step takes the first visible match and never goes back to try another; a missing name
    // makes found null and ends the loop.
    for (int i = 1; found && i < names.size(); ++i) found = visibleChildNamed(found, names[i]);
    if (!found) return false;
    *screenRect = QRect(found->mapToGlobal(QPoint(0, 0)), found->size());
    return true;
}

bool UiProbe::itemRect(const QString& text, QRect* screenRect) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        for (QAbstractItemView* view : top->findChildren<QAbstractItemView*>()) {
            QAbstractItemModel* model = view->model();
            // Without a first row, index(0, 0) is invalid and match() has no start.
            if (!view->isVisible() || !model || model->rowCount() == 0) continue;
            // The device tree paints its rows' names from their name role,
            // not the display role.
            QModelIndexList hits;
            for (int role :
                 {static_cast<int>(Qt::DisplayRole), static_cast<int>(HalvoDeviceTreeModelUtil::kRoleName)}) {
                if (hits.isEmpty())
                    hits = model->match(model->index(0, 0), role, text, 1, Qt::MatchExactly | Qt::MatchRecursive);
            }
            if (hits.isEmpty()) continue;
            // Clips a row that is partly scrolled out: one at y -10 and 32 high gives y 0 and
            // height 22. A row fully outside gives an empty rectangle, and the search goes on in
            // the next view.
            const QRect inView = view->visualRect(hits.front()).intersected(view->viewport()->rect());
            if (inView.isEmpty()) continue;
            *screenRect = QRect(view->viewport()->mapToGlobal(inView.topLeft()), inView.size());
            return true;
        }
    }
    return false;
}

QString UiProbe::answer(const QString& request) {
    QRect r;
    bool found = false;
    if (request.startsWith(QLatin1String("object "))) found = objectRect(request.mid(7), &r);
    if (request.startsWith(QLatin1String("item "))) found = itemRect(request.mid(5), &r);
    return found ? rectText(r) : QStringLiteral("none");
}

void UiProbe::onConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The socket is also the context object, so the handler goes away with it.
        connect(socket, &QLocalSocket::readyRead, socket, [socket] {
            while (socket->canReadLine()) {
                // One byte over the limit is asked for, so a longer line shows as 4097 bytes. The
                // line end counts: 4096 bytes including it still pass.
                QByteArray line = socket->readLine(kMaxRequestBytes + 1);
                if (line.size() > kMaxRequestBytes) {
                    socket->abort();
                    return;
                }
                while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
                socket->write(answer(QString::fromUtf8(line)).toUtf8() + '\n');
            }
            // Catches a client that keeps sending without a line end, which canReadLine() would
            // never report.
            if (socket->bytesAvailable() > kMaxRequestBytes) socket->abort();
        });
    }
}
