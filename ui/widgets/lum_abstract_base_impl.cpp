#include "ui/widgets/lum_abstract_base_impl.h"

#include <QLayout>
#include <QWidget>

#include "ui/widgets/lum_progress_dialog.h"
#include "ui/widgets/lum_shadow_effect.h"
#include "ui/widgets/lum_toast_dialog.h"
#include "ui/widgets/widget_resources.h"

namespace {
constexpr int kDefaultToastMs = 1500;
int orDefault(int ms) { return ms == -1 ? kDefaultToastMs : ms; }
}  // namespace

LumAbstractBaseImpl::LumAbstractBaseImpl(QWidget* owner) : owner_(owner) {}

LumAbstractBaseImpl::~LumAbstractBaseImpl() = default;

void LumAbstractBaseImpl::showLoading(bool enableOwner) {
    if (!overlay_) overlay_ = new LumProgressDialog(owner_, QString(), -1);
    owner_->setEnabled(enableOwner);
    overlay_->showOverlay();
    overlay_->raise();
    ++loadingCount_;
}

void LumAbstractBaseImpl::hideLoading() {
    if (loadingCount_ > 0) --loadingCount_;
    if (overlay_ && loadingCount_ == 0) {
        overlay_->hideOverlay();
        owner_->setEnabled(true);
    }
}

bool LumAbstractBaseImpl::isLoading() { return overlay_ && overlay_->isVisible(); }

void LumAbstractBaseImpl::initLoading(const QString& animationPath) {
    if (overlay_) return;
    overlay_ = new LumProgressDialog(owner_, animationPath, -1);
    overlay_->hide();
}

void LumAbstractBaseImpl::showGlobalToast(const QString& text) {
    LumToastDialog::instance()->showPlainGlobalToast(text, kDefaultToastMs);
}

void LumAbstractBaseImpl::showToastWithOpacity(const QString& text, float ratio, int ms) {
    LumToastDialog::instance()->showToast(owner_, text, ms, LumToastDialog::kTextOnly, QString(), QString(), QString(),
                                          QString(), ratio);
}

void LumAbstractBaseImpl::showToastFor(const QString& text, int ms) {
    LumToastDialog::instance()->showPlainToast(owner_, text, ms);
}

void LumAbstractBaseImpl::showToast(const QString& text) {
    LumToastDialog::instance()->showPlainToast(owner_, text, kDefaultToastMs);
}

void LumAbstractBaseImpl::showSuccessToast(const QString& text, int ms) {
    LumToastDialog::instance()->showSuccessToast(owner_, text, orDefault(ms));
}

void LumAbstractBaseImpl::showErrorToast(const QString& text, int ms) {
    LumToastDialog::instance()->showErrorToast(owner_, text, orDefault(ms));
}

void LumAbstractBaseImpl::showWarningToast(const QString& text, int ms) {
    LumToastDialog::instance()->showWarningToast(owner_, text, orDefault(ms));
}

void LumAbstractBaseImpl::showCustomToast(const QString& text, int ms, const QString& frameStyle,
                                          const QString& textStyle, const QString& iconStyle, const QString& iconPath,
                                          float ratio) {
    LumToastDialog::instance()->showCustomToast(owner_, text, frameStyle, textStyle, iconStyle, iconPath, ratio,
                                                orDefault(ms));
}

void LumAbstractBaseImpl::showGlobalCustomToast(const QString& text, int ms, const QString& frameStyle,
                                                const QString& textStyle, const QString& iconStyle,
                                                const QString& iconPath, float ratio) {
    LumToastDialog::instance()->showGlobalCustomToast(text, frameStyle, textStyle, iconStyle, iconPath, ratio,
                                                      orDefault(ms));
}

void LumAbstractBaseImpl::showTranslucentSuccessToast(const QString& text) {
    LumToastDialog::instance()->showToast(owner_, text, kDefaultToastMs, LumToastDialog::kSuccess, QString(), QString(),
                                          QString(), QString(), 0.5f);
}

void LumAbstractBaseImpl::resizeLoadingOverlay() {
    if (!overlay_) return;
    overlay_->move(0, 0);
    overlay_->setFixedSize(owner_->width(), owner_->height());
}

void LumAbstractBaseImpl::setFramelessDialogFlags() { owner_->setWindowFlags(Qt::Window | Qt::FramelessWindowHint); }

void LumAbstractBaseImpl::addShadowEffect() {
    if (!isTranslucencyAvailable()) {
        // A shadow would be drawn over black; the window stays opaque white.
        applyTranslucentBackground(owner_);
        return;
    }
    owner_->setAttribute(Qt::WA_TranslucentBackground);
    auto* effect = new LumShadowEffect(owner_);
    owner_->setGraphicsEffect(effect);
    if (QLayout* layout = owner_->layout()) {
        const int margin = static_cast<int>(effect->blurRadius());
        layout->setContentsMargins(margin, margin, margin, margin);
    }
}
