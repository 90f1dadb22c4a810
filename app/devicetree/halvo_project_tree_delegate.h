#pragma once

#include <QMap>
#include <QModelIndex>
#include <QRect>
#include <QString>
#include <QStyledItemDelegate>

// Paints one project row of the project trees: the arrow of a project with
// children, the name (in the accent colour on the current project's path,
// search hits highlighted, plain text only), and the tick of the current
// project at the right edge of the view. Reports clicks on the arrow, on the
// rest of the row and double clicks; shows the name as a tool tip only over
// the name. GUI thread only.
class HalvoProjectTreeDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // Item data roles of both project models.
    enum Role {
        OrderRole = 257,
        LevelRole = 258,
        HasChildrenRole = 259,
        IdRole = 260,
        NameRole = 261,
        CurrentRole = 262,
        OnPathRole = 263,
    };
    static constexpr int kIndentPx = 12;
    static constexpr int kFontPx = 13;
    static constexpr int kTickRightPx = 25;
    static constexpr int kElideMarginPx = 50;
    static constexpr const char* kFontFamily = "Microsoft YaHei";
    static constexpr QRgb kAccent = 0xFF1785E6;
    static constexpr QRgb kText = 0xFF333333;
    static constexpr QRgb kHover = 0xFFE5F3FF;

    explicit HalvoProjectTreeDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    void setSearchText(const QString& text) { searchText_ = text; }
    // The name's font of the rows (also used to fit the column width).
    static QFont nameFont();

Q_SIGNALS:
    void signalClickProjectItem(const QModelIndex& index);
    void signalClickDrop(const QModelIndex& index);
    void signalMouseButtonDblClick(const QModelIndex& index);

private:
    // Written by paint (hence mutable); only freed with the delegate.
    mutable QMap<QPersistentModelIndex, QRect> arrowRects_;
    mutable QMap<QPersistentModelIndex, QRect> textRects_;
    QString searchText_;
};
