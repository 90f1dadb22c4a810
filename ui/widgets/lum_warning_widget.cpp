/*
 * Lays out an icon column beside a column with a main and a minor text, 430 wide and at least 100
 * high. The constructor builds the labels with placeholder texts and picks the first icon through
 * setIconType, which takes its images from the look settings. setMessage swaps the texts and
 * refits the widget; the setters after it change the labels without an explicit refit.
 */
#include "ui/widgets/lum_warning_widget.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "ui/widgets/lum_look_settings.h"

namespace {
constexpr int kWidth = 430;
constexpr int kLargeIcon = 48;
constexpr int kSmallIcon = 16;
}  // namespace

LumWarningWidget::LumWarningWidget(QWidget* parent, int type)
    : labelImage_(new QLabel(this)), labelMainContent_(new QLabel(this)), labelMinorContent_(new QLabel(this)) {
    if (parent) setParent(parent);
    if (objectName().isEmpty()) setObjectName(QStringLiteral("LumWarningWidget"));
    resize(kWidth, 100);
    setMinimumSize(kWidth, 100);
    setMaximumWidth(kWidth);
    // Selecting by the object name set above keeps this rule off the child labels; under another
    // name the widget itself would not match it either.
    setStyleSheet(QStringLiteral("QWidget#LumWarningWidget{background-color: #FFFFFF;font-size: 14px;}"));
    setWindowTitle(tr("LumWarningDialog"));

    auto* verticalLayout3 = new QVBoxLayout(this);
    verticalLayout3->setSpacing(0);
    verticalLayout3->setContentsMargins(0, 0, 0, 0);
    auto* horizontalLayout = new QHBoxLayout();
    horizontalLayout->setSpacing(12);
    // With the large icon the texts get 430 - 16 - 48 - 12 - 9 = 345 pixels; longer lines wrap.
    horizontalLayout->setContentsMargins(16, 16, 9, 6);
    auto* verticalLayout2 = new QVBoxLayout();
    verticalLayout2->setSpacing(6);
    verticalLayout2->setContentsMargins(0, 8, 0, 0);
    labelImage_->setObjectName(QStringLiteral("labelImage"));
    labelImage_->setFixedSize(kLargeIcon, kLargeIcon);
    labelImage_->setScaledContents(true);
    verticalLayout2->addWidget(labelImage_);
    // Takes up the spare height, so the icon stays at the top beside a long text.
    verticalLayout2->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto* verticalLayout = new QVBoxLayout();
    verticalLayout->setSpacing(0);
    labelMainContent_->setObjectName(QStringLiteral("labelMainContent"));
    labelMainContent_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The 8 pixel margin matches the top margin of the icon column, so icon and main text start at
    // the same height.
    labelMainContent_->setStyleSheet(QStringLiteral("margin-top: 8px;color: #24262A;"));
    labelMainContent_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    labelMainContent_->setWordWrap(true);
    labelMainContent_->setTextFormat(Qt::PlainText);
    labelMainContent_->setText(tr("\xe9\x97\xae\xe9\xa2\x98"));  // "problem"
    labelMinorContent_->setObjectName(QStringLiteral("labelMinorContent"));
    labelMinorContent_->setStyleSheet(QStringLiteral("color: #8A8C8E;"));
    labelMinorContent_->setWordWrap(true);
    labelMinorContent_->setTextFormat(Qt::PlainText);
    labelMinorContent_->setText(tr("\xe5\x8f\xaf\xe8\x83\xbd\xe7\x9a\x84\xe8\xa7\xa3\xe5\x86\xb3\xe6\x96\xb9\xe6\xb3\x95"));
    verticalLayout->addWidget(labelMainContent_, 0, Qt::AlignTop);
    verticalLayout->addItem(new QSpacerItem(20, 8, QSizePolicy::Minimum, QSizePolicy::Fixed));
    verticalLayout->addWidget(labelMinorContent_);
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    horizontalLayout->addLayout(verticalLayout2);
    horizontalLayout->addLayout(verticalLayout);
    verticalLayout3->addLayout(horizontalLayout);

    setIconType(type);
}

void LumWarningWidget::setIconType(int type) {
    const LumLookSettings& look = lumLookSettings();
    QString image;
    int side = kLargeIcon;
    bool shown = true;
    switch (type) {
    case 1: image = look.warningIconPath; break;
    case 4: image = look.successIconPath; break;
    case 5:
    case 6:
    case 7:
        // Types 5, 6 and 7 read entries 0, 1 and 2; a further type needs both a case label and an
        // entry in the array.
        image = look.warningTypeImages[type - 5];
        side = kSmallIcon;
        break;
    case 3:
        image = look.errorIconPath;
        // The image is still loaded, so the label holds the error icon while hidden.
        shown = false;
        break;
    default: image = look.errorIconPath; break;
    }
    // Set on every call, so going from type 5 back to type 1 restores 48 x 48. The label scales
    // its contents, so the image file may have another size.
    labelImage_->setFixedSize(side, side);
    labelImage_->setPixmap(image.isEmpty() ? QPixmap() : QPixmap(image));
    labelImage_->setVisible(shown);
}

void LumWarningWidget::setMessage(const QString& mainText, const QString& minorText) {
    labelMainContent_->setText(mainText);
    labelMinorContent_->setText(minorText);
    labelMainContent_->adjustSize();
    labelMinorContent_->adjustSize();
    adjustSize();
}

void LumWarningWidget::setContentStyleSheets(const QString& mainStyle, const QString& minorStyle) {
    // Replaces the label's whole sheet: a new main style that should keep the 8 pixel top margin
    // has to state it again. An empty string leaves that label alone.
    if (!mainStyle.isEmpty()) labelMainContent_->setStyleSheet(mainStyle);
    if (!minorStyle.isEmpty()) labelMinorContent_->setStyleSheet(minorStyle);
}

void LumWarningWidget::setContentHeights(int type) {
    // A fixed height no longer follows the text: after this call, adjustSize() in setMessage
    // cannot make the labels taller for wrapped lines. The icon is not affected by the type given
    // here.
    labelMainContent_->setFixedHeight(type == 3 ? 28 : 26);
    labelMinorContent_->setFixedHeight(20);
}

void LumWarningWidget::setMinorContentVisible(bool visible) { labelMinorContent_->setVisible(visible); }
