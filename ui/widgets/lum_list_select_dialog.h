#pragma once

#include <QList>
#include <QSize>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include "ui/widgets/lum_abstract_base_impl.h"

class QButtonGroup;
class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QVBoxLayout;

// A small frameless popup listing radio-button entries. In single choice a
// click closes it and reports the entry's id; in multiple choice a bottom
// bar with select-all and OK appears and checks are counted against an
// optional maximum. Lists of unequal length given together are used up to
// the shorter one. GUI thread only.
class LumListSelectDialog : public QWidget, public LumAbstractBaseImpl {
    Q_OBJECT
public:
    static constexpr int kTitleHeight = 30;
    static constexpr int kBottomBarHeight = 42;
    static constexpr int kShadowRoom = 8;
    static constexpr int kScrollBarRoom = 10;

    LumListSelectDialog(int width, int height, QWidget* parent = nullptr, bool withShadow = false);

    void recreateList(const QString& styleSheet);
    void setItems(const QStringList& texts, bool elide = false, bool withToolTips = false);
    void resetItems(const QStringList& texts, bool elide = false, bool withToolTips = false);
    void setStyledItems(const QStringList& texts, const QStringList& styleSheets);
    int addIconItems(const QList<int>& ids, const QStringList& styleSheets, const QStringList& toolTips,
                     bool withToolTips);
    int setIconItems(const QList<int>& ids, const QStringList& styleSheets, const QStringList& toolTips,
                     bool withToolTips);

    QList<int> checkedIndexes() const;
    void checkIndexes(const QList<int>& positions);
    void checkById(int id);
    void selectItemByText(const QString& text);
    void setItemStyleSheetByText(const QString& text, const QString& styleSheet);
    int itemCount() const { return items_.size(); }

    void setMultiSelect(bool multiple);
    void setMultiSelect(bool multiple, const QString& itemStyleSheet);
    void setMaxSelect(int max);
    void setButtonTexts(const QString& okText, const QString& selectAllText);
    void setButtonStyleSheets(const QString& okStyleSheet, const QString& selectAllStyleSheet);
    void setItemsLayoutDirection(Qt::LayoutDirection direction);
    void setTitle(const QString& text);
    void setTitleStyleSheet(const QString& styleSheet);
    void setTitleVisible(bool visible);
    void setUserData(const QVariant& data) { userData_ = data; }
    void fitHeightToRows(int rows);
    void showAndActivate();

    QTreeWidget* list() const { return list_; }
    QCheckBox* selectAllBox() const { return selectAll_; }
    QPushButton* okButton() const { return ok_; }
    QList<QRadioButton*> buttons() const;

public slots:
    void slotBtnOKClicked();
    void slotBtnSelectAllChange(bool checked);
    void slotBtnListClicked(bool checked);

signals:
    void signalBtnListClicked(int id);
    void signalBtnOKClicked(const QVariant& variantArgs);
    void signalNotifyMaxSelectedNum(int max);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void clearList();
    void finishFilling(const QStringList& texts, int count);
    void appendButton(QRadioButton* button);
    void updateBottomBar(bool multiple);
    void updateSelectAllBox();
    bool bottomBarShown() const;
    QFrame* separator();

    QVariant userData_;
    QSize constructedSize_;
    bool multiple_ = false;
    QVBoxLayout* layout_;
    QWidget* titleBar_ = nullptr;
    QLabel* title_ = nullptr;
    QFrame* titleLine_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QFrame* bottomLine_ = nullptr;
    QWidget* bottomBar_ = nullptr;
    QWidget* selectAllBox_ = nullptr;
    QCheckBox* selectAll_ = nullptr;
    QPushButton* ok_ = nullptr;
    QButtonGroup* group_;
    int max_ = -1;
    int checkedCount_ = 0;
    QString itemStyleSheet_;
    QStringList items_;
};
