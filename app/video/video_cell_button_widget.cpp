/*
 * Lays out a fixed row of two push buttons and two check boxes and passes their Qt signals on as
 * the widget's own. The constructor creates and connects all of them, so the setters, which only
 * forward to the children, can be called as soon as the object exists. No state is kept here
 * beyond what the children hold.
 */
#include "app/video/video_cell_button_widget.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>

VideoCellButtonWidget::VideoCellButtonWidget(QWidget* parent) : QWidget(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("VideoCellButtonWidget"));
    setFixedSize(164, 40);
    auto* outer = new QHBoxLayout(this);
    outer->setObjectName(QStringLiteral("horizontalLayout_2"));
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* inner = new QWidget(this);
    inner->setObjectName(QStringLiteral("widget"));
    inner->setFixedSize(164, 40);
    outer->addWidget(inner);
    auto* row = new QHBoxLayout(inner);
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setSpacing(12);
    row->setContentsMargins(16, 0, 16, 0);
    // The sizes add up exactly: margins of 16 + 16, four buttons of 24 and three gaps of 12 make
    // the 164 pixels of the bar. Another button, or a wider one, needs a new total in both
    // setFixedSize calls above.
    auto fixed = [&](QWidget* w, const char* name) {
        w->setObjectName(QLatin1String(name));
        w->setFixedSize(24, 24);
        row->addWidget(w);
    };
    btnScreenShot = new QPushButton(inner);
    fixed(btnScreenShot, "btnScreenShot");
    btnRecord = new QCheckBox(inner);
    fixed(btnRecord, "btnRecord");
    btnEdit = new QPushButton(inner);
    fixed(btnEdit, "btnEdit");
    btnEdit->setStyleSheet(QString());
    btnZoom = new QCheckBox(inner);
    fixed(btnZoom, "btnZoom");

    // The state passed on is a Qt::CheckState value, so checked arrives as 2 and unchecked as 0.
    connect(btnZoom, &QCheckBox::stateChanged, this, &VideoCellButtonWidget::signalBtnZoomStateChanged);
    connect(btnScreenShot, &QPushButton::clicked, this, [this] { emit signalBtnScreenShotClick(); });
    connect(btnRecord, &QCheckBox::stateChanged, this, &VideoCellButtonWidget::signalBtnRecordStateChanged);
    connect(btnEdit, &QPushButton::clicked, this, [this] { emit signalBtnEditClick(); });
    setMouseTracking(true);
    // An explicitly hidden child stays hidden when its parent is shown, so the bar appears only
    // after a show or setVisible call of its own.
    hide();
}

void VideoCellButtonWidget::setScreenShotEnabled(bool on) { btnScreenShot->setEnabled(on); }
void VideoCellButtonWidget::setRecordEnabled(bool on) { btnRecord->setEnabled(on); }
void VideoCellButtonWidget::setEditEnabled(bool on) { btnEdit->setEnabled(on); }
void VideoCellButtonWidget::setZoomEnabled(bool on) { btnZoom->setEnabled(on); }
void VideoCellButtonWidget::setRecordChecked(bool on) { btnRecord->setChecked(on); }
void VideoCellButtonWidget::setZoomChecked(bool on) { btnZoom->setChecked(on); }
