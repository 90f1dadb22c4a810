/*
 * Lays out a fixed-width white row of a 16 x 16 icon and a wrapping message. The constructor
 * builds the labels and ends with setIconType, which can be called again later; setMessage changes
 * the text and lets the height follow it.
 */
#include "ui/widgets/lum_warning_info_widget.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>

LumWarningInfoWidget::LumWarningInfoWidget(QWidget* parent, int type)
    : labelImage_(new QLabel(this)), labelMessage_(new QLabel(this)) {
    if (parent) setParent(parent);
    if (objectName().isEmpty()) setObjectName(QStringLiteral("LumWarningInfoWidget"));
    // 76 is the height for one line of text: margins 24 + 32 plus the label's minimum of 20. The
    // text gets 480 - 24 - 24 - 16 - 4 = 412 pixels of width.
    resize(480, 76);
    setFixedWidth(480);
    setStyleSheet(QStringLiteral("QWidget\n{\n\tbackground-color: #FFFFFF;\n}"));
    setWindowTitle(QCoreApplication::translate("LumWarningInfoWidget", "LumWarningInfoWidget"));
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(4);
    layout->setContentsMargins(24, 24, 24, 32);
    labelImage_->setObjectName(QStringLiteral("labelImage"));
    labelImage_->setFixedSize(16, 16);
    labelMessage_->setObjectName(QStringLiteral("labelMessage"));
    labelMessage_->setMinimumHeight(20);
    labelMessage_->setStyleSheet(QStringLiteral("font-size: 13px;color: #333333;"));
    labelMessage_->setWordWrap(true);
    labelMessage_->setTextFormat(Qt::PlainText);
    layout->addWidget(labelImage_);
    layout->addWidget(labelMessage_);
    setIconType(type);
}

void LumWarningInfoWidget::setIconType(int type) {
    switch (type) {
    case 1: icon_ = QPixmap(QStringLiteral(":/VazEzezOR/Resources/Common/device_alert.png")); break;
    case 2: icon_ = QPixmap(QStringLiteral(":/VazEzezOR/Resources/Msg/Warning.png")); break;
    case 4: icon_ = QPixmap(QStringLiteral(":/VazEzezOR/Resources/Common/success_middle.png")); break;
    case 3:
        // A hidden label takes no room in the layout, so the text widens to 432. icon_ stays as it
        // was: types 1, 3 and 0 in turn bring the alert icon back.
        labelImage_->hide();
        return;
    default: break;
    }
    labelImage_->setPixmap(icon_);
    labelImage_->show();
}

void LumWarningInfoWidget::setMessage(const QString& text) {
    labelMessage_->setText(text);
    adjustSize();
}

void LumWarningInfoWidget::setMessageStyleSheet(const QString& style) {
    // An empty style would wipe the label's font size and colour, so it is ignored.
    if (!style.isEmpty()) labelMessage_->setStyleSheet(style);
}
