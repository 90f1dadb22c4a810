#pragma once

#include <QHash>
#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QRect>
#include <QString>
#include <QStyledItemDelegate>

#include "app/devicetree/group_item_loading_animation.h"

// Draws every row of a device tree model itself (icons, check controls,
// names with the search text highlighted, counts, paging rows) and turns
// releases on a row's parts into signals; tool tips list a device's
// storage places.
//
// Threads: GUI thread only.
class HalvoDeviceItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit HalvoDeviceItemDelegate(int mode = 1, QObject* parent = nullptr);
    // A delegate of the first tree mode owned by parent (usually its view).
    explicit HalvoDeviceItemDelegate(QObject* parent) : HalvoDeviceItemDelegate(1, parent) {}

    void setTreeMode(int mode);
    int treeMode() const { return treeMode_; }
    void setOperable(bool operable) { operable_ = operable; }
    void setLoaded(bool loaded) { loaded_ = loaded; }
    bool isLoaded() const { return loaded_; }
    void setCloudCounts(bool cloudCounts) { cloudCounts_ = cloudCounts; }
    // 0 none, 1 a check box on every row but channels, 2 a radio button on devices.
    void setCheckStyle(int style) { checkStyle_ = style; }
    void setSearchText(const QString& text) { searchText_ = text; }
    void setTextTop(int top) { textTop_ = top; }
    void setIconTop(int top) { iconTop_ = top; }
    void setShowStorage(bool show) { showStorage_ = show; }
    const GroupItemLoadingAnimation& loadingAnimation() const { return animation_; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

Q_SIGNALS:
    void signalClickDeviceItem(const QModelIndex& index);
    void signalClickDrop(const QModelIndex& index);
    void signalClickCheck(const QModelIndex& index);
    void signalClickStorage(const QModelIndex& index);
    // A release on the icon of a load-more row.
    void signalGroupItemLoadMore(const QModelIndex& index);

private:
    // Hashed on the persistent index's identity, which stays as its row
    // moves or goes: an ordered map's keys change their order under it
    // when a sort or a removal moves rows, and its lookups then miss.
    using Rects = QHash<QPersistentModelIndex, QRect>;
    QString countText(const QModelIndex& index, int kind) const;

    // Where each row's parts were last painted; read by the event handlers.
    mutable Rects arrowRects_;
    mutable Rects checkRects_;
    mutable Rects nameRects_;
    mutable Rects loadMoreRects_;
    int treeMode_ = 1;
    bool operable_ = true;
    bool loaded_ = true;
    bool cloudCounts_ = false;
    int checkStyle_ = 0;
    QString searchText_;
    int textTop_ = 5;
    int iconTop_ = 6;
    bool showStorage_ = false;
    GroupItemLoadingAnimation animation_;
};
