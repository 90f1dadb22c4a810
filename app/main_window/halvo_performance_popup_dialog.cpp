/*
 * Shows CPU and memory load as two captioned percentages with bars in a small fixed-size dialog.
 * The constructor builds both rows from the same helpers and keeps pointers to the value labels
 * and bars, which setUsage then rewrites. Nothing here measures the load or runs a timer, so the
 * numbers stay at their starting 50 until a caller passes new ones.
 */
#include "app/main_window/halvo_performance_popup_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

// Fills the dialog's inner width exactly: 200 less the two side margins of 12 leaves 176. Change
// the three together.
constexpr int kRowWidth = 176;
constexpr int kRowHeight = 18;

const char* const kInitialBarStyle =
    "QProgressBar\n{\n    background-color: #EBEBEB;\n\tborder-radius: 3px;\n}\n\nQProgressBar::chunk\n{\n"
    "    background-color:#1785E6;\n    border-radius: 3px;\n}";
const char* const kNormalBarStyle =
    "QProgressBar{background-color: #EBEBEB;border-radius: 3px;}QProgressBar::chunk {background-color:#1785E6;"
    "border-radius: 3px;}";
const char* const kAlarmBarStyle =
    "QProgressBar {background-color: #EBEBEB;border-radius: 3px;}QProgressBar::chunk {background-color:#EB5E54;"
    "border-radius: 3px;}";

// Returns the row and hands its percentage label back through the last parameter, since that label
// is the one part to be updated later. The row owns both labels through Qt's parent link.
QWidget* makeRow(QWidget* parent, const char* rowName, const char* titleName, const QString& title,
                 const char* valueName, QLabel** value) {
    auto* row = new QWidget(parent);
    row->setObjectName(QLatin1String(rowName));
    row->setFixedSize(kRowWidth, kRowHeight);
    auto* layout = new QHBoxLayout(row);
    layout->setSpacing(79);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(title, row);
    label->setObjectName(QLatin1String(titleName));
    label->setFixedSize(62, kRowHeight);
    *value = new QLabel(QStringLiteral("50%"), row);
    (*value)->setObjectName(QLatin1String(valueName));
    (*value)->setFixedSize(36, kRowHeight);
    (*value)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(label);
    layout->addWidget(*value);
    return row;
}

QProgressBar* makeBar(QWidget* parent, const char* name) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QLatin1String(name));
    bar->setFixedSize(kRowWidth, 6);
    bar->setRange(0, 100);
    bar->setValue(50);
    bar->setTextVisible(false);
    bar->setStyleSheet(QLatin1String(kInitialBarStyle));
    return bar;
}

// The bar turns red from kAlarmPercent upwards, with the limit itself included, and goes back to
// blue below it. The label prints any number, but QProgressBar ignores values outside its range of
// 0 to 100, so callers should stay within it.
void showValue(QLabel* label, QProgressBar* bar, int percent) {
    label->setText(QStringLiteral("%1%").arg(percent));
    bar->setValue(percent);
    bar->setStyleSheet(QLatin1String(percent >= HalvoPerformancePopupDialog::kAlarmPercent ? kAlarmBarStyle
                                                                                            : kNormalBarStyle));
}

}  // namespace

HalvoPerformancePopupDialog::HalvoPerformancePopupDialog(QWidget* parent) : QDialog(parent) {
    // The style sheet's border and white background are bound to this object name; renaming the
    // dialog without changing the selector loses them.
    setObjectName(QStringLiteral("HalvoPerformancePopupDialog"));
    setFixedSize(200, 134);
    setStyleSheet(QStringLiteral("QDialog#HalvoPerformancePopupDialog\n{\n\tborder: 1px solid #CCCCCC;\n"
                                 "\tbackground-color: #FFFFFF;\n}\n\nQLabel\n{\n\tfont-family: Microsoft YaHei;\n"
                                 "\tfont-size: 12px;\n}\n"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(4);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(makeRow(this, "widget", "label", tr("CPU占用率"), "labelCPU", &labelCpu_));
    barCpu_ = makeBar(this, "barCPU");
    layout->addWidget(barCpu_);
    layout->addItem(new QSpacerItem(20, 12, QSizePolicy::Minimum, QSizePolicy::Fixed));
    layout->addWidget(makeRow(this, "widget_2", "label_3", tr("内存占用率"), "labelRAM", &labelRam_));
    barRam_ = makeBar(this, "barRAM");
    layout->addWidget(barRam_);
    layout->addItem(new QSpacerItem(20, 8, QSizePolicy::Minimum, QSizePolicy::Fixed));
    auto* note = new QLabel(tr("*以上为电脑所有进程的总占用率"), this);
    note->setObjectName(QStringLiteral("label_5"));
    note->setFixedSize(kRowWidth, kRowHeight);
    note->setStyleSheet(QStringLiteral("color: #999999;"));
    layout->addWidget(note);
}

// The two loads are judged separately, so one bar can be red while the other stays blue.
void HalvoPerformancePopupDialog::setUsage(int cpuPercent, int memoryPercent) {
    showValue(labelCpu_, barCpu_, cpuPercent);
    showValue(labelRam_, barRam_, memoryPercent);
}
