#include "ui/widgets/lum_style_item_delegate.h"

#include <QPainter>
#include <QToolTip>

#include "ui/widgets/highlighted_text.h"

namespace {

const char* const kDefaultImages[LumStyleItemDelegate::kImageCount] = {
    ":/VazEzezOR/Resources/fold_nor.png",           ":/VazEzezOR/Resources/unfold_nor.png",
    ":/VazEzezOR/Resources/ipc_online.png",         ":/VazEzezOR/Resources/ipc_offline.png",
    ":/VazEzezOR/Resources/nvr_online.png",         ":/VazEzezOR/Resources/nvr_offline.png",
    ":/VazEzezOR/Resources/ipc.png",                ":/VazEzezOR/Resources/nvr.png",
    ":/VazEzezOR/Resources/preview.png",            ":/VazEzezOR/Resources/preview.png",
    ":/VazEzezOR/Resources/status_normal.png",      ":/VazEzezOR/Resources/status_hover.png",
    ":/VazEzezOR/Resources/status_press.png",       ":/VazEzezOR/Resources/status_disable.png",
    ":/VazEzezOR/Resources/status_hint_normal.png", ":/VazEzezOR/Resources/status_hint_hover.png",
    ":/VazEzezOR/Resources/status_hint_press.png",  ":/VazEzezOR/Resources/status_hint_disable.png",
};

}  // namespace

LumStyleItemDelegate::LumStyleItemDelegate(QObject* parent)
    : QStyledItemDelegate(parent), highlightColor_(defaultHighlightColor()) {
    for (int i = 0; i < kImageCount; ++i) images_[i] = QPixmap(QString::fromLatin1(kDefaultImages[i]));
}

void LumStyleItemDelegate::setImages(const QStringList& paths) {
    if (paths.size() != kImageCount) return;
    for (int i = 0; i < kImageCount; ++i) images_[i] = QPixmap(paths[i]);
}

void LumStyleItemDelegate::drawImage(QPainter* painter, Image image, const QRect& rect) const {
    painter->drawPixmap(rect, images_[image]);
}

void LumStyleItemDelegate::drawFoldIcon(QPainter* painter, QStyle::State state, const QRect& rect) const {
    drawImage(painter, state & QStyle::State_Open ? Unfold : Fold, rect);
}

void LumStyleItemDelegate::drawIpcIcon(QPainter* painter, const QRect& rect) const { drawImage(painter, Ipc, rect); }

void LumStyleItemDelegate::drawNvrIcon(QPainter* painter, const QRect& rect) const { drawImage(painter, Nvr, rect); }

void LumStyleItemDelegate::drawIpcStatusIcon(QPainter* painter, const QRect& rect, bool online) const {
    drawImage(painter, online ? IpcOnline : IpcOffline, rect);
}

void LumStyleItemDelegate::drawNvrStatusIcon(QPainter* painter, const QRect& rect, bool online) const {
    drawImage(painter, online ? NvrOnline : NvrOffline, rect);
}

void LumStyleItemDelegate::drawPreviewIcon(QPainter* painter, QStyle::State state, const QRect& rect) const {
    drawImage(painter, state & QStyle::State_Selected ? PreviewSelected : Preview, rect);
}

void LumStyleItemDelegate::drawStatusButton(QPainter* painter, QStyle::State state, const QRect& rect,
                                            bool hint) const {
    const int first = hint ? HintNormal : StatusNormal;
    int offset = 0;  // normal
    if (!(state & QStyle::State_Enabled))
        offset = 3;
    else if (state & QStyle::State_MouseOver)
        offset = 1;
    drawImage(painter, Image(first + offset), rect);
}

void LumStyleItemDelegate::drawItemFrame(QPainter* painter, QRect& rect, bool fill) const {
    rect.adjust(frameMargin_, frameMargin_, -frameMargin_, -frameMargin_);
    if (fill) painter->fillRect(rect, fillColor_);
    painter->save();
    painter->setPen(frameColor_);
    const QPoint outline[] = {rect.topLeft(), rect.topRight(), rect.bottomRight(), rect.bottomLeft(), rect.topLeft()};
    painter->drawPolyline(outline, 5);
    painter->restore();
}

void LumStyleItemDelegate::drawElidedItemText(QPainter* painter, const QString& text, const QRect& rect) const {
    drawPiecedText(painter, text, rect, searchText_, highlightColor_, ellipsisChar_);
}

void LumStyleItemDelegate::paintTreeItemBackground(QStyleOptionViewItem& option, QRect& rect, QPainter* painter,
                                                   const QColor& frame, const QColor& fill, bool draw,
                                                   const QString& text, int leftOffset, int topOffset) const {
    option.state &= ~QStyle::State_HasFocus;
    if (!draw) return;
    painter->save();
    const QFontMetrics metrics = painter->fontMetrics();
    const int right = rect.right();
    rect.setLeft(rect.left() + leftOffset);
    rect.setTop(topOffset < 0 ? rect.top() + int((rect.height() - metrics.height()) * 0.5) : rect.top() + topOffset);
    rect.setWidth(metrics.horizontalAdvance(text));
    rect.setHeight(metrics.height());
    if (rect.right() > right || rect.right() < rect.left()) rect.setRight(right);
    painter->setPen(QPen(frame, 1));
    painter->setBrush(fill);
    painter->drawRect(rect);
    painter->restore();
}

QString LumStyleItemDelegate::toolTipHtml(const QString& text) { return richToolTip(text.toHtmlEscaped()); }

QString LumStyleItemDelegate::richToolTip(const QString& html) {
    return QStringLiteral("<p style='white-space:pre'>") + html;
}

void LumStyleItemDelegate::showTextToolTip(const QPoint& globalPos, const QString& text) {
    QToolTip::showText(globalPos, toolTipHtml(text));
}
