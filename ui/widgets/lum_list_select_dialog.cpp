#include "ui/widgets/lum_list_select_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/widgets/vaz_ezez_or_string_constant.h"

namespace {

const char kDefaultListStyle[] =
    "QTreeWidget{margin-left:-20px;margin-bottom:-20px;color: #76787A;border: none;}QTreeView::item {height: "
    "30px;}QScrollBar:vertical {background: #ffffff;width: 10px;margin: 0px 0 0px 0;}QScrollBar::handle:vertical "
    "{background: rgb(195, 195, 195);min-height: 20px;margin: 0 1px 0 2px;border-radius: 3px;border: "
    "none;}QScrollBar::add-line:vertical {background: #ffffff;height: 0px;subcontrol-position: "
    "bottom;subcontrol-origin: margin;}QScrollBar::sub-line:vertical {background: #ffffff;height: "
    "0px;subcontrol-position: top;subcontrol-origin: margin;}QScrollBar::up-arrow:vertical, "
    "QScrollBar::down-arrow:vertical {border: 1px solid grey;width: 3px;height: 3px;background: "
    "white;}QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {background: none;}";
const char kSelectAllStyle[] =
    "QCheckBox::indicator:unchecked{image: url(:/VazEzezOR/Resources/checkbox_unchecked.png);}"
    "QCheckBox::indicator:checked{image: url(:/VazEzezOR/Resources/checkbox_checked.png);}";
constexpr int kCentred = Qt::AlignCenter;  // 132
constexpr int kElideRoom = 32;

QString text(const char* id) { return QCoreApplication::translate(VazEzezORStringConstant::kContext, id); }

// Radio button captions treat "&" as a mnemonic mark; doubling shows it.
QString caption(const QString& text) {
    QString shown = text;
    return shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace

LumListSelectDialog::LumListSelectDialog(int width, int height, QWidget* parent, bool withShadow)
    : QWidget(parent), LumAbstractBaseImpl(this), constructedSize_(width, height), group_(new QButtonGroup(this)) {
    setFixedSize(width, height);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setStyleSheet(QStringLiteral("QWidget{background-color: white};"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    recreateList(QString::fromLatin1(kDefaultListStyle));
    if (withShadow) {
        addShadowEffect();
        setFixedWidth(this->width() + kShadowRoom);
    }
}

void LumListSelectDialog::recreateList(const QString& styleSheet) {
    delete list_;
    list_ = new QTreeWidget(this);
    list_->setStyleSheet(styleSheet);
    layout_->insertWidget(titleLine_ ? layout_->indexOf(titleLine_) + 1 : 0, list_, 0, Qt::AlignTop);
    list_->header()->hide();
    // The column takes the width fitHeightToRows gives it, not the viewport's.
    list_->header()->setStretchLastSection(false);
    list_->setRootIsDecorated(false);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

QList<QRadioButton*> LumListSelectDialog::buttons() const {
    QList<QRadioButton*> result;
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (auto* button = qobject_cast<QRadioButton*>(list_->itemWidget(list_->topLevelItem(i), 0)))
            result << button;
    return result;
}

void LumListSelectDialog::clearList() {
    for (QAbstractButton* button : group_->buttons()) group_->removeButton(button);
    list_->clear();
    checkedCount_ = 0;
}

void LumListSelectDialog::appendButton(QRadioButton* button) {
    auto* item = new QTreeWidgetItem;
    item->setTextAlignment(0, kCentred);
    list_->addTopLevelItem(item);
    list_->setItemWidget(item, 0, button);
}

void LumListSelectDialog::finishFilling(const QStringList& texts, int count) {
    for (QRadioButton* button : buttons()) button->setAutoExclusive(!multiple_);
    updateBottomBar(multiple_);
    items_ = texts.mid(0, count);
    fitHeightToRows(count);
}

void LumListSelectDialog::setItems(const QStringList& texts, bool elide, bool withToolTips) {
    const int first = list_->topLevelItemCount();
    for (int i = 0; i < texts.size(); ++i) {
        auto* button = new QRadioButton;
        button->setFixedWidth(width());
        button->setStyleSheet(itemStyleSheet_);
        QString shown = caption(texts[i]);
        if (elide)
            shown = button->fontMetrics().elidedText(shown, Qt::ElideRight, constructedSize_.width() - kElideRoom);
        button->setText(shown);
        if (withToolTips) button->setToolTip(texts[i]);
        group_->addButton(button, first + i);
        connect(button, &QRadioButton::clicked, this, &LumListSelectDialog::slotBtnListClicked);
        appendButton(button);
    }
    for (QRadioButton* button : buttons()) button->setStyleSheet(itemStyleSheet_);
    group_->setExclusive(!multiple_);
    finishFilling(texts, texts.size());
}

void LumListSelectDialog::resetItems(const QStringList& texts, bool elide, bool withToolTips) {
    clearList();
    setItems(texts, elide, withToolTips);
}

void LumListSelectDialog::setStyledItems(const QStringList& texts, const QStringList& styleSheets) {
    const int count = std::min(texts.size(), styleSheets.size());
    for (int i = 0; i < count; ++i) {
        auto* button = new QRadioButton(caption(texts[i]));
        button->setToolTip(texts[i]);
        button->setStyleSheet(styleSheets[i]);
        appendButton(button);
    }
    finishFilling(texts, count);
}

int LumListSelectDialog::addIconItems(const QList<int>& ids, const QStringList& styleSheets,
                                      const QStringList& toolTips, bool withToolTips) {
    int count = styleSheets.size();
    if (!ids.isEmpty()) count = std::min(count, ids.size());
    if (withToolTips) count = std::min(count, toolTips.size());
    const int first = list_->topLevelItemCount();
    for (int i = 0; i < count; ++i) {
        auto* button = new QRadioButton;
        button->setStyleSheet(styleSheets[i]);
        if (withToolTips) button->setToolTip(toolTips[i]);
        group_->addButton(button, ids.isEmpty() ? first + i : ids[i]);
        connect(button, &QRadioButton::clicked, this, &LumListSelectDialog::slotBtnListClicked);
        appendButton(button);
    }
    return count;
}

int LumListSelectDialog::setIconItems(const QList<int>& ids, const QStringList& styleSheets,
                                      const QStringList& toolTips, bool withToolTips) {
    clearList();
    return addIconItems(ids, styleSheets, toolTips, withToolTips);
}

QList<int> LumListSelectDialog::checkedIndexes() const {
    QList<int> positions;
    const QList<QRadioButton*> all = buttons();
    for (int i = 0; i < all.size(); ++i)
        if (all[i]->isChecked()) positions << i;
    return positions;
}

void LumListSelectDialog::checkIndexes(const QList<int>& positions) {
    const QList<QRadioButton*> all = buttons();
    for (int position : positions)
        if (position >= 0 && position < all.size()) all[position]->setChecked(true);
    checkedCount_ = positions.size();
    if (selectAll_)
        selectAll_->setChecked((max_ > 0 && checkedCount_ >= max_) || checkedCount_ >= itemCount());
    if (ok_) ok_->setEnabled(checkedCount_ > 0);
}

void LumListSelectDialog::checkById(int id) {
    if (QAbstractButton* button = group_->button(id)) {
        button->setChecked(true);
        return;
    }
    QAbstractButton* checked = group_->checkedButton();
    if (!checked) return;
    const bool exclusive = group_->exclusive();
    const bool autoExclusive = checked->autoExclusive();
    group_->setExclusive(false);
    checked->setAutoExclusive(false);
    checked->setChecked(false);
    checked->setAutoExclusive(autoExclusive);
    group_->setExclusive(exclusive);
}

void LumListSelectDialog::selectItemByText(const QString& text) {
    for (QRadioButton* button : buttons()) {
        if (button->text() == text || button->toolTip() == text) {
            button->setChecked(true);
            break;
        }
    }
    if (ok_) ok_->setEnabled(true);
}

void LumListSelectDialog::setItemStyleSheetByText(const QString& text, const QString& styleSheet) {
    for (QRadioButton* button : buttons())
        if (button->text() == text) button->setStyleSheet(styleSheet);
}

void LumListSelectDialog::setMultiSelect(bool multiple) {
    multiple_ = multiple;
    for (QRadioButton* button : buttons()) button->setAutoExclusive(!multiple);
    updateBottomBar(multiple);
}

void LumListSelectDialog::setMultiSelect(bool multiple, const QString& itemStyleSheet) {
    itemStyleSheet_ = itemStyleSheet;
    for (QRadioButton* button : buttons()) button->setStyleSheet(itemStyleSheet);
    group_->setExclusive(!multiple);
    setMultiSelect(multiple);
}

void LumListSelectDialog::setMaxSelect(int max) {
    max_ = max;
    if (selectAll_)
        selectAll_->setText(text(max <= 0 ? VazEzezORStringConstant::ZIDERUZ_UI_LIST_SELECT_DIALOG_ALL
                                          : VazEzezORStringConstant::ZIDERUZ_UI_LIST_SELECT_DIALOG_MAX));
}

void LumListSelectDialog::setButtonTexts(const QString& okText, const QString& selectAllText) {
    if (!bottomBar_) return;
    ok_->setText(okText);
    selectAll_->setText(selectAllText);
}

void LumListSelectDialog::setButtonStyleSheets(const QString& okStyleSheet, const QString& selectAllStyleSheet) {
    if (!bottomBar_) return;
    ok_->setStyleSheet(okStyleSheet);
    selectAll_->setStyleSheet(selectAllStyleSheet);
}

void LumListSelectDialog::setItemsLayoutDirection(Qt::LayoutDirection direction) {
    for (QRadioButton* button : buttons()) button->setLayoutDirection(direction);
}

QFrame* LumListSelectDialog::separator() {
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("QFrame{color: #C6C8CA};"));
    return line;
}

void LumListSelectDialog::setTitle(const QString& text) {
    if (!titleBar_) {
        titleBar_ = new QWidget(this);
        titleBar_->setFixedHeight(kTitleHeight);
        layout_->insertWidget(0, titleBar_);
        setFixedHeight(height() + kTitleHeight);
        title_ = new QLabel(titleBar_);
        title_->resize(width(), kTitleHeight);
        titleLine_ = separator();
        layout_->insertWidget(1, titleLine_);
    }
    title_->setText(text);
}

void LumListSelectDialog::setTitleStyleSheet(const QString& styleSheet) {
    if (title_) title_->setStyleSheet(styleSheet);
}

void LumListSelectDialog::setTitleVisible(bool visible) {
    if (!titleBar_) return;
    titleBar_->setVisible(visible);
    titleLine_->setVisible(visible);
}

void LumListSelectDialog::fitHeightToRows(int rows) {
    if (list_->topLevelItemCount() == 0) return;
    const int rowHeight = list_->visualItemRect(list_->topLevelItem(0)).height();
    const bool shadow = graphicsEffect() != nullptr;
    int height = rows * rowHeight + (shadow ? kShadowRoom : 0);
    list_->setFixedHeight(height - (shadow ? kShadowRoom : 0));
    if (titleBar_ && !titleBar_->isHidden()) height += kTitleHeight;
    if (bottomBarShown()) height += kBottomBarHeight;
    setFixedHeight(height);
    list_->setColumnWidth(0, constructedSize_.width() - (rows < list_->topLevelItemCount() ? kScrollBarRoom : 0));
}

void LumListSelectDialog::showAndActivate() {
    show();
    raise();
    activateWindow();
}

bool LumListSelectDialog::bottomBarShown() const { return bottomBar_ && !bottomBar_->isHidden(); }

void LumListSelectDialog::updateBottomBar(bool multiple) {
    if (!bottomBar_) {
        if (!multiple) return;
        list_->setFixedHeight(height());
        bottomLine_ = separator();
        layout_->addWidget(bottomLine_);
        bottomBar_ = new QWidget(this);
        bottomBar_->setFixedHeight(kBottomBarHeight);
        layout_->addWidget(bottomBar_);
        setFixedHeight(height() + kBottomBarHeight);
        auto* row = new QHBoxLayout(bottomBar_);
        selectAllBox_ = new QWidget(bottomBar_);
        selectAll_ = new QCheckBox(text(VazEzezORStringConstant::ZIDERUZ_UI_LIST_SELECT_DIALOG_ALL), selectAllBox_);
        selectAll_->setStyleSheet(QString::fromLatin1(kSelectAllStyle));
        selectAll_->adjustSize();
        selectAllBox_->setFixedSize(selectAll_->size());
        row->addWidget(selectAllBox_, 0, Qt::AlignVCenter);
        ok_ = new QPushButton(text(VazEzezORStringConstant::ZIDERUZ_UI_LIST_SELECT_DIALOG_OK), bottomBar_);
        ok_->setCursor(Qt::PointingHandCursor);
        ok_->setEnabled(false);
        row->addWidget(ok_);
        connect(ok_, &QPushButton::clicked, this, &LumListSelectDialog::slotBtnOKClicked);
        connect(selectAll_, &QCheckBox::clicked, this, &LumListSelectDialog::slotBtnSelectAllChange);
        return;
    }
    if (bottomBar_->isHidden() == !multiple) return;
    bottomLine_->setVisible(multiple);
    bottomBar_->setVisible(multiple);
    selectAll_->setVisible(multiple_);
}

void LumListSelectDialog::updateSelectAllBox() {
    if (!selectAll_) return;
    selectAll_->setChecked((max_ > 0 && checkedCount_ >= max_) || (max_ < 0 && checkedCount_ >= itemCount()));
}

void LumListSelectDialog::slotBtnOKClicked() { emit signalBtnOKClicked(userData_); }

void LumListSelectDialog::slotBtnSelectAllChange(bool checked) {
    if (checked) {
        for (QRadioButton* button : buttons()) {
            if (max_ > 0 && checkedCount_ >= max_) {
                emit signalNotifyMaxSelectedNum(max_);
                break;
            }
            if (!button->isChecked()) {
                button->setChecked(true);
                ++checkedCount_;
            }
        }
    } else {
        for (QRadioButton* button : buttons()) button->setChecked(false);
        checkedCount_ = 0;
    }
    if (ok_) ok_->setEnabled(checkedCount_ > 0);
}

void LumListSelectDialog::slotBtnListClicked(bool checked) {
    auto* button = qobject_cast<QAbstractButton*>(sender());
    bool maxReached = false;
    if (multiple_) {
        if (checked) {
            if (max_ <= 0 || checkedCount_ < max_) {
                ++checkedCount_;
            } else {
                if (button) button->setChecked(false);
                maxReached = true;
            }
        } else {
            --checkedCount_;
        }
        if (ok_) ok_->setEnabled(checkedCount_ > 0);
    } else {
        if (!bottomBarShown()) hide();
        const int id = button ? group_->id(button) : -1;
        if (id >= 0) emit signalBtnListClicked(id);
        if (ok_) ok_->setEnabled(checked);
    }
    updateSelectAllBox();
    if (maxReached) emit signalNotifyMaxSelectedNum(max_);
}

bool LumListSelectDialog::event(QEvent* event) {
    if (event->type() == QEvent::WindowDeactivate) hide();
    return QWidget::event(event);
}

void LumListSelectDialog::showEvent(QShowEvent* event) {
    setAttribute(Qt::WA_Mapped);
    QWidget::showEvent(event);
}
