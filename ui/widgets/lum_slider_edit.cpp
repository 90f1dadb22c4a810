#include "ui/widgets/lum_slider_edit.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegExpValidator>
#include <QSlider>

namespace {

const char* const kStyleSheet =
    "QSlider{border:0;}\n"
    "QSlider::groove:horizontal{background:#CCCCCC;height:6px;border-radius:3px;padding-left:-2px;padding-right:-2px;}\n"
    "QSlider::sub-page:horizontal{height:6px;border-radius:3px;}\n"
    "QSlider::add-page:horizontal{background:#CCCCCC;border:0px solid #777;height:7px;border-radius:3px;}\n"
    "QSlider::handle:horizontal{image:url(':/VazEzezOR/Resources/play indicator_light_normal.png');width:16px;"
    "margin-top:-6px;margin-bottom:-6px;border-radius:8px;}\n"
    "QLineEdit{font-size:12px;border:1px solid #CCCCCC;padding-left:0px;}";

}  // namespace

LumSliderEdit::LumSliderEdit(QWidget* parent) : QWidget(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("LumSliderEdit"));
    resize(192, 32);
    setMinimumSize(0, 32);
    setMaximumSize(240, 32);
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName(QStringLiteral("horizontalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName(QStringLiteral("horizontalSlider"));
    slider_->setMaximumSize(196, 16777215);
    slider_->setCursor(Qt::SizeHorCursor);
    slider_->setRange(0, 100);
    slider_->setValue(50);
    slider_->setTracking(true);
    layout->addWidget(slider_);
    layout->addItem(new QSpacerItem(12, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("lineEdit"));
    edit_->setFixedSize(40, 32);
    edit_->setStyleSheet(QStringLiteral("padding-left:8px;"));
    edit_->setText(QStringLiteral("100"));
    layout->addWidget(edit_);
    setWindowTitle(QCoreApplication::translate("LumSliderEdit", "LumScrollBarEdit"));
    setStyleSheet(QString::fromLatin1(kStyleSheet));

    connect(slider_, &QSlider::valueChanged, this, &LumSliderEdit::slotSliderValueChanged);
    connect(edit_, &QLineEdit::textChanged, this, &LumSliderEdit::slotLineEditRateChanged);
    connect(slider_, &QSlider::sliderMoved, this, &LumSliderEdit::slotSliderMove);
    connect(slider_, &QSlider::sliderReleased, this, &LumSliderEdit::slotSliderMoveStop);
    connect(edit_, &QLineEdit::editingFinished, this, &LumSliderEdit::slotValueChangedStop);
    slider_->installEventFilter(this);
    edit_->installEventFilter(this);
}

void LumSliderEdit::setRange(int minimum, int maximum, const QString& pattern) {
    slider_->setRange(minimum, maximum);
    edit_->setValidator(new QRegExpValidator(QRegExp(pattern, Qt::CaseSensitive), edit_));
}

void LumSliderEdit::setValue(int value) {
    edit_->setText(QString::number(value * multiplier_));
    slider_->setValue(value);
}

int LumSliderEdit::value() const { return slider_->value(); }

void LumSliderEdit::setMultiplier(int multiplier) {
    if (multiplier >= 1) multiplier_ = multiplier;
}

void LumSliderEdit::setEditSize(int width, int height) { edit_->setFixedSize(width, height); }
void LumSliderEdit::setEditVisible(bool visible) { edit_->setVisible(visible); }

void LumSliderEdit::setStyleSheets(const QString& sliderSheet, const QString& editSheet) {
    if (!sliderSheet.isEmpty()) slider_->setStyleSheet(sliderSheet);
    if (!editSheet.isEmpty()) edit_->setStyleSheet(editSheet);
}

int LumSliderEdit::valueAt(int x, int width, int minimum, int maximum) {
    if (width <= 0 || maximum == minimum) return minimum;
    return minimum + static_cast<int>(static_cast<double>(x) / width * (maximum - minimum));
}

// No guard flag: the slider signals only a changed value and the edit only
// a changed text, so the two settle after one round.
void LumSliderEdit::slotSliderValueChanged(int value) {
    valueChanged_ = true;
    edit_->setText(QString::number(value * multiplier_));
}

void LumSliderEdit::slotLineEditRateChanged(const QString& text) {
    if (text.isEmpty()) {
        edit_->setText(QString::number(slider_->minimum()));
        return;
    }
    valueChanged_ = true;
    slider_->setValue(text.toInt() / multiplier_);
}

void LumSliderEdit::slotSliderMove(int) { sliderMoving_ = true; }

void LumSliderEdit::slotSliderMoveStop() {
    if (!sliderMoving_) return;
    sliderMoving_ = false;
    emit signalValueChangedStop();
}

void LumSliderEdit::slotValueChangedStop() {
    if (!valueChanged_) return;
    valueChanged_ = false;
    emit signalValueChangedStop();
}

bool LumSliderEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == slider_ && slider_->isEnabled()) {
        if (event->type() == QEvent::Wheel) return true;
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && isEnabled() && !sliderMoving_) {
                slider_->setValue(valueAt(mouse->pos().x(), slider_->width(), slider_->minimum(), slider_->maximum()));
                emit signalValueChangedStop();
            }
        }
    } else if (watched == edit_ && edit_->isEnabled()) {
        if (event->type() == QEvent::FocusIn) {
            emit signalLineEditFocusIn();
        } else if (event->type() == QEvent::FocusOut) {
            emit signalLineEditFocusOut();
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                edit_->clearFocus();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}
