/*
 * Runs one thread in two stages: it initialises fontconfig at once, then sleeps until a font list
 * is handed over, measures a sample text in each font and ends. The hand-over and the shutdown set
 * the same flag, so whichever comes first decides what the thread gets.
 */
#include "app/program/font_config_warm_up.h"

#include <fontconfig/fontconfig.h>

#include <QFont>
#include <QFontMetrics>

#include <utility>

#include "util/threads/thread_name.h"

namespace {

// Latin letters and digits, and the Han of the dialog's first texts.
constexpr const char* kSample = "Halvo 0123 \xe7\x99\xbb\xe5\xbd\x95\xe8\xae\xb0\xe4\xbd\x8f\xe5\xaf\x86\xe7\xa0\x81";

}  // namespace

FontConfigWarmUp::~FontConfigWarmUp() { finish(); }

void FontConfigWarmUp::start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] {
        kutil::threads::setThreadName("FontWarmUp");
        // The process's configuration and its fonts, as Qt's font database
        // asks for them.
        FcInit();
        QStringList fonts;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The predicate also catches a hand-over made before this wait began, whose
            // notification nobody heard.
            handed_.wait(lock, [this] { return handedOver_; });
            fonts = std::move(fonts_);
        }
        const QString sample = QString::fromUtf8(kSample);
        for (const QString& description : fonts) {
            QFont font;
            if (!font.fromString(description)) continue;
            QFontMetrics(font).boundingRect(sample);
        }
    });
}

void FontConfigWarmUp::layOutText(const QStringList& fonts) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handedOver_) return;
    fonts_ = fonts;
    handedOver_ = true;
    handed_.notify_all();
}

void FontConfigWarmUp::finish() {
    {
        // The lock ends before the join: the thread needs the mutex to leave its wait, so joining
        // under it would deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        handedOver_ = true;
        handed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}
