#include "ui/widgets/lum_title_style_dialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "ui/widgets/frameless_window.h"
#include "ui/widgets/lum_title_abstract_widget.h"

namespace {

constexpr int kInitialWidth = 388;
constexpr int kInitialHeight = 102;
constexpr int kTitleLeftX = 24;
constexpr int kEdgeButtonInset = 8;

const char* const kDialogStyle =
    "QDialog#LumTitleStyleDialog{background-color: #FFFFFF;border: 1px solid #CCCCCC;}"
    "QWidget{font-family: \"Microsoft YaHei\";}";
const char* const kActionStyle = "QWidget#actionWidget{background-color: #FFFFFF;}"
                                 "QLabel{color: #E85100;font-size: 16px;}";
const char* const kReturnStyle =
    "QPushButton{color: #8C8E90;background-color: transparent;font-size: 13px;"
    "image: url(:/VazEzezOR/Resources/return.png);image-position: left;padding-left: 5px;text-align: center;border: none;}"
    "QPushButton:hover{color: #1C1E20;image: url(:/VazEzezOR/Resources/return_press.png);}";
const char* const kTitleStyle = "QLabel{border: none;background: transparent;font-size: 13px;}";
const char* const kExitStyle =
    "QPushButton{background: transparent;border: none;border-image: url(:/VazEzezOR/Resources/close_normal.png);}"
    "QPushButton:hover{border-image: url(:/VazEzezOR/Resources/close_hover.png);}"
    "QPushButton:pressed{border-image: url(:/VazEzezOR/Resources/close_press.png);}";
const char* const kMessageStyle = "QLabel{font-size: 12px;color: #FF3E33;padding-left: 24px;}";
const char* const kOkStyle =
    "QPushButton{background-color: #1786E6;font-family: \"Microsoft YaHei\";font-size: 13px;color: #FFFFFF;border: none;}"
    "QPushButton:hover{background-color: #1476CC;}QPushButton:pressed{background-color: #0F5999;}"
    "QPushButton:disabled{background-color: #8bc2f2;}";
const char* const kCancelStyle =
    "QPushButton{background-color: #E6E6E6;font-size: 13px;border: none;color: #333333;}"
    "QPushButton:hover{background-color: #D9D9D9;}QPushButton:pressed{background-color: #CCCCCC;}"
    "QPushButton:disabled{background-color: #E6E6E6;color: #999999;}";


QSpacerItem* barSpacer() { return new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Fixed); }

}  // namespace

LumTitleStyleDialog::LumTitleStyleDialog(QWidget* parent, bool withShadow) : LumBaseDialog(parent) {
    buildForm();
    setFramelessDialogFlags();
    if (withShadow) addShadowEffect();
    initLoading(QString());
    btnReturn_->hide();
    labelMessage_->hide();
    connect(btnOK_, &QPushButton::clicked, this, &LumTitleStyleDialog::slotButtonOKClick);
    connect(btnExit_, &QPushButton::clicked, this, &LumTitleStyleDialog::slotButtonExitClick);
    connect(btnCancel_, &QPushButton::clicked, this, &LumTitleStyleDialog::slotButtonCancelClick);
    connect(btnReturn_, &QPushButton::clicked, this, &LumTitleStyleDialog::slotButtonCancelClick);
}

