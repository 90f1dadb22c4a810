#pragma once

#include <QComboBox>
#include <QString>
#include <QVariant>

class LumComboBoxListDelegate;

// The drop-down list of the pages: a plain popup list at most eight rows
// high, opened a few pixels below the field, with the current item drawn
// with a check icon in the accent colour. The wheel never changes it.
class LumComboBox : public QComboBox {
    Q_OBJECT
public:
    static constexpr int kMaxPopupRows = 8;

    explicit LumComboBox(QWidget* parent = nullptr);

    void setPopupOffset(int offset);
    void setPopupStyleSheet(const QString& styleSheet);
    void setCheckIcon(const QString& path);
    void setSelectedTextColor(const QColor& colour);

    // Makes current the item whose data in `role` equals `value` (the last
    // when several do); keeps the current item when none does.
    void setCurrentByData(const QVariant& value, int role);

    // Rows of the list that are not hidden.
    int visibleItemCount() const;

    LumComboBoxListDelegate* listDelegate() const { return delegate_; }

    void showPopup() override;

protected:
    void wheelEvent(QWheelEvent* event) override;

private slots:
    void slotDataChanged(int index);

private:
    LumComboBoxListDelegate* delegate_ = nullptr;  // owned by the view
    int popupOffset_ = 4;
    QString popupStyleSheet_;
};
