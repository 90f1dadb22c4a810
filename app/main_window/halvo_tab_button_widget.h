#pragma once

#include <QList>
#include <QMap>
#include <QRect>
#include <QString>
#include <QWidget>

// One page tab of the main window's bar. The main window owns the list; the
// bar writes width and iconOffset back into it when it lays the tabs out.
struct TabButtonInfo {
    int page = 0;
    bool visible = true;
    QString activeIcon;
    QString normalIcon;
    QString hoverIcon;
    QString label;
    int width = 0;
    int iconOffset = 0;
};

// The painted strip of page tabs in the main window's title area. A click
// on a tab that is not current selects it and emits its page id; other
// code selects by position with setCurrentPage. GUI thread.
class HalvoTabButtonWidget : public QWidget {
    Q_OBJECT
public:
    enum State { kNormal = 0, kHover = 1, kPressed = 2, kSelected = 3 };
    static constexpr int kHeight = 32;

    explicit HalvoTabButtonWidget(QWidget* parent = nullptr);

    // Lays out the visible tabs of `definitions`, which must outlive the bar
    // (the bar keeps a pointer to rebuild on setPageVisible).
    void setTabs(QList<TabButtonInfo>& definitions);
    void setPageVisible(int pageId, bool visible);
    // `index` is a position among the visible tabs; emits that position.
    void setCurrentPage(int index);
    // Marks the visible tab of `pageId` current without emitting: its page
    // is already being shown. Nothing when no visible tab has that page.
    void markPageCurrent(int pageId);
    bool isCurrentPage(int index) const { return index == current_; }

    int currentPosition() const { return current_; }
    int count() const { return count_; }
    // The page id of the visible tab at `position`, or -1.
    int pageAt(int position) const;

signals:
    void signalCurrentTabPage(int pageIndex);

protected:
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Item {
        QRect rect;
        TabButtonInfo info;
        int position = 0;
    };

    int stateOf(int position) const { return states_.value(position, kNormal); }

    int current_ = 0;
    int count_ = 0;
    QList<Item> items_;
    QList<TabButtonInfo>* definitions_ = nullptr;  // the main window's, not owned
    QMap<int, int> states_;
};
