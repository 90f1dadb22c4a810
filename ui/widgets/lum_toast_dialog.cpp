#include "ui/widgets/lum_toast_dialog.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <mutex>

#include "ui/widgets/lum_look_settings.h"
#include "ui/widgets/widget_resources.h"
#include "util/log/log.h"

namespace {

const char* const kInitialTextStyle =
    "QLabel{padding-left: 16px;padding-right: 16px;padding-top: 8px;padding-bottom: 8px;color: #ffffff;"
    "background-color: #F46055;font: 11pt \"\xe5\xbe\xae\xe8\xbd\xaf\xe9\x9b\x85\xe9\xbb\x91\";}";
const char* const kDefaultIconStyle =
    "QLabel{max-height: 16px;max-width: 16px;min-height: 16px;min-width: 16px;}";

}  // namespace

LumToastDialog* LumToastDialog::instance() {
    static std::mutex creation;
    static std::atomic<LumToastDialog*> single{nullptr};
    LumToastDialog* toast = single.load(std::memory_order_acquire);
    if (toast) return toast;
    std::lock_guard<std::mutex> guard(creation);
    toast = single.load(std::memory_order_relaxed);
    if (!toast) {
        toast = new LumToastDialog();
        single.store(toast, std::memory_order_release);
    }
    return toast;
}

LumToastDialog::LumToastDialog()
    : QDialog(nullptr),
      container_(new QWidget(this)),
      textLabel_(new QLabel(container_)),
      iconLabel_(new QLabel(container_)),
      timer_(new QTimer(this)),
      defaultTextStyle_(QString::fromUtf8(kInitialTextStyle)) {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    applyTranslucentBackground(this);
    // Texts come from devices and servers too: never rich text.
    textLabel_->setTextFormat(Qt::PlainText);
    iconLabel_->hide();

    auto* layout = new QHBoxLayout(container_);
    layout->setContentsMargins(lumLookSettings().toastMargins);
    layout->setSpacing(4);
    layout->addWidget(iconLabel_);
    layout->addWidget(textLabel_);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(container_);
    outer->setSizeConstraint(QLayout::SetFixedSize);

    textLabel_->setStyleSheet(defaultTextStyle_);
    timer_->setSingleShot(false);
    connect(timer_, &QTimer::timeout, this, &LumToastDialog::slotTimeOut);
}

void LumToastDialog::setMainWindow(QWidget* window) { mainWindow_ = window; }

void LumToastDialog::setDefaultStyles(const QString& frameStyle, const QString& textStyle, const QString& successIcon,
                                      const QString& errorIcon, const QString& warningIcon, const QString& iconStyle) {
    if (!frameStyle.isEmpty()) {
        container_->setStyleSheet(frameStyle);
        defaultFrameStyle_ = frameStyle;
    }
    if (!textStyle.isEmpty()) {
        textLabel_->setStyleSheet(textStyle);
        defaultTextStyle_ = textStyle;
    }
    defaultIconStyle_ = iconStyle.isEmpty() ? QString::fromLatin1(kDefaultIconStyle) : iconStyle;
    iconLabel_->setStyleSheet(defaultIconStyle_);
    icons_[kSuccess] = QPixmap(successIcon);
    icons_[kError] = QPixmap(errorIcon);
    icons_[kWarning] = QPixmap(warningIcon);
}

QRect LumToastDialog::widgetScreenRect(QWidget* widget) {
    if (!widget) return QRect();
    return QRect(widget->mapToGlobal(widget->rect().topLeft()), widget->size());
}

QRect LumToastDialog::anchorRectFor(QWidget* widget) const {
    if (widget) return widgetScreenRect(widget->window());
    if (mainWindow_) return widgetScreenRect(mainWindow_->window());
    return QRect();
}

void LumToastDialog::showToast(QWidget* anchor, const QString& text, int ms, int style, const QString& frameStyle,
                               const QString& textStyle, const QString& iconStyle, const QString& iconPath,
                               float ratio) {
    if (fixedVerticalRatio_ > 0) ratio = fixedVerticalRatio_;
    const QRect anchorRect = anchorRectFor(anchor);
    if (!timer_->isActive()) {
        verticalRatio_ = ratio;
        setIconForStyle(style, iconPath);
        applyStyleSheets(style, frameStyle, textStyle, iconStyle);
        anchor_ = anchorRect;
        textLabel_->setText(text);
        adjustSizes();
        show();
        repaint();
        timer_->start(ms);
        return;
    }
    if (!queue_.empty() && queue_.back()->text == text) return;
    if (static_cast<int>(queue_.size()) >= kMaxQueued) {
        kutil::Log::print(kutil::Log::Warning, "LumToastDialog", "toast dropped, %d already waiting\n", kMaxQueued);
        return;
    }
    auto request = std::make_unique<ToastRequest>();
    request->text = text;
    request->anchor = anchorRect;
    request->durationMs = ms;
    request->style = style;
    request->frameStyle = frameStyle;
    request->textStyle = textStyle;
    request->iconStyle = iconStyle;
    request->iconPath = iconPath;
    request->verticalRatio = ratio;
    queue_.push_back(std::move(request));
}

