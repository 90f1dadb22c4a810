#pragma once

#include <QFont>
#include <QHeaderView>
#include <QList>
#include <QMap>
#include <QRect>

class QCheckBox;

// The horizontal header of the check-box lists: a check-all box in one
// section, a three-state sort icon behind the titles of sortable sections
// and a question-mark tip icon behind the titles of tip sections. Icons
// react to the pointer once they have been painted. GUI thread only.
class LumHeaderView : public QHeaderView {
    Q_OBJECT
public:
    static constexpr int kIconGap = 12;
    static constexpr int kIconSize = 16;

    LumHeaderView(int checkColumn, Qt::Orientation orientation, QWidget* parent = nullptr);

    int checkState() const { return checkState_; }
    void setCheckBoxLeft(int x) { checkBoxLeft_ = x; }
    void setCheckEnabled(bool enabled) { checkEnabled_ = enabled; }
    void toggleCheck();

    void setSortableSections(const QList<int>& sections);
    void resetSortIndicators();
    void advanceSortState(int section);
    int sortState(int section) const { return sortStates_.value(section, 0); }
    void setTipSections(const QList<int>& sections);

    bool isOverSectionIcon(int section, const QPoint& pos) const;

public slots:
    void setCheckEx(bool isCheck);
    void setCheckEx(int checkStatus);

signals:
    void signalStateChanged(bool checked);
    void signalSortClicked(int section, int sortState);
    void signalTipStatusChanged(const QPoint& globalPos, bool shown);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

    void paintSortIcon(QPainter* painter, const QRect& rect, const QFontMetrics& metrics, int section) const;
    void paintTipIcon(QPainter* painter, const QRect& rect, const QFontMetrics& metrics, int section) const;
    void paintSectionIcon(QPainter* painter, const QRect& rect, const QFontMetrics& metrics, int section,
                          const QString& imagePath) const;

private:
    bool isCheckSection(int section) const;
    void repaintSection(int section);
    void setMeasuringFont();

    bool checked_ = false;
    int checkState_ = 0;
    int checkBoxLeft_ = 12;
    int checkColumn_;
    QCheckBox* styleCheckBox_;  // owned by the header; only styles the drawn box
    QMap<int, int> sortStates_;
    QFont measuringFont_;
    QList<int> sortableSections_;
    QList<int> tipSections_;
    // Where each icon was last painted; painting is const, the hit tests read it.
    mutable QMap<int, QRect> iconRects_;
    bool checkEnabled_ = true;
    bool tipHovered_ = false;
};
