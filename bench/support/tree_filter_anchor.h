#pragma once

// What the device tree filter benchmarks share: typing texts one after the
// other into a tree view's search, each measured up to the view's next
// layout, and their anchor, what a Qt developer would reach for: a
// case-insensitive QSortFilterProxyModel with recursive filtering over the
// tree's model, the view opening every branch so that the matches show as
// ours do.

#include <QAbstractItemModel>
#include <QSortFilterProxyModel>
#include <QString>
#include <QTreeView>

#include <cstddef>

namespace halvo::bench {

// Each of `texts` in turn: `apply` filters by it (as a text change of the
// search field does), then the view lays out what it now shows.
template <size_t N, class Apply>
void typeOneAfterAnother(QTreeView& view, const char* const (&texts)[N], Apply&& apply) {
    for (const char* text : texts) {
        apply(QString::fromLatin1(text));
        view.doItemsLayout();
    }
}

// `proxy` filtering `source` by the text under `role`, ignoring case, a
// row kept when it or anything below it matches.
inline void setUpFilterProxy(QSortFilterProxyModel& proxy, QAbstractItemModel* source, int role) {
    proxy.setSourceModel(source);
    proxy.setRecursiveFilteringEnabled(true);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    proxy.setFilterRole(role);
}

// The anchor's typing: `view` shows `proxy`.
template <size_t N>
void typeIntoFilterProxy(QSortFilterProxyModel& proxy, QTreeView& view, const char* const (&texts)[N]) {
    typeOneAfterAnother(view, texts, [&](const QString& text) {
        proxy.setFilterFixedString(text);
        view.expandAll();  // the matches' branches open, as ours do
    });
}

}  // namespace halvo::bench
