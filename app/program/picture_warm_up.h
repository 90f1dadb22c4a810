#pragma once

// The first windows' pictures (the login dialog's 600x540 banner, the title
// bars' buttons, the video cells' marks) are decoded from their PNG files
// as each widget is polished or laid out: some fifteen milliseconds of the
// GUI thread between the application's start and the main window's first
// paint, the banner alone five or six. A thread started with the services
// decodes the files the start-up will show, in the order it shows them,
// while the GUI thread builds the windows; the GUI thread then puts each
// decoded picture into Qt's pixmap cache under the key QPixmap::load looks
// up, so that the widgets' own loads find it there, as they would have
// found the picture after their first load of it. The pixels are the ones
// that load makes: the same reader reads the file and the same conversion
// makes the pixmap. A file that is missing or cannot be read is left to
// the widgets' loads, as before.

#include <QImage>
#include <QString>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

class PictureWarmUp {
public:
    PictureWarmUp() = default;
    ~PictureWarmUp();
    PictureWarmUp(const PictureWarmUp&) = delete;
    PictureWarmUp& operator=(const PictureWarmUp&) = delete;

    // Starts the thread "PictureWarmUp" decoding `files` (Qt file names,
    // resources included) in their order; does nothing when started
    // already. Called on the GUI thread, with the application made.
    void start(std::vector<QString> files);
    // Waits until the first `count` files are decoded (or found unreadable),
    // then puts every picture decoded so far into the pixmap cache. Called
    // on the GUI thread.
    void install(std::size_t count = 0);
    // Waits for the thread, then installs every picture it decoded.
    void finish();

    // The key under which QPixmap::load caches the file's pixmap (Qt keeps
    // it to itself; a test checks it against Qt's own loads).
    static QString pixmapCacheKey(const QString& file);

private:
    struct Picture {
        QString key;
        QImage image;  // null when the file could not be read
    };
    void run(const std::vector<QString>& files);

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable decodedOne_;
    std::vector<Picture> decoded_;  // guarded by mutex_
    bool ended_ = false;            // guarded by mutex_
    std::size_t installed_ = 0;     // the GUI thread's own
};
