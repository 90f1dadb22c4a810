/*
 * Filters in two passes over a flat list that collect() builds with each parent before its
 * children. The first pass hides the misses and shows each match with its ancestors; the second
 * brings back hidden rows under a matching ancestor. The view must show `model` itself, since its
 * indexes go to the view unmapped; with no view the matches are still counted.
 */
#include "app/devicetree/tree_view_filter.h"

#include <QHash>
#include <QStandardItemModel>
#include <QTreeView>
#include <vector>

#include "app/devicetree/halvo_device_tree_model_util.h"

namespace {

struct Entry {
    QStandardItem* item;
    bool matches;
    bool ancestorMatches;  // some ancestor's text contains the search text
};

// Every item in the model's order (each row, then its children), with the
// match of its own text and of its ancestors', computed once per search.
void collect(QStandardItem* item, const QString& text, int role, bool ancestorMatches, std::vector<Entry>& out) {
    for (int r = 0; r < item->rowCount(); ++r) {
        QStandardItem* child = item->child(r);
        // Only column 0 is searched, and a cell there may hold no item.
        if (!child) continue;
        const bool matches = child->data(role).toString().contains(text, Qt::CaseInsensitive);
        out.push_back({child, matches, ancestorMatches});
        collect(child, text, role, ancestorMatches || matches, out);
    }
}

void showAll(QTreeView* view, QStandardItem* item) {
    for (int r = 0; r < item->rowCount(); ++r) {
        QStandardItem* child = item->child(r);
        if (!child) continue;
        setItemRowHidden(view, child, false);
        showAll(view, child);
    }
}

}  // namespace

void setItemRowHidden(QTreeView* view, QStandardItem* item, bool hidden) {
    if (!view || !item) return;
    // parent() is null for a top-level item, whose row lies under the invalid index.
    const QModelIndex parent = item->parent() ? item->parent()->index() : QModelIndex();
    view->setRowHidden(item->row(), parent, hidden);
}

int filterTreeView(QStandardItemModel* model, QTreeView* view, const QString& text, int role) {
    if (!model) return 0;
    if (text.isEmpty()) {
        showAll(view, model->invisibleRootItem());
        return 0;
    }
    std::vector<Entry> entries;
    entries.reserve(static_cast<size_t>(model->rowCount()) * 8);
    collect(model->invisibleRootItem(), text, role, false, entries);

    QHash<QStandardItem*, bool> hidden;
    hidden.reserve(static_cast<int>(entries.size()));
    int count = 0;
    // The order matters: a parent that misses is hidden first and shown again by a match below it.
    // With Region A over Cam 1 and Cam 2, the text "cam 2" hides Region A and Cam 1, then Cam 2
    // shows and expands Region A, and the count is 1.
    for (const Entry& e : entries) {
        if (!e.matches) {
            setItemRowHidden(view, e.item, true);
            hidden.insert(e.item, true);
            continue;
        }
        setItemRowHidden(view, e.item, false);
        hidden.insert(e.item, false);
        ++count;
        for (QStandardItem* a = e.item->parent(); a; a = a->parent()) {
            setItemRowHidden(view, a, false);
            hidden.insert(a, false);
            if (view) view->expand(a->index());
        }
    }

    // A hidden row below a matching ancestor comes back folded, unless a
    // playable item under the same parent matched: then the search found
    // something inside and only that stays visible.
    QHash<QStandardItem*, bool> playableMatchUnder;
    // With the text "region" the same two cameras are hidden at first, then shown again here, and
    // Region A is folded. The count stays 1, as only an item's own match counts.
    for (const Entry& e : entries) {
        QStandardItem* parent = e.item->parent();
        if (!parent || !hidden.value(e.item) || !e.ancestorMatches) continue;
        // The answer is the same for all children of a parent, so it is worked out once.
        auto it = playableMatchUnder.find(parent);
        if (it == playableMatchUnder.end()) {
            bool any = false;
            const QList<QStandardItem*> playable =
                HalvoDeviceTreeModelUtil::collectCheckedItems(model, parent->index(), true);
            for (QStandardItem* p : playable) {
                if (p != parent && p->data(role).toString().contains(text, Qt::CaseInsensitive)) {
                    any = true;
                    break;
                }
            }
            it = playableMatchUnder.insert(parent, any);
        }
        if (it.value()) continue;
        setItemRowHidden(view, e.item, false);
        hidden.insert(e.item, false);
        if (view) view->collapse(parent->index());
    }
    return count;
}