void LumToastDialog::showPlainToast(QWidget* widget, const QString& text, int ms) {
    showToast(widget, text, ms, kTextOnly, QString(), QString(), QString(), QString(), kDefaultRatio);
}

void LumToastDialog::showPlainGlobalToast(const QString& text, int ms) {
    showToast(mainWindow_, text, ms, kTextOnly, QString(), QString(), QString(), QString(), kDefaultRatio);
}

void LumToastDialog::showSuccessToast(QWidget* widget, const QString& text, int ms) {
    showToast(widget, text, ms, kSuccess, QString(), QString(), QString(), QString(), kDefaultRatio);
}

void LumToastDialog::showErrorToast(QWidget* widget, const QString& text, int ms) {
    showToast(widget, text, ms, kError, QString(), QString(), QString(), QString(), kDefaultRatio);
}

void LumToastDialog::showWarningToast(QWidget* widget, const QString& text, int ms) {
    showToast(widget, text, ms, kWarning, QString(), QString(), QString(), QString(), kDefaultRatio);
}

void LumToastDialog::showCustomToast(QWidget* widget, const QString& text, const QString& frameStyle,
                                     const QString& textStyle, const QString& iconStyle, const QString& iconPath,
                                     float ratio, int ms) {
    showToast(widget, text, ms, kCustom, frameStyle, textStyle, iconStyle, iconPath, ratio);
}

void LumToastDialog::showGlobalCustomToast(const QString& text, const QString& frameStyle, const QString& textStyle,
                                           const QString& iconStyle, const QString& iconPath, float ratio, int ms) {
    showToast(mainWindow_, text, ms, kCustom, frameStyle, textStyle, iconStyle, iconPath, ratio);
}

void LumToastDialog::setTextAndAnchor(const QString& text, const QRect& anchor) {
    anchor_ = anchor;
    textLabel_->setText(text);
    adjustSizes();
}

void LumToastDialog::setIconForStyle(int style, const QString& iconPath) {
    if (style == kTextOnly) {
        iconLabel_->hide();
        return;
    }
    iconLabel_->show();
    if (style == kCustom) {
        iconLabel_->setPixmap(QPixmap(iconPath));
    } else if (style >= 0 && style < 3) {
        iconLabel_->setPixmap(icons_[style]);
    }
}

void LumToastDialog::applyStyleSheets(int style, const QString& frameStyle, const QString& textStyle,
                                      const QString& iconStyle) {
    if (style == kCustom) {
        container_->setStyleSheet(frameStyle);
        textLabel_->setStyleSheet(textStyle);
        iconLabel_->setStyleSheet(iconStyle);
    } else {
        container_->setStyleSheet(defaultFrameStyle_);
        textLabel_->setStyleSheet(defaultTextStyle_);
        iconLabel_->setStyleSheet(defaultIconStyle_);
    }
    iconLabel_->adjustSize();
}

void LumToastDialog::adjustSizes() {
    iconLabel_->adjustSize();
    textLabel_->adjustSize();
    container_->adjustSize();
    adjustSize();
}

QString LumToastDialog::currentText() const { return textLabel_->text(); }

const ToastRequest* LumToastDialog::queuedAt(int index) const {
    if (index < 0 || index >= static_cast<int>(queue_.size())) return nullptr;
    return queue_[static_cast<size_t>(index)].get();
}

void LumToastDialog::slotTimeOut() {
    if (queue_.empty()) {
        hide();
        timer_->stop();
        return;
    }
    std::unique_ptr<ToastRequest> request = std::move(queue_.front());
    queue_.pop_front();
    if (request->text == textLabel_->text()) return;
    verticalRatio_ = request->verticalRatio;
    setIconForStyle(request->style, request->iconPath);
    applyStyleSheets(request->style, request->frameStyle, request->textStyle, request->iconStyle);
    anchor_ = request->anchor;
    textLabel_->setText(request->text);
    adjustSizes();
    // A toast as large as the one before gets no resize event; placed here,
    // it still sits at its own anchor and ratio, not where the last one was.
    place();
    timer_->start(queue_.empty() ? request->durationMs : std::min(request->durationMs, kBurstStepMs));
}

QPoint LumToastDialog::placement() const {
    const int w = width();
    const int h = height();
    int x = anchor_.left() + (anchor_.width() - w) / 2;
    int y = static_cast<int>(anchor_.height() * static_cast<double>(verticalRatio_) + anchor_.top() - (h / 2));
    QScreen* screen = nullptr;
    if (mainWindow_ && mainWindow_->window()->windowHandle()) screen = mainWindow_->window()->windowHandle()->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        x = std::max(area.left(), std::min(area.right() - w, x));
        y = std::max(area.top(), std::min(area.bottom() - h, y));
    }
    return QPoint(x, y);
}

void LumToastDialog::place() { move(placement()); }

bool LumToastDialog::event(QEvent* event) {
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
        setAttribute(Qt::WA_Moved);
        place();
    }
    return QDialog::event(event);
}
