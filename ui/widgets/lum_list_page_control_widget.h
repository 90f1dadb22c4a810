#pragma once

#include <QList>

#include "ui/widgets/lum_base_widget.h"

class LumComboBox;
class QIntValidator;
class QLabel;
class QLineEdit;
class QPushButton;

// The paging bar under the long lists: totals text, items per page,
// first/previous/next/last buttons, the current page and a go-to-page
// field. It holds counts only; the page shows the rows of the current page
// and listens to the two signals. Items-per-page values must be positive;
// others are refused. GUI thread only.
class LumListPageControlWidget : public LumBaseWidget {
    Q_OBJECT
public:
    static constexpr int NumberRole = Qt::UserRole + 5;
    static constexpr int ChosenRole = Qt::UserRole + 2;

    explicit LumListPageControlWidget(QWidget* parent = nullptr);

    // Values that are not positive are left out. When the chosen position
    // lies beyond the new list, its last entry is chosen.
    void setPerPageChoices(const QList<int>& values);
    void resetPerPageChoices();
    void setTotalCount(int count);
    void setCurrentPage(int page);
    void setSelectedCount(int count);
    // A value that is not positive is refused.
    void setNumPerPage(int count);
    int currentPage() const { return currentPage_; }
    int numPerPage() const { return numPerPage_; }
    int pageCount() const { return pageCount_; }
    QList<int> currentPageRows(int rowCount) const;

public slots:
    void slotPageBtnClick();
    void slotNumLineEditChange();
    void slotComboBoxActivited(int index);
    void slotLineEditTextChanged(const QString& input);

signals:
    void signalSwitchPageIndex();
    void signalSwitchNumPerpage();

private:
    void refreshPaging();
    void updatePageLabels();
    void updatePageButtons();

    int currentPage_ = 1;
    int totalCount_ = 0;
    int numPerPage_ = 1;
    int pageCount_ = 1;
    int selectedCount_ = 1;
    int chosenEntry_ = 1;
    QIntValidator* validator_ = nullptr;

    QLabel* pageInfoLabel_;
    LumComboBox* comboBoxNumPerpage_;
    QPushButton* btnFirstPage_;
    QPushButton* btnPrevPage_;
    QLabel* currentPageLabel_;
    QPushButton* btnNextPage_;
    QPushButton* btnLastPage_;
    QLineEdit* numLineEdit_;
};
