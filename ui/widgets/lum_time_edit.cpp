#include "ui/widgets/lum_time_edit.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimeEdit>

#include "ui/widgets/vaz_ezez_or_string_constant.h"

namespace {

const char kPlainStyle[] =
    "QTimeEdit{font: 12px;color: #333333;border: none;}"
    "QTimeEdit::up-button{subcontrol-origin: border;subcontrol-position: top right;width: 16px;height: 16px;image: none;}"
    "QTimeEdit::down-button{subcontrol-origin: border;subcontrol-position: bottom right;width: 16px;height: 16px;image: none;}";

const char kArrowStyle[] =
    "QTimeEdit{font: 12px;color: #333333;border: none;}"
    "QTimeEdit::up-button{subcontrol-origin: border;subcontrol-position: top right;width: 16px;height: 16px;"
    "image: url(:/VazEzezOR/Resources/Lum/triangle_up_normal.png);}"
    "QTimeEdit::up-button:hover, QTimeEdit::up-button:pressed{image: url(:/VazEzezOR/Resources/Lum/triangle_up_hover.png);}"
    "QTimeEdit::down-button{subcontrol-origin: border;subcontrol-position: bottom right;width: 16px;height: 16px;"
    "image: url(:/VazEzezOR/Resources/Lum/triangle_down_normal.png);}"
    "QTimeEdit::down-button:hover, QTimeEdit::down-button:pressed{image: url(:/VazEzezOR/Resources/Lum/triangle_down_hover.png);}";

QString ui(const char* id) { return QCoreApplication::translate(VazEzezORStringConstant::kContext, id); }

}  // namespace

LumTimeEdit::LumTimeEdit(QWidget* parent) : QWidget(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("LumTimeEdit"));
    resize(94, 32);
    setMinimumSize(0, 32);
    setMaximumSize(QWIDGETSIZE_MAX, 32);
    setStyleSheet(QStringLiteral("QWidget#LumTimeEdit{background-color: #FFFFFF;border: 1px solid #CCCCCC;}"
                                 "QWidget#TimeEditWidget{background-color: #FFFFFF;border: 1px solid #CCCCCC;}"));

    auto* outer = new QHBoxLayout(this);
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QWidget(this);
    frame->setObjectName(QStringLiteral("TimeEditWidget"));
    frame->setAttribute(Qt::WA_StyledBackground);
    outer->addWidget(frame);

    auto* row = new QHBoxLayout(frame);
    row->setSpacing(8);
    const int bottom = frame->style()->pixelMetric(QStyle::PM_LayoutBottomMargin);
    row->setContentsMargins(8, 1, 8, bottom);

    timeEdit_ = new QTimeEdit(frame);
    timeEdit_->setObjectName(QStringLiteral("TimeEdit"));
    timeEdit_->setFixedHeight(30);
    timeEdit_->setDisplayFormat(QCoreApplication::translate("LumTimeEdit", "HH"));
    timeEdit_->setStyleSheet(QString::fromLatin1(kPlainStyle));
    row->addWidget(timeEdit_);

    unitLabel_ = new QLabel(frame);
    unitLabel_->setObjectName(QStringLiteral("LabelTimeEdit"));
    unitLabel_->setFixedSize(12, 30);
    unitLabel_->setStyleSheet(QStringLiteral("QLabel{font: 12px;color: #666666;}"));
    unitLabel_->setText(QCoreApplication::translate("LumTimeEdit", "时"));
    row->addWidget(unitLabel_);

    installEventFilter(this);
    timeEdit_->installEventFilter(this);
    setAttribute(Qt::WA_Hover);
    connect(timeEdit_, &QTimeEdit::timeChanged, this, &LumTimeEdit::timeChanged);
}

void LumTimeEdit::setDisplayType(int type) {
    switch (type) {
    case 0:
        timeEdit_->setDisplayFormat(QStringLiteral("HH"));
        unitLabel_->setText(ui(VazEzezORStringConstant::ZIDERUZ_UI_HOUR));
        break;
    case 1:
        timeEdit_->setDisplayFormat(QStringLiteral("mm"));
        unitLabel_->setText(ui(VazEzezORStringConstant::ZIDERUZ_UI_MINUTE));
        break;
    case 2:
        timeEdit_->setDisplayFormat(QStringLiteral("ss"));
        unitLabel_->setText(ui(VazEzezORStringConstant::ZIDERUZ_UI_SECOND));
        break;
    default:
        timeEdit_->setDisplayFormat(QStringLiteral("HH"));
        break;
    }
}

QTime LumTimeEdit::time() const { return timeEdit_->time(); }
void LumTimeEdit::setTime(const QTime& time) { timeEdit_->setTime(time); }
QDateTime LumTimeEdit::dateTime() const { return timeEdit_->dateTime(); }
void LumTimeEdit::setDateTime(const QDateTime& dateTime) { timeEdit_->setDateTime(dateTime); }
QString LumTimeEdit::text() const { return timeEdit_->text(); }

void LumTimeEdit::showArrows(bool shown) {
    if (shown == arrowsShown_) return;
    arrowsShown_ = shown;
    timeEdit_->setStyleSheet(QString::fromLatin1(shown ? kArrowStyle : kPlainStyle));
}

bool LumTimeEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == this) {
        if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverMove)
            showArrows(true);
        else if (event->type() == QEvent::HoverLeave)
            showArrows(false);
    } else if (watched == timeEdit_ && event->type() == QEvent::FocusIn) {
        emit signalTimeEditFocusIn();
    }
    return QWidget::eventFilter(watched, event);
}
