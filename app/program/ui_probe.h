#pragma once

// A probe of widget places for the end-to-end tests, built only into the
// test tree's copy of the program (HALVO_UI_PROBE), never into the program
// a user runs. It answers where a widget is on the screen, and nothing
// else: it reads no text of a widget beyond the name it is asked for, and
// changes nothing.
//
// Protocol. With HALVO_UI_PROBE=PATH in the environment the program listens
// on the local (Unix) socket PATH. A client sends one request a line, UTF-8:
//
//   object NAME/NAME/...   a visible widget by its object-name path: the
//                          first name a visible top-level widget's, each next
//                          one a visible descendant of the one before
//   item TEXT              a visible item of a tree or list view whose shown
//                          text is TEXT exactly (the first view that has it;
//                          a device tree row's shown text is its name role)
//
// and reads one line back: "X Y WIDTH HEIGHT" in screen pixels (the widget,
// or the item's visible rectangle), or "none" when nothing visible matches.
// A request line longer than kMaxRequestBytes closes the connection.
//
// Threads: everything runs on the GUI thread, from its event loop.

#include <QObject>
#include <QRect>
#include <QString>

class QLocalServer;

class UiProbe : public QObject {
public:
    static constexpr int kMaxRequestBytes = 4096;

    explicit UiProbe(QObject* parent = nullptr);
    ~UiProbe() override;

    // Starts listening on `path` (a stale socket there is replaced); false
    // when it cannot.
    bool listen(const QString& path);
    // Starts the probe the environment asks for; null without HALVO_UI_PROBE
    // or when it cannot listen.
    static UiProbe* startFromEnvironment(QObject* parent);

    // The answers, for the socket and for tests in the process.
    static bool objectRect(const QString& path, QRect* screenRect);
    static bool itemRect(const QString& text, QRect* screenRect);
    // One request line answered, without its line end.
    static QString answer(const QString& request);

private:
    void onConnection();

    QLocalServer* server_ = nullptr;  // owned as a child
};
