#pragma once

#include "ui/widgets/lum_title_abstract_widget.h"

class QLabel;
class QProgressBar;
class QStackedWidget;
class LumWarningInfoWidget;

// The body of the progress box: a message line over a thin bar, and a
// result page (an icon and a text) for the end. In the message "%1" stands
// for the number of finished items.
class LumProgressBarWidget : public LumTitleAbstractWidget {
    Q_OBJECT
public:
    static constexpr int kHintWidth = 432;

    explicit LumProgressBarWidget(QWidget* parent = nullptr);

    void setMessage(const QString& text);
    QString message() const { return message_; }
    void setProgressCount(int done);
    void setResultText(const QString& text);
    void setHintVisible(bool visible);
    void setStyleSheets(const QString& barSheet, const QString& hintSheet);

    QLabel* hintLabel() const { return hint_; }
    QProgressBar* progressBar() const { return bar_; }
    QStackedWidget* pages() const { return pages_; }
    LumWarningInfoWidget* resultWidget() const { return result_; }

signals:
    void signalStart();
    void signalSuccess();
    void signalFail();

public slots:
    void slotUpdateProgress(int precent);
    void slotChangeToPageProgress();
    void slotChangeToPageResult(int type);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QStackedWidget* pages_;  // children of the form
    QLabel* hint_;
    QProgressBar* bar_;
    LumWarningInfoWidget* result_;
    QString message_;
};
