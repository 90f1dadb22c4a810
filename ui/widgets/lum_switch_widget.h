#pragma once

#include <QWidget>

class QLabel;
class LumSwitchControl;

// A settings row: a caption, a colour switch and a status label that reads
// opened or closed.
class LumSwitchWidget : public QWidget {
    Q_OBJECT
public:
    explicit LumSwitchWidget(QWidget* parent = nullptr);

    // Emits nothing.
    void setChecked(bool checked);
    bool isChecked() const;
    void setLabelText(const QString& text);
    QString text() const;
    void setLabelFixedWidth(int width);
    void setLabelsVisible(bool captionVisible, bool statusVisible);
    void setSwitchEnabled(bool enabled);

    LumSwitchControl* switchControl() const { return switch_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* captionLabel() const { return caption_; }

signals:
    void checkStateChanged(bool check);

public slots:
    void slotCheckedStateChanged(bool check);

private:
    void showStatus(bool check);

    QWidget* captionRow_;  // children of the form
    QLabel* caption_;
    LumSwitchControl* switch_;
    QLabel* status_;
};
