/*
 * Shows a password's strength as a coloured word above a bar image. passwordLevel turns a strength
 * code and a length into a level, and setLevel shows the look for a level or hides both labels.
 * The constructor builds the labels hidden, so nothing is seen until a level is set.
 */
#include "ui/widgets/lum_password_level_widget.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/widgets/vaz_ezez_or_string_constant.h"
#include "ui/widgets/widget_resources.h"

namespace {
constexpr int kMinLength = 8;
constexpr int kMessageHeight = 18;
constexpr int kBarWidth = 60;
constexpr int kBarHeight = 8;
constexpr int kMaxWidth = 94;
constexpr int kHeight = 32;
constexpr int kFontPixels = 12;

struct LevelLook {
    const char* image;
    const char* textId;
    const char* colour;
};
// Indexed directly by level in setLevel, so the rows must stay in the order of the level values,
// from Strong to Weak.
const LevelLook kLooks[] = {
    {":/VazEzezOR/Resources/high.png", VazEzezORStringConstant::ZIDERUZ_UI_PASSWORD_LEVEL_STRONG, "#0CAC88"},
    {":/VazEzezOR/Resources/mid.png", VazEzezORStringConstant::ZIDERUZ_UI_PASSWORD_LEVEL_NORMAL, "#FAB844"},
    {":/VazEzezOR/Resources/low.png", VazEzezORStringConstant::ZIDERUZ_UI_PASSWORD_LEVEL_WEAK, "#FF3E20"},
};
}  // namespace

LumPasswordLevelWidget::LumPasswordLevelWidget(QWidget* parent) : QWidget(parent) {
    initWidgetLibraryResources();
    setObjectName(QStringLiteral("LumPasswordLevelWidget"));
    setWindowTitle(QCoreApplication::translate("LumPasswordLevelWidget", "PasswordStrengthWidget"));
    setMinimumSize(kBarWidth, kHeight);
    setMaximumSize(kMaxWidth, kHeight);
    QFont small = font();
    small.setPixelSize(kFontPixels);
    setFont(small);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    labelMessage_ = new QLabel(this);
    labelMessage_->setObjectName(QStringLiteral("labelMessage"));
    labelMessage_->setFixedHeight(kMessageHeight);
    labelMessage_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    labelMessage_->setAlignment(Qt::AlignCenter);
    labelMessage_->setText(QCoreApplication::translate(VazEzezORStringConstant::kContext,
                                                       VazEzezORStringConstant::ZIDERUZ_UI_PASSWORD_LEVEL_STRONG));
    column->addWidget(labelMessage_);

    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    labelImage_ = new QLabel(this);
    labelImage_->setObjectName(QStringLiteral("labelImage"));
    labelImage_->setFixedSize(kBarWidth, kBarHeight);
    row->addWidget(labelImage_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    column->addLayout(row);

    // Hidden explicitly, the labels stay hidden when the widget itself is shown.
    hideLevel();
    // Pins the width to the 60 px minimum set above, which replaces the 94 px maximum.
    setFixedWidth(minimumWidth());
}

void LumPasswordLevelWidget::setLevel(int level, int length) {
    if (level == level_) return;
    level_ = level;
    // The range test also guards the index into kLooks below.
    if (length < kMinLength || level < Strong || level > Weak) {
        hideLevel();
        return;
    }
    const LevelLook& look = kLooks[level];
    // The bar is two layers: the shared background as border image and the level's own image over
    // it.
    labelImage_->setStyleSheet(
        QStringLiteral("QLabel{border-image: url(:/VazEzezOR/Resources/bg.png); image: url(%1);}")
            .arg(QLatin1String(look.image)));
    labelMessage_->setText(QCoreApplication::translate(VazEzezORStringConstant::kContext, look.textId));
    labelMessage_->setStyleSheet(QStringLiteral("QLabel{color: %1}").arg(QLatin1String(look.colour)));
    labelMessage_->show();
    labelImage_->show();
}

void LumPasswordLevelWidget::hideLevel() {
    labelMessage_->hide();
    labelImage_->hide();
}

// Length is tested before the code: code 3 gives None at 7 characters and Strong at 8. Any code
// other than 3 or 4 counts as Weak once the text is long enough.
int LumPasswordLevelWidget::passwordLevel(int strengthCode, int length) {
    if (length < kMinLength) return None;
    if (strengthCode == 3) return Strong;
    if (strengthCode == 4) return Medium;
    return Weak;
}
