#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

// The thin bar that explains a gesture of a new feature, with an optional
// icon and a close button.
//
// Threads: the GUI thread.
class GuideUsageWidget : public QWidget {
    Q_OBJECT
public:
    explicit GuideUsageWidget(QWidget* parent = nullptr);

    // The icon's image (a resource path); shows the icon.
    void setIcon(const QString& path);
    void setText(const QString& text);

signals:
    void signalFinishGuide();

private:
    QWidget* widget = nullptr;
    QLabel* labelIcon = nullptr;
    QLabel* labelTeach = nullptr;
    QPushButton* btnClose = nullptr;
};
