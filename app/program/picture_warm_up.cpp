#include "app/program/picture_warm_up.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImageReader>
#include <QPixmap>
#include <QPixmapCache>

#include <algorithm>
#include <utility>

#include "util/threads/thread_name.h"

namespace {

// Qt writes each number of the key as the hexadecimal digits of its bytes
// in memory order, the low digit of each byte first.
template <typename T>
QString keyDigits(T value) {
    static const char digits[] = "0123456789abcdef";
    QString text;
    text.reserve(int(sizeof(T) * 2));
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        text.append(QLatin1Char(digits[bytes[i] & 0xf]));
        text.append(QLatin1Char(digits[bytes[i] >> 4]));
    }
    return text;
}

// QPixmap's plain pixel type, the one a pixmap made from a file has.
constexpr unsigned kPixmapType = 0;

}  // namespace

PictureWarmUp::~PictureWarmUp() {
    if (thread_.joinable()) thread_.join();
}

QString PictureWarmUp::pixmapCacheKey(const QString& file) {
    const QFileInfo info(file);
    return QLatin1String("qt_pixmap") + info.absoluteFilePath() +
           keyDigits<unsigned>(unsigned(info.lastModified().toSecsSinceEpoch())) +
           keyDigits<quint64>(quint64(info.size())) + keyDigits<unsigned>(kPixmapType);
}

void PictureWarmUp::start(std::vector<QString> files) {
    if (thread_.joinable()) return;
    thread_ = std::thread([this, files = std::move(files)] {
        kutil::threads::setThreadName("PictureWarmUp");
        run(files);
    });
}

void PictureWarmUp::run(const std::vector<QString>& files) {
    for (const QString& file : files) {
        Picture picture;
        picture.key = pixmapCacheKey(file);
        // As QPixmap::load reads a file: the reader guesses the format.
        if (QFileInfo::exists(file)) picture.image = QImageReader(file).read();
        std::lock_guard<std::mutex> lock(mutex_);
        decoded_.push_back(std::move(picture));
        decodedOne_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    decodedOne_.notify_all();
}

void PictureWarmUp::install(std::size_t count) {
    std::vector<Picture> ready;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (count > 0 && thread_.joinable()) {
            decodedOne_.wait(lock, [&] { return ended_ || decoded_.size() >= count; });
        }
        for (std::size_t i = installed_; i < decoded_.size(); ++i) ready.push_back(std::move(decoded_[i]));
        installed_ = decoded_.size();
    }
    for (Picture& picture : ready) {
        if (picture.image.isNull()) continue;
        // A widget that loaded the file meanwhile has cached it already.
        QPixmap cached;
        if (QPixmapCache::find(picture.key, &cached)) continue;
        QPixmapCache::insert(picture.key, QPixmap::fromImage(std::move(picture.image)));
    }
}

void PictureWarmUp::finish() {
    if (thread_.joinable()) thread_.join();
    install();
}
