#include "app/account/login/lum_popup_msg_dialog.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>

#include "app/account/login/account_resources.h"

namespace {
constexpr int kLabelMaxWidth = 140;
constexpr int kLabelMaxHeight = 20;
// The bubble picture's tail takes the bottom pixels.
constexpr int kTailHeight = 9;
}  // namespace

LumPopupMsgDialog::LumPopupMsgDialog(QWidget* parent) : QDialog(parent) {
    initAccountLoginResources();
    setObjectName(QStringLiteral("LumPopupMsgDialog"));
    setFixedSize(kWidth, kHeight);
    setStyleSheet(QString());
    auto* outer = new QHBoxLayout(this);
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);

    auto* background = new QWidget(this);
    background->setObjectName(QStringLiteral("verticalWidget"));
    background->setStyleSheet(
        QStringLiteral("QWidget\n{\n    border-image: url(:/HalvoClient/Resources/illustration/popup_msg_bg.png);\n"
                       "    background-color: rgba(255, 255, 255, 0);\n}"));
    auto* inner = new QHBoxLayout(background);
    inner->setSpacing(0);
    inner->setContentsMargins(0, 0, 0, kTailHeight);
    outer->addWidget(background);

    labelMsg_ = new QLabel(background);
    labelMsg_->setObjectName(QStringLiteral("labelMsg"));
    labelMsg_->setTextFormat(Qt::PlainText);
    labelMsg_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    labelMsg_->setMinimumSize(0, 0);
    labelMsg_->setMaximumSize(kLabelMaxWidth, kLabelMaxHeight);
    labelMsg_->setStyleSheet(
        QStringLiteral("QLabel\n{\n    border-image: None;\n    color: #1785E6;\n"
                       "    background-color: rgba(255, 255, 255, 0);\n    font: 12px;\n}\n"));
    labelMsg_->setAlignment(Qt::AlignCenter);
    labelMsg_->setMargin(0);
    labelMsg_->setIndent(0);
    inner->addWidget(labelMsg_);

    setWindowTitle(QCoreApplication::translate("LumPopupMsgDialog", "LumPopupMsgDialog"));
    labelMsg_->setText(QCoreApplication::translate("LumPopupMsgDialog", "若忘记密码请联系管理员"));
}

void LumPopupMsgDialog::setMessage(const QString& message) {
    labelMsg_->setText(message);
    labelMsg_->adjustSize();
}

QString LumPopupMsgDialog::message() const { return labelMsg_->text(); }