void LumTitleStyleDialog::buildForm() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("LumTitleStyleDialog"));
    resize(kInitialWidth, kInitialHeight);
    setStyleSheet(QString::fromLatin1(kDialogStyle));
    setWindowTitle(tr("LumTitleDialog"));

    dialogLayout_ = new QVBoxLayout(this);
    dialogLayout_->setObjectName(QStringLiteral("dialogLayout"));
    dialogLayout_->setSpacing(0);
    dialogLayout_->setContentsMargins(1, 1, 1, 1);

    titleWidget_ = new QWidget(this);
    titleWidget_->setObjectName(QStringLiteral("titleWidget"));
    titleWidget_->setFixedHeight(kTitleHeight);
    labelTitle_ = new QLabel(titleWidget_);
    labelTitle_->setObjectName(QStringLiteral("labelTitle"));
    labelTitle_->setGeometry(140, 0, 84, 44);
    labelTitle_->setStyleSheet(QString::fromLatin1(kTitleStyle));
    labelTitle_->setAlignment(Qt::AlignCenter);
    labelTitle_->setMargin(0);
    labelTitle_->setTextFormat(Qt::PlainText);
    labelTitle_->setText(tr("\xe8\xbf\x99\xe6\x98\xaf\xe6\xa0\x87\xe9\xa2\x98"));  // "this is the title"
    btnReturn_ = new QPushButton(titleWidget_);
    btnReturn_->setObjectName(QStringLiteral("btnReturn"));
    btnReturn_->setGeometry(0, 13, 70, 32);
    btnReturn_->setMinimumSize(70, 32);
    btnReturn_->setMaximumWidth(100);
    btnReturn_->setCursor(Qt::PointingHandCursor);
    btnReturn_->setStyleSheet(QString::fromLatin1(kReturnStyle));
    btnReturn_->setText(tr("\xe8\xbf\x94\xe5\x9b\x9e"));  // "back"
    btnExit_ = new QPushButton(titleWidget_);
    btnExit_->setObjectName(QStringLiteral("btnExit"));
    btnExit_->move(270, 10);
    btnExit_->setFixedSize(28, 20);
    btnExit_->setCursor(Qt::PointingHandCursor);
    btnExit_->setStyleSheet(QString::fromLatin1(kExitStyle));
    // The shown dialog gives its focus to the first of these: Return there
    // must reach keyPressEvent (OK), not click the focused button.
    btnReturn_->setAutoDefault(false);
    btnExit_->setAutoDefault(false);
    // Stacking from the bottom: title, back, close.
    labelTitle_->lower();
    btnExit_->raise();

    actionWidget_ = new QWidget(this);
    actionWidget_->setObjectName(QStringLiteral("actionWidget"));
    actionWidget_->setFixedHeight(kActionBarHeight);
    actionWidget_->setAttribute(Qt::WA_StyledBackground);
    actionWidget_->setStyleSheet(QString::fromLatin1(kActionStyle));
    auto* verticalLayout = new QVBoxLayout(actionWidget_);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    actionHLayout_ = new QHBoxLayout();
    actionHLayout_->setObjectName(QStringLiteral("actionHLayout"));
    actionHLayout_->setSpacing(0);
    actionHLayout_->setContentsMargins(0, 0, 24, 0);
    actionHLayout_->addItem(new QSpacerItem(0, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    labelMessage_ = new QLabel(actionWidget_);
    labelMessage_->setObjectName(QStringLiteral("labelMessage"));
    labelMessage_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    labelMessage_->setStyleSheet(QString::fromLatin1(kMessageStyle));
    labelMessage_->setWordWrap(true);
    labelMessage_->setTextFormat(Qt::PlainText);
    actionHLayout_->addWidget(labelMessage_);
    auto* horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(8);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    btnOK_ = new QPushButton(actionWidget_);
    btnOK_->setObjectName(QStringLiteral("btnOK"));
    btnOK_->setFixedSize(97, 32);
    btnOK_->setCursor(Qt::PointingHandCursor);
    btnOK_->setStyleSheet(QString::fromLatin1(kOkStyle));
    btnOK_->setText(tr("\xe7\xa1\xae\xe5\xae\x9a"));  // "OK"
    btnOK_->setAutoDefault(false);
    horizontalLayout->addWidget(btnOK_);
    btnCancel_ = new QPushButton(actionWidget_);
    btnCancel_->setObjectName(QStringLiteral("btnCancel"));
    btnCancel_->setFixedSize(96, 32);
    btnCancel_->setCursor(Qt::PointingHandCursor);
    btnCancel_->setStyleSheet(QString::fromLatin1(kCancelStyle));
    btnCancel_->setText(tr("\xe5\x8f\x96\xe6\xb6\x88"));  // "cancel"
    btnCancel_->setAutoDefault(false);
    horizontalLayout->addWidget(btnCancel_);
    actionHLayout_->addLayout(horizontalLayout);
    verticalLayout->addLayout(actionHLayout_);
    verticalLayout->addItem(new QSpacerItem(20, 24, QSizePolicy::Minimum, QSizePolicy::Fixed));

    dialogLayout_->addItem(barSpacer());
    dialogLayout_->addWidget(titleWidget_);
    dialogLayout_->addItem(barSpacer());
    dialogLayout_->addWidget(actionWidget_);
    dialogLayout_->addItem(barSpacer());
}

void LumTitleStyleDialog::setContentWidget(LumTitleAbstractWidget* widget) {
    if (contentWidget_) {
        disconnect(contentWidget_, &LumTitleAbstractWidget::signalSimulateDone, this, &LumTitleStyleDialog::slotSimulateDone);
        disconnect(contentWidget_, &LumTitleAbstractWidget::signalAdjustSize, this, &LumTitleStyleDialog::slotAdjustSize);
        disconnect(this, &LumTitleStyleDialog::signalSimulateClick, contentWidget_, &LumTitleAbstractWidget::slotSimulateClick);
        disconnect(contentWidget_, &LumTitleAbstractWidget::signalShowMessage, this, &LumTitleStyleDialog::slotShowLabelMessage);
        disconnect(contentWidget_, &LumTitleAbstractWidget::signalEnableBtnOK, this, &LumTitleStyleDialog::slotEnableBtnOK);
        dialogLayout_->removeWidget(contentWidget_);
        contentWidget_->hide();
    }
    contentWidget_ = widget;
    if (!widget) return;
    widget->setHostDialog(this);
    dialogLayout_->insertWidget(3, widget);
    widget->show();
    adjustSize();
    connect(widget, &LumTitleAbstractWidget::signalSimulateDone, this, &LumTitleStyleDialog::slotSimulateDone);
    connect(widget, &LumTitleAbstractWidget::signalAdjustSize, this, &LumTitleStyleDialog::slotAdjustSize);
    connect(this, &LumTitleStyleDialog::signalSimulateClick, widget, &LumTitleAbstractWidget::slotSimulateClick);
    connect(widget, &LumTitleAbstractWidget::signalShowMessage, this, &LumTitleStyleDialog::slotShowLabelMessage);
    connect(widget, &LumTitleAbstractWidget::signalEnableBtnOK, this, &LumTitleStyleDialog::slotEnableBtnOK);
}

void LumTitleStyleDialog::setButtonsVisible(bool ok, bool cancel, bool hideEmptyActionBar) {
    btnOK_->setVisible(ok);
    btnCancel_->setVisible(cancel);
    if (hideEmptyActionBar) actionWidget_->setVisible(ok || cancel);
}

void LumTitleStyleDialog::setButtonTexts(const QString& okText, const QString& cancelText) {
    btnOK_->setText(okText);
    btnCancel_->setText(cancelText);
}

void LumTitleStyleDialog::setButtonStyleSheets(const QString& okStyle, const QString& cancelStyle) {
    if (!okStyle.isEmpty()) btnOK_->setStyleSheet(okStyle);
    if (!cancelStyle.isEmpty()) btnCancel_->setStyleSheet(cancelStyle);
}

void LumTitleStyleDialog::setOkButtonEnabled(bool enabled) { btnOK_->setEnabled(enabled); }

void LumTitleStyleDialog::setTitleText(const QString& text) { labelTitle_->setText(text); }

void LumTitleStyleDialog::setTitleStyleSheet(const QString& style) {
    titleWidget_->setStyleSheet(style);
    labelTitle_->setStyleSheet(style);
}

void LumTitleStyleDialog::setTitleHeight(int height) {
    titleWidget_->setFixedHeight(height);
    adjustSize();
}

void LumTitleStyleDialog::setTitleVisible(bool visible) { labelTitle_->setVisible(visible); }

void LumTitleStyleDialog::setTitleAlignment(Qt::Alignment alignment) {
    labelTitle_->setGeometry(0, 0, titleWidget_->width(), titleWidget_->height());
    labelTitle_->setAlignment(alignment);
}

void LumTitleStyleDialog::setTitleLeftAligned(bool left) {
    titleLeft_ = left;
    layoutTitleBar();
}

void LumTitleStyleDialog::setReturnButtonVisible(bool visible) { btnReturn_->setVisible(visible); }
void LumTitleStyleDialog::setReturnButtonText(const QString& text) { btnReturn_->setText(text); }
void LumTitleStyleDialog::setReturnButtonStyleSheet(const QString& style) { btnReturn_->setStyleSheet(style); }
void LumTitleStyleDialog::setExitButtonEnabled(bool enabled) { btnExit_->setEnabled(enabled); }
void LumTitleStyleDialog::setExitButtonVisible(bool visible) { btnExit_->setVisible(visible); }

void LumTitleStyleDialog::setExitButtonStyle(const QString& style, const QSize& size) {
    btnExit_->setStyleSheet(style);
    btnExit_->setFixedSize(size);
    layoutTitleBar();
}

void LumTitleStyleDialog::setActionBarStyleSheet(const QString& style) { actionWidget_->setStyleSheet(style); }

void LumTitleStyleDialog::setActionWidget(QWidget* widget) {
    if (actionExtra_) {
        actionHLayout_->removeWidget(actionExtra_);
        actionExtra_->hide();
    }
    actionExtra_ = widget;
    if (!widget) return;
    widget->setParent(this);
    actionHLayout_->insertWidget(1, widget);
    widget->show();
    adjustSize();
}

QSize LumTitleStyleDialog::sizeHint() const {
    if (contentWidget_) return contentWidget_->size();
    return QDialog::sizeHint();
}

void LumTitleStyleDialog::slotSimulateDone(int code) { done(code); }
void LumTitleStyleDialog::slotButtonOKClick() { emit signalSimulateClick(kOk); }
void LumTitleStyleDialog::slotButtonExitClick() { emit signalSimulateClick(kExit); }
void LumTitleStyleDialog::slotButtonCancelClick() { emit signalSimulateClick(kCancel); }
void LumTitleStyleDialog::slotAdjustSize() { adjustSize(); }

void LumTitleStyleDialog::slotShowLabelMessage(bool show, const QString& strMessage) {
    labelMessage_->setText(strMessage);
    labelMessage_->setVisible(show);
}

void LumTitleStyleDialog::slotEnableBtnOK(bool enable) { btnOK_->setEnabled(enable); }

void LumTitleStyleDialog::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton &&
        QRect(0, 0, titleWidget_->width(), titleWidget_->height()).contains(event->pos())) {
        QPointer<LumTitleStyleDialog> self(this);
        startWindowMove(this, event->globalPos(), [self] {
            if (self) emit self->signalWidgetMove();
        });
        event->ignore();
    }
    QWidget::mousePressEvent(event);
}

void LumTitleStyleDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Shown means not hidden by the owner, enabled or not.
        if (!btnOK_->isHidden()) slotButtonOKClick();
        break;
    case Qt::Key_Escape:
        slotButtonExitClick();
        break;
    default:
        break;
    }
    // Consumed: QDialog would reject on Escape and click defaults on Return.
    event->accept();
}

void LumTitleStyleDialog::moveEvent(QMoveEvent* event) {
    if (moveSignal_) emit signalWidgetMove();
    QWidget::moveEvent(event);
}

void LumTitleStyleDialog::resizeEvent(QResizeEvent* event) {
    LumBaseDialog::resizeEvent(event);
    layoutTitleBar();
}

void LumTitleStyleDialog::layoutTitleBar() {
    const int barWidth = titleWidget_->width();
    const int barHeight = titleWidget_->height();
    if (titleLeft_) {
        labelTitle_->adjustSize();
        labelTitle_->move(kTitleLeftX, (barHeight - labelTitle_->height()) / 2);
    } else {
        labelTitle_->setGeometry(0, 0, barWidth, barHeight);
    }
    btnReturn_->move(kEdgeButtonInset, (barHeight - btnReturn_->height()) / 2);
    btnExit_->move(barWidth - btnExit_->width() - kEdgeButtonInset, (barHeight - btnExit_->height()) / 2);
}
