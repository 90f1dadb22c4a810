/*
 * Builds a small frameless bubble with a text row over a button row and paints its pointed frame
 * itself. The constructor creates the widgets, sets which buttons are visible and turns their
 * clicks into signalTeach and signalClose; neither click hides the bubble here. The owner sets the
 * text and calls showGuide(), which stores the corner position that paintEvent() later reads.
 */
#include "app/guide/guide_dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

constexpr int kWidth = 240;
constexpr int kHeight = 146;
// The window is six pixels taller, which leaves a strip under the body that no child covers.
constexpr int kBodyHeight = 140;

const char* const kBodyStyle =
    "QWidget\n{\n    background: #FFFFFF;\n    border-top:1px solid rgba(204,204,204,1);\n"
    "    border-left: 1px solid rgba(204,204,204,1);\n    border-right: 1px solid rgba(204,204,204,1);\n}";

// The body's QWidget rule also reaches its children, so each row takes the top border off again.
// The rule finds the row by object name, which must equal `objectName`.
QString rowStyle(const char* objectName) {
    return QStringLiteral("QWidget#%1\n{\n    border-top:0px;\n    border-left: 1px solid rgba(204,204,204,1);\n"
                          "    border-right: 1px solid rgba(204,204,204,1);\n    border-bottom:0px;\n}")
        .arg(QLatin1String(objectName));
}

const char* const kLabelStyle =
    "QLabel\n{\n    border:0px;\n    font-family: Microsoft YaHei;\n    font-size: 12px;\n    color: #333333;\n}";
const char* const kTeachStyle =
    "QPushButton#btnTeach\n{\n    background: #1785E6;\n    border-radius: 2px;\n    font-family: Microsoft YaHei;\n"
    "    font-size: 13px;\n    color: #FFFFFF;\n}";
const char* const kCloseStyle =
    "QPushButton#btnClose\n{\n    background: #E6E6E6;\n    border-radius: 2px;\n    font-family: Microsoft YaHei;\n"
    "    font-size: 13px;\n    color: #333333;\n}";
// The look of kTeachStyle without the object name in the selector.
const char* const kTeachTextStyle =
    "QPushButton{background: #1785E6;border-radius: 2px;font-family: Microsoft YaHei;font-size: 13px;color: #FFFFFF;} ";

QWidget* makeRow(QWidget* parent, const char* name, int height, const char* layoutName) {
    auto* row = new QWidget(parent);
    row->setObjectName(QLatin1String(name));
    row->setFixedSize(kWidth, height);
    row->setStyleSheet(rowStyle(name));
    auto* layout = new QHBoxLayout(row);
    layout->setObjectName(QLatin1String(layoutName));
    layout->setSpacing(0);
    // Margins of 24 leave 192 of the 240 pixels: the width of the label, or of two buttons of 92
    // with a gap of 8.
    layout->setContentsMargins(24, 0, 24, 0);
    return row;
}

}  // namespace

GuideDialog::GuideDialog(bool showTeach, bool showClose, bool hideOnDeactivate, QWidget* parent)
    : LumBaseDialog(parent), hideOnDeactivate_(hideOnDeactivate) {
    // Has to run first: the lines below use the two buttons it creates.
    buildForm();
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // What neither a child nor paintEvent() paints stays see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    btnTeach->setVisible(showTeach);
    btnClose->setVisible(showClose);
    connect(btnClose, &QPushButton::clicked, this, &GuideDialog::signalClose);
    connect(btnTeach, &QPushButton::clicked, this, &GuideDialog::signalTeach);
}

void GuideDialog::buildForm() {
    setObjectName(QStringLiteral("GuideDialog"));
    setFixedSize(kWidth, kHeight);
    setStyleSheet(QString());
    setWindowTitle(QStringLiteral("Dialog"));

    widget = new QWidget(this);
    widget->setObjectName(QStringLiteral("widget"));
    widget->setGeometry(0, 0, kWidth, kBodyHeight);
    widget->setFixedHeight(kBodyHeight);
    widget->setStyleSheet(QLatin1String(kBodyStyle));
    auto* column = new QVBoxLayout(widget);
    column->setObjectName(QStringLiteral("verticalLayout_2"));
    column->setContentsMargins(0, 0, 0, 0);

    labelWidget = makeRow(widget, "labelWidget", 36, "horizontalLayout_2");
    labelTeach = new QLabel(labelWidget);
    labelTeach->setObjectName(QStringLiteral("labelTeach"));
    labelTeach->setFixedSize(192, 36);
    labelTeach->setStyleSheet(QLatin1String(kLabelStyle));
    labelTeach->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    labelWidget->layout()->addWidget(labelTeach);

    btnWidget = makeRow(widget, "btnWidget", 32, "horizontalLayout");
    btnTeach = new QPushButton(btnWidget);
    btnTeach->setObjectName(QStringLiteral("btnTeach"));
    btnTeach->setFixedSize(92, 32);
    btnTeach->setStyleSheet(QLatin1String(kTeachStyle));
    // Puts an icon, if one is set, to the right of the text.
    btnTeach->setLayoutDirection(Qt::RightToLeft);
    btnTeach->setText(QStringLiteral("立即体验"));
    btnClose = new QPushButton(btnWidget);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setFixedSize(92, 32);
    btnClose->setStyleSheet(QLatin1String(kCloseStyle));
    btnClose->setAutoRepeatDelay(300);
    btnClose->setText(QStringLiteral("以后再说"));
    // Valid because makeRow() gives each row a QHBoxLayout; addSpacerItem() is not part of
    // QLayout.
    auto* buttons = static_cast<QHBoxLayout*>(btnWidget->layout());
    buttons->addWidget(btnTeach);
    // 8 pixels wide between both buttons, but able to grow: with btnTeach hidden it takes 100 and
    // keeps btnClose at the right edge.
    buttons->addSpacerItem(new QSpacerItem(8, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttons->addWidget(btnClose);

    column->addWidget(labelWidget);
    column->addWidget(btnWidget);
}

void GuideDialog::setText(const QString& text) { labelTeach->setText(text); }

void GuideDialog::setTeachButtonText(const QString& text) {
    btnTeach->setText(text);
    btnTeach->setStyleSheet(QLatin1String(kTeachTextStyle));
}

void GuideDialog::showGuide(int cornerPosition) {
    // Stored before show(), so that the first paint already has it.
    setCornerPosition(cornerPosition);
    show();
    raise();
    // Only an active window can be deactivated, and that is what hides a bubble built with
    // hideOnDeactivate.
    activateWindow();
}

bool GuideDialog::event(QEvent* event) {
    // This hide emits no signalClose, so the owner does not hear of it that way.
    if (hideOnDeactivate_ && event->type() == QEvent::WindowDeactivate) hide();
    // A bubble is no dialog to accept or reject: the plain widget handling.
    return QWidget::event(event);
}

void GuideDialog::paintEvent(QPaintEvent*) {
    // The shadow comes first so that the popup shape is painted over it.
    paintSharpCornerShadow(cornerPosition(), this);
    paintSharpCornerPopup(cornerPosition(), this);
}
