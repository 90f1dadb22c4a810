#pragma once

#include <QComboBox>
#include <QFont>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <utility>
#include <vector>

class QLineEdit;
class QListView;
class QStandardItemModel;
class LumMultiSelectComboBoxListDelegate;

// One row of a LumMultiSelectComboBox as callers see it.
struct LumMultiSelectItem {
    int index = -1;  // -1 when there is no such row
    bool checked = false;
    QString text;
    QVariant data;  // the row's value in Qt::UserRole + 1
};

// A drop-down list of check boxes whose closed field lists the checked
// rows. The popup stays open while rows are clicked. By convention row 0
// means "all": it checks or unchecks every other row and is checked
// exactly when every other row is.
class LumMultiSelectComboBox : public QComboBox {
    Q_OBJECT
public:
    static constexpr int kDataRole = Qt::UserRole + 1;

    explicit LumMultiSelectComboBox(QWidget* parent = nullptr);

    void addItem(const QString& text, const QVariant& data = QVariant());
    void addItem(const QString& text, bool checked, const QVariant& data = QVariant());
    void addItems(const QStringList& texts);
    void clearItems();

    // Sets the row's state; checking row 0 checks every row. Unchecking row 0
    // or changing another row changes no other row.
    void setItemChecked(int row, bool checked);

    QList<LumMultiSelectItem> checkedItems() const;
    LumMultiSelectItem itemInfo(int row) const;

    void setPopupOffset(int offset);

    QLineEdit* summaryEdit() const { return lineEdit_; }
    QListView* listView() const { return view_; }

    void showPopup() override;
    void hidePopup() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void slotItemClicked(int index);

private:
    void appendRow(const QString& text, bool checked, const QVariant& data);
    void updateText();
    // The field's text for these rows' names, in row order.
    QString summaryFor(const std::vector<int>& rows);
    void mirrorRows(int first, int last, bool withText);
    void mirrorAll();
    // Sets every row but the all row to state, with one change notice.
    void setRowsAfterAll(Qt::CheckState state);

    // The rows' check states (Qt::CheckState, one byte each, so that the
    // unchecked ones are passed over eight at a time) and texts as the model
    // holds them, kept in step through the model's signals, so that a
    // summary costs one pass over plain values and none while nothing is
    // checked.
    struct RowText {
        QString text;
        QString html;  // the text escaped for the tip, made when first shown there
        bool htmlKnown = false;
    };
    std::vector<quint8> states_;
    std::vector<RowText> texts_;
    // The rows (first, last) of the change notice being sent whose states
    // are already kept; (-1, -1) when there is none.
    std::pair<int, int> knownRange_{-1, -1};
    // The row appendRow is adding, while the model announces it.
    struct Appending {
        const QString& text;
        bool checked;
    };
    const Appending* appending_ = nullptr;
    std::vector<int> checkedRows_;  // the rows updateText shows, kept to reuse its memory
    int notUnchecked_ = 0;

    // The last summary and what it was made from: the names it measured,
    // whether they filled the field (later names then cannot show), the
    // field's font and width.
    QString summary_;
    QStringList summaryNames_;
    bool summaryFilled_ = false;
    QFont summaryFont_;
    int summaryWidth_ = -1;

    bool listStyled_ = false;  // set once the popup has first opened
    bool ignoreNextRelease_ = false;
    ulong closingPressTime_ = 0;  // of the last press on the open popup
    int popupOffset_ = 4;
    QLineEdit* lineEdit_ = nullptr;  // children of the combo
    QListView* view_ = nullptr;
    QStandardItemModel* model_ = nullptr;
    LumMultiSelectComboBoxListDelegate* delegate_ = nullptr;
};
