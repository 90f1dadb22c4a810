/*
 * Builds a fixed-size form of two stacked pages, a hint line over a bar and a result with an icon,
 * and switches between them by index. The message is kept as a template in message_, and
 * setProgressCount() writes a filled-in copy to the hint. The count in the text and the value of
 * the bar are independent, so a caller that wants both to move updates both.
 */
#include "ui/widgets/lum_progress_bar_widget.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "ui/widgets/lum_warning_info_widget.h"

LumProgressBarWidget::LumProgressBarWidget(QWidget* parent) {
    if (parent) setParent(parent);
    if (objectName().isEmpty()) setObjectName(QStringLiteral("LumProgressBarWidget"));
    // Of the 480 pixels the progress page's side margins take 24 each, which leaves 432 for the
    // bar and for kHintWidth; change these together.
    setFixedSize(480, 92);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral("QWidget\n{\n\tbackground-color: rgb(255, 255, 255);\n}"));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout_4"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    pages_->setObjectName(QStringLiteral("stackedWidget"));
    pages_->setStyleSheet(QStringLiteral("QLabel\n{\nfont-family: Microsoft YaHei;\nfont-size: 13px;\ncolor: #333333;\n}"));
    layout->addWidget(pages_);

    auto* progressPage = new QWidget();
    progressPage->setObjectName(QStringLiteral("pageProgress"));
    auto* progressLayout = new QVBoxLayout(progressPage);
    progressLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    progressLayout->setSpacing(8);
    progressLayout->setContentsMargins(24, 24, 24, 0);
    hint_ = new QLabel(progressPage);
    hint_->setObjectName(QStringLiteral("labelProgressHint"));
    hint_->setMinimumHeight(20);
    hint_->setMaximumHeight(20);
    hint_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    progressLayout->addWidget(hint_);
    bar_ = new QProgressBar(progressPage);
    bar_->setObjectName(QStringLiteral("barProgress"));
    bar_->setFixedSize(432, 8);
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    bar_->setStyleSheet(QStringLiteral("QProgressBar\n{\n    background-color: #E6E6E6;\n\tborder:none;\n}\n"
                                       "QProgressBar::chunk\n{\n    background-color:#1786E6;\n\tborder:none;;\n}"));
    progressLayout->addWidget(bar_);
    progressLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    // Pages are addressed by position: this one becomes index 0 and the result page index 1, as
    // the two page slots expect.
    pages_->addWidget(progressPage);

    auto* resultPage = new QWidget();
    resultPage->setObjectName(QStringLiteral("pageResult"));
    auto* resultLayout = new QVBoxLayout(resultPage);
    resultLayout->setObjectName(QStringLiteral("verticalLayout_3"));
    resultLayout->setSpacing(0);
    resultLayout->setContentsMargins(8, 0, 0, 0);
    result_ = new LumWarningInfoWidget(resultPage, 3);
    result_->setObjectName(QStringLiteral("widgetWarning"));
    resultLayout->addWidget(result_);
    resultLayout->addItem(new QSpacerItem(20, 19, QSizePolicy::Minimum, QSizePolicy::Expanding));
    pages_->addWidget(resultPage);

    setWindowTitle(QCoreApplication::translate("LumProgressBarWidget", "LumProgressBarWidget"));
    // This text does not go into message_, so a setProgressCount() before the first setMessage()
    // blanks the line.
    hint_->setText(QCoreApplication::translate("LumProgressBarWidget", "正在设置平台接入…（2/4）"));
    pages_->setCurrentIndex(0);
}

void LumProgressBarWidget::setMessage(const QString& text) {
    message_ = text;
    hint_->setText(text);
}

void LumProgressBarWidget::setProgressCount(int done) {
    // Works on a copy, so message_ keeps its %1 for the next count: "Item %1 of 8" with 3 done
    // reads "Item 3 of 8". A message without %1 is shown unchanged.
    QString text = message_;
    text.replace(QStringLiteral("%1"), QString::number(done));
    hint_->setText(text);
    hint_->setFixedWidth(kHintWidth);
}

void LumProgressBarWidget::setResultText(const QString& text) { result_->setMessage(text); }
void LumProgressBarWidget::setHintVisible(bool visible) { hint_->setVisible(visible); }

void LumProgressBarWidget::setStyleSheets(const QString& barSheet, const QString& hintSheet) {
    // An empty sheet keeps the one in use.
    if (!barSheet.isEmpty()) bar_->setStyleSheet(barSheet);
    if (!hintSheet.isEmpty()) hint_->setStyleSheet(hintSheet);
}

void LumProgressBarWidget::slotUpdateProgress(int precent) {
    // QProgressBar ignores a value outside its range of 0 to 100, so 112 leaves the bar where it
    // was.
    bar_->setValue(precent);
    // Draws at once, so the bar moves even while the caller is busy on the GUI thread and does not
    // return to the event loop.
    bar_->repaint();
}

void LumProgressBarWidget::slotChangeToPageProgress() { pages_->setCurrentIndex(0); }

void LumProgressBarWidget::slotChangeToPageResult(int type) {
    pages_->setCurrentIndex(1);
    result_->setIconType(type);
}

void LumProgressBarWidget::showEvent(QShowEvent* event) {
    // Sent with every show event, before the base class handles it, so a listener that starts work
    // here must expect it again after a hide and a new show.
    emit signalStart();
    LumTitleAbstractWidget::showEvent(event);
}
