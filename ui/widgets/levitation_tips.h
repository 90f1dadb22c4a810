#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// A frameless floating hint bar with a small close button, shown over the
// video while the user draws a region.
class LevitationTips : public QWidget {
    Q_OBJECT
public:
    explicit LevitationTips(QWidget* parent = nullptr);

    void setText(const QString& text);
    void setCloseButtonVisible(bool visible);
    void setTextAlignment(Qt::Alignment alignment);
    void setLabelStyleSheet(const QString& sheet);
    void setTipSize(int width, int height);

    QLabel* label() const { return label_; }
    QPushButton* closeButton() const { return close_; }

public slots:
    void slotHideWidget();

private:
    QLabel* label_;  // children of the form
    QPushButton* close_;
};
