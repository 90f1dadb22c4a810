#include "app/devicetree/halvo_project_tree_delegate.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QToolTip>
#include <QWidget>

#include "app/devicetree/device_tree_resources.h"
#include "ui/widgets/highlighted_text.h"
#include "ui/widgets/lum_style_item_delegate.h"

namespace {

constexpr int kArrowPx = 16;
constexpr int kTextHeightPx = 20;

QString arrowImage(bool expanded, bool enabled, bool hovered) {
    const QString base = expanded ? QStringLiteral(":/HalvoClient/Resources/Arrow/triangle bottom_")
                                  : QStringLiteral(":/HalvoClient/Resources/Arrow/triangle right_");
    if (!enabled) return base + QStringLiteral("disable.png");
    return base + (hovered ? QStringLiteral("active.png") : QStringLiteral("normal.png"));
}

int viewWidth(const QStyleOptionViewItem& option) {
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    return view ? view->viewport()->width() : option.rect.width();
}

}  // namespace

HalvoProjectTreeDelegate::HalvoProjectTreeDelegate(QObject* parent) : QStyledItemDelegate(parent) {
    initDeviceTreeResources();  // the arrows and the current project's tick
}

QFont HalvoProjectTreeDelegate::nameFont() {
    QFont font(QString::fromLatin1(kFontFamily));
    font.setPixelSize(kFontPx);
    return font;
}

void HalvoProjectTreeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    const int level = index.data(LevelRole).toInt();
    QRect row = option.rect;
    row.setLeft(row.left() + level * kIndentPx - kIndentPx);
    const bool hovered = option.state & QStyle::State_MouseOver;
    const bool enabled = option.state & QStyle::State_Enabled;
    painter->save();
    if (hovered) painter->fillRect(QRect(QPoint(0, row.top()), row.bottomRight()), QColor(kHover));

    if (index.data(HasChildrenRole).toBool()) {
        const QRect arrow(row.left() + 8, row.top() + 6, kArrowPx, kArrowPx);
        arrowRects_[QPersistentModelIndex(index)] = arrow;
        const bool expanded = option.state & QStyle::State_Open;
        painter->drawPixmap(arrow, QPixmap(arrowImage(expanded, enabled, hovered)));
    }

    const QString name = index.data(NameRole).toString();
    const QFont font = nameFont();
    const QFontMetrics metrics(font);
    QRect text(row.left() + 24, row.top() + 3, metrics.horizontalAdvance(name), kTextHeightPx);
    textRects_[QPersistentModelIndex(index)] = text;
    const int limit = viewWidth(option) - kElideMarginPx;
    QString shown = name;
    if (text.width() >= limit) {
        shown = metrics.elidedText(name, Qt::ElideRight, limit);
        text.setWidth(limit);
    }
    painter->setFont(font);
    painter->setPen(QColor(index.data(OnPathRole).toBool() ? kAccent : kText));
    // The name is plain text: drawn as glyphs, never interpreted as markup.
    if (!drawHighlightedText(painter, shown, text, searchText_)) {
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, shown);
    }

    if (index.data(CurrentRole).toBool()) {
        const QRect tick(viewWidth(option) - kTickRightPx, row.top() + 6, kArrowPx, kArrowPx);
        QColor back(kHover);
        if (!hovered) {
            const auto* owner = qobject_cast<const QWidget*>(parent());
            back = owner ? owner->palette().color(QPalette::Window) : option.palette.color(QPalette::Window);
        }
        painter->fillRect(QRect(QPoint(tick.left() - 8, row.top()), row.bottomRight()), back);
        painter->drawPixmap(tick, QPixmap(QStringLiteral(":/HalvoClient/Resources/Common/sure.png")));
    }
    painter->restore();
}

bool HalvoProjectTreeDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                           const QModelIndex& index) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick && type != QEvent::MouseMove) {
        return false;
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (!(mouse->button() == Qt::LeftButton || (mouse->buttons() & Qt::LeftButton))) return false;
    if (!option.rect.contains(mouse->pos())) return false;
    if (type == QEvent::MouseButtonRelease) {
        const auto arrow = arrowRects_.constFind(QPersistentModelIndex(index));
        if (arrow != arrowRects_.constEnd() && arrow->contains(mouse->pos())) {
            Q_EMIT signalClickDrop(index);
        } else {
            Q_EMIT signalClickProjectItem(index);
        }
        return true;
    }
    if (type == QEvent::MouseButtonDblClick) {
        Q_EMIT signalMouseButtonDblClick(index);
        return true;
    }
    return false;
}

bool HalvoProjectTreeDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem&,
                                         const QModelIndex& index) {
    if (!event || !view) return false;
    if (event->type() != QEvent::ToolTip) return true;
    const auto text = textRects_.constFind(QPersistentModelIndex(index));
    if (text != textRects_.constEnd() && text->contains(event->pos())) {
        QToolTip::showText(event->globalPos(), LumStyleItemDelegate::toolTipHtml(index.data(NameRole).toString()),
                           view);
    } else {
        QToolTip::hideText();
    }
    return true;
}
