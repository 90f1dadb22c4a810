// The snapshot and recording results of the play windows: toasts for
// failures, and for a success a small popup with the file's name and
// picture that opens the file when clicked.

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QTemporaryFile>
#include <QUrl>
#include <QVBoxLayout>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/halvo_app_config_manager.h"
#include "app/play/play_abstract_widget.h"
#include "app/play/play_string_constant.h"
#include "app/registry/service_registry.h"
#include "media/player/thumbnail_generator.h"
#include "ui/widgets/ui_task_provider.h"
// Last: see the header.
#include "app/play/video_page_include.h"

using kbusiness::media::DevMediaFileInfo;

namespace {

constexpr int kTaskRecord = 1;
constexpr int kTaskSnapshot = 2;
constexpr int kTaskLastFrame = 3;

constexpr int kCellToastMs = 1500;
constexpr int kNameLineLength = 24;
constexpr int kTwoLineNameMax = 48;

constexpr const char* kPopupStyle =
    "QWidget{     background: #FFFFFF;     border: 1px solid #CCCCCC;}     QLabel {     background: transparent;     "
    "font: 12px;     color: #333333;     border: 0;}";

}  // namespace

void PlayAbstractWidget::buildResultPopup() {
    resultPopup_ = std::make_unique<QWidget>();
    resultPopup_->setFixedSize(200, 200);
    resultPopup_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    resultPopup_->installEventFilter(this);
    auto* layout = new QVBoxLayout(resultPopup_.get());
    layout->setContentsMargins(12, 8, 12, 12);
    layout->setSpacing(0);
    resultNameLabel_ = new QLabel(resultPopup_.get());
    resultNameLabel_->setFixedSize(176, 36);
    // File names come from outside: never read as rich text.
    resultNameLabel_->setTextFormat(Qt::PlainText);
    resultPictureLabel_ = new QLabel(resultPopup_.get());
    resultPictureLabel_->setFixedSize(176, 128);
    resultPictureLabel_->setCursor(Qt::PointingHandCursor);
    layout->addWidget(resultNameLabel_, 0, Qt::AlignHCenter);
    layout->addWidget(resultPictureLabel_, 0, Qt::AlignHCenter);
    resultPopup_->setStyleSheet(QString::fromLatin1(kPopupStyle));
    resultPopup_->hide();
}

void PlayAbstractWidget::handleMediaFileStatus(const DevMediaFileInfo& info, const QPoint& anchor) {
    const QString path = info.files.empty() ? QString() : QString::fromStdString(info.files.front().path);
    const uint64_t handle = info.files.empty() ? 0 : static_cast<uint64_t>(info.files.front().renderHandle);
    switch (info.type) {
        case kTaskRecord: {
            if (info.errorCode == 0) {
                showRecordResult(anchor, path);
                return;
            }
            const char* id = PlayStringConstant::HALVOAPP_PLAY_RECORD_UNKNOWN_FAILURE;
            switch (info.errorCode) {
                case 1: id = PlayStringConstant::HALVOAPP_PLAY_RECORD_TOO_SHORT; break;
                case 2: id = PlayStringConstant::HALVOAPP_PLAY_RECORD_FULL_DISK; break;
                case 3: id = PlayStringConstant::HALVOAPP_PLAY_RECORD_END_WITH_FULL_DISK; break;
                case 4: id = PlayStringConstant::HALVOAPP_PLAY_RECORD_UNSUPPORT_FORMAT; break;
                default: break;
            }
            showToast(playText(id));
            return;
        }
        case kTaskSnapshot: {
            const int index = static_cast<int>(windowOfHandle(handle));
            if (!validWindow(index) || !videoPage_) return;
            if (info.errorCode != 0) {
                videoPage_->showCellToast(index, playText(PlayStringConstant::HALVOAPP_PLAY_SNAPSHOT_FAIL), kCellToastMs);
                return;
            }
            videoPage_->showCellToast(index, playText(PlayStringConstant::HALVOAPP_PLAY_SNAPSHOT_SUCCESS), kCellToastMs);
            showSnapshotResult(anchor, path);
            return;
        }
        case kTaskLastFrame: {
            const int index = static_cast<int>(windowOfHandle(handle));
            if (validWindow(index) && videoPage_) videoPage_->showCoverImage(index, true);
            return;
        }
        default:
            return;
    }
}

