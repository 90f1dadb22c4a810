#pragma once

#include <QDialog>
#include <QPoint>

class QLabel;

// A frameless bubble with one line of red error text, shown next to an
// invalid field. The owner creates it hidden, sets the text, places it
// and shows it.
class LumErrorLabel : public QDialog {
    Q_OBJECT
public:
    explicit LumErrorLabel(QWidget* parent = nullptr);

    void setText(const QString& text);
    void setTextAlignment(Qt::Alignment alignment);
    void setTextOffset(int x, int y);
    void setStyleSheets(const QString& bubble, const QString& label);

    QLabel* textLabel() const { return label_; }

private:
    QLabel* label_ = nullptr;  // child of the bubble
    QPoint textOffset_{12, 7};
};
