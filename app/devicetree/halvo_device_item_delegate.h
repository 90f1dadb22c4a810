#pragma once

#include <QModelIndex>
#include <QStyledItemDelegate>

#include "app/devicetree/group_item_loading_animation.h"

// The item delegate of the device trees: whether the tree has loaded, the
// loading rows' animation, and the signals of releases on a row's parts.
//
// Threads: GUI thread only.
class HalvoDeviceItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit HalvoDeviceItemDelegate(int mode, QObject* parent = nullptr);

    void setLoaded(bool loaded) { loaded_ = loaded; }
    bool isLoaded() const { return loaded_; }
    int mode() const { return mode_; }
    const GroupItemLoadingAnimation& loadingAnimation() const { return animation_; }

Q_SIGNALS:
    // A release on the icon of a load-more row.
    void signalGroupItemLoadMore(const QModelIndex& index);
    void signalClickDeviceItem(const QModelIndex& index);
    void signalClickCheck(const QModelIndex& index);

private:
    const int mode_;
    bool loaded_ = false;
    GroupItemLoadingAnimation animation_;
};