void PlayAbstractWidget::showRecordResult(const QPoint& anchor, const QString& path) {
    // The first frame goes to a file of its own in the cache folder, so two
    // results (or two pages) never write the same picture.
    QString folder = QString::fromStdString(HalvoAppConfigManager::instance().externalDataPath());
    if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::tempPath();
    auto picture = std::make_shared<QTemporaryFile>(QDir(folder).filePath(QStringLiteral("recordThumbXXXXXX.jpg")));
    if (!picture->open()) return;
    picture->close();
    const QString picturePath = picture->fileName();
    const uint64_t generation = ++resultGeneration_;
    QPointer<PlayAbstractWidget> self = this;
    QObject* context = &ServiceRegistry::instance().connectHelper();
    // The generator's thread is joined on the pool, never on the GUI thread.
    UITaskProvider::instance(0).postTask([self, context, anchor, path, picture, picturePath, generation] {
        const bool made = makeThumbnail(path, picturePath);
        QMetaObject::invokeMethod(
            context,
            [self, anchor, path, picture, made, generation] {
                // A later result owns the popup now: this picture goes with the task.
                if (!self || !made || generation != self->resultGeneration_) return;
                self->forgetThumbnail();
                self->thumbnail_ = picture;
                self->resultFilePath_ = path;
                self->showResultPopup(anchor, path, picture->fileName());
            },
            Qt::QueuedConnection);
    });
}

void PlayAbstractWidget::showSnapshotResult(const QPoint& anchor, const QString& path) {
    ++resultGeneration_;
    forgetThumbnail();
    resultFilePath_ = path;
    showResultPopup(anchor, path, path);
}

QString PlayAbstractWidget::resultNameText(const QString& name) {
    if (name.size() > kTwoLineNameMax) return name;
    QString text = name.leftJustified(kNameLineLength, QLatin1Char(' '));
    text.insert(kNameLineLength, QLatin1Char('\n'));
    return text;
}

void PlayAbstractWidget::showResultPopup(const QPoint& anchor, const QString& filePath, const QString& picturePath) {
    const QString name = QFileInfo(filePath).fileName();
    if (name.size() > kTwoLineNameMax) {
        QFont font(playText(PlayStringConstant::HALVOAPP_FONT_NAME));
        font.setPointSize(12);
        resultNameLabel_->setFont(font);
        resultNameLabel_->setText(QFontMetrics(font).elidedText(name, Qt::ElideRight, resultNameLabel_->width()));
    } else {
        resultNameLabel_->setText(resultNameText(name));
    }
    const QPixmap picture(picturePath);
    resultPictureLabel_->setPixmap(picture.isNull() ? QPixmap()
                                                    : picture.scaled(resultPictureLabel_->size(), Qt::IgnoreAspectRatio,
                                                                     Qt::SmoothTransformation));
    resultPopup_->move(anchor.x() - resultPopup_->width() - 4, anchor.y() - resultPopup_->height() - 4);
    resultPopup_->show();
    resultPopup_->activateWindow();
    recordResultTimer_->start(kResultPopupMs);
}

bool PlayAbstractWidget::makeThumbnail(const QString& sourcePath, const QString& picturePath) {
    auto generator = kmedia::player::ThumbnailGenerator::create(true);
    struct Wait {
        std::mutex mutex;
        std::condition_variable cond;
        bool done = false;
    };
    auto wait = std::make_shared<Wait>();
    generator->setResultCallback(
        [wait](int32_t, void*) {
            std::lock_guard<std::mutex> lock(wait->mutex);
            wait->done = true;
            wait->cond.notify_all();
        },
        nullptr);
    const std::string uri = "file://" + sourcePath.toStdString();
    if (!generator->snapshotFromUri(uri, -1, false, picturePath.toStdString())) {
        generator->stopThread();
        generator->joinThread();
        return false;
    }
    bool finished = false;
    {
        std::unique_lock<std::mutex> lock(wait->mutex);
        finished = wait->cond.wait_for(lock, std::chrono::milliseconds(kThumbnailDeadlineMs), [&] { return wait->done; });
    }
    // A file the engine cannot finish within the deadline gives no popup.
    if (!finished) generator->stopThread();
    generator->joinThread();
    return finished && generator->done() && generator->result() >= 0;
}

void PlayAbstractWidget::forgetThumbnail() { thumbnail_.reset(); }

QString PlayAbstractWidget::thumbnailPath() const { return thumbnail_ ? thumbnail_->fileName() : QString(); }

void PlayAbstractWidget::slotRecordResultTimeOver() {
    forgetThumbnail();
    resultFilePath_.clear();
    resultPopup_->hide();
    recordResultTimer_->stop();
}

bool PlayAbstractWidget::eventFilter(QObject* object, QEvent* event) {
    if (object != resultPopup_.get()) return LumBaseWidget::eventFilter(object, event);
    if (event->type() == QEvent::MouseButtonRelease) {
        QString path = resultFilePath_;
        if (path.startsWith(QLatin1String("file://"))) path = path.mid(7);
        // The desktop's handler opens the file: no shell reads the name.
        if (!path.isEmpty()) QDesktopServices::openUrl(QUrl::fromLocalFile(path));
        slotRecordResultTimeOver();
        return true;
    }
    if (event->type() == QEvent::MouseMove) slotRecordResultTimeOver();
    return LumBaseWidget::eventFilter(object, event);
}
