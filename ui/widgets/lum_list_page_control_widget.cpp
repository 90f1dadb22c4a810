#include "ui/widgets/lum_list_page_control_widget.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>

#include <algorithm>

#include "ui/widgets/lum_combo_box.h"
#include "ui/widgets/lum_select_list_delegate.h"
#include "ui/widgets/vaz_ezez_or_string_constant.h"

namespace {

constexpr int kBarWidth = 742;
constexpr int kBarHeight = 40;

QString formText(const char* text) { return QCoreApplication::translate("LumListPageControlWidget", text); }
QString tableText(const char* id) { return QCoreApplication::translate(VazEzezORStringConstant::kContext, id); }

QString pageButtonStyle(const QString& name) {
    const QString base = QStringLiteral(":/VazEzezOR/Resources/") + name;
    return QStringLiteral(
               "QPushButton{border: none; image: url(%1_normal.png);}"
               "QPushButton:hover, QPushButton:pressed{image: url(%1_hover.png);}"
               "QPushButton:disabled{image: url(%1_disable.png);}")
        .arg(base);
}

QPushButton* pageButton(const QString& objectName, const QString& image, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setFixedSize(16, 16);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(pageButtonStyle(image));
    return button;
}

void addFixedSpace(QHBoxLayout* layout, int width) {
    layout->addItem(new QSpacerItem(width, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
}

const char kComboStyle[] =
    "QComboBox{background: #FFFFFF; border: 1px solid #CCCCCC; border-radius: 2px; font-size: 12px; color: "
    "#333333; padding-left: 8px;}"
    "QComboBox::drop-down{width: 32px; height: 24px; border: none;}"
    "QComboBox::down-arrow{image: url(:/HalvoClient/Resources/Common/Unfold_nor.png);}"
    "QComboBox::down-arrow:hover{image: url(:/HalvoClient/Resources/Common/Unfold_active.png);}"
    "QComboBox::down-arrow:on{image: url(:/HalvoClient/Resources/Common/Fold_normal.png);}"
    "QComboBox QAbstractItemView{border: 1px solid #CCCCCC; border-radius: 2px; padding-top: 4px; "
    "padding-bottom: 4px;}"
    "QComboBox QAbstractItemView::item{height: 24px; font-size: 12px;}";

}  // namespace

LumListPageControlWidget::LumListPageControlWidget(QWidget* parent) {
    setParent(parent);
    setWindowTitle(formText("Form"));
    resize(kBarWidth, kBarHeight);
    setFixedHeight(kBarHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    pageInfoLabel_ = new QLabel(formText("共计0条 第1/1页  已选：0"), this);
    pageInfoLabel_->setObjectName(QStringLiteral("pageInfoLabel"));
    pageInfoLabel_->setFixedSize(240, 40);
    pageInfoLabel_->setStyleSheet(QStringLiteral("font-size: 12px; color: #999999;"));
    layout->addWidget(pageInfoLabel_);
    layout->addItem(new QSpacerItem(166, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    comboBoxNumPerpage_ = new LumComboBox(this);
    comboBoxNumPerpage_->setObjectName(QStringLiteral("comboBoxNumPerpage"));
    comboBoxNumPerpage_->setFixedSize(96, 24);
    comboBoxNumPerpage_->setStyleSheet(QString::fromLatin1(kComboStyle));
    layout->addWidget(comboBoxNumPerpage_);
    addFixedSpace(layout, 16);

    btnFirstPage_ = pageButton(QStringLiteral("btnFirstPage"), QStringLiteral("first"), this);
    layout->addWidget(btnFirstPage_);
    addFixedSpace(layout, 16);
    btnPrevPage_ = pageButton(QStringLiteral("btnPrevPage"), QStringLiteral("Back"), this);
    layout->addWidget(btnPrevPage_);
    currentPageLabel_ = new QLabel(formText("1"), this);
    currentPageLabel_->setObjectName(QStringLiteral("currentPageLabel"));
    currentPageLabel_->setAlignment(Qt::AlignCenter);
    currentPageLabel_->setFixedSize(48, 18);
    currentPageLabel_->setStyleSheet(QStringLiteral("font-size: 12px; color: #1785E6;"));
    layout->addWidget(currentPageLabel_);
    btnNextPage_ = pageButton(QStringLiteral("btnNextPage"), QStringLiteral("Go"), this);
    layout->addWidget(btnNextPage_);
    addFixedSpace(layout, 16);
    btnLastPage_ = pageButton(QStringLiteral("btnLastPage"), QStringLiteral("last"), this);
    layout->addWidget(btnLastPage_);
    addFixedSpace(layout, 24);

    auto* chooseInfo = new QLabel(formText("前往第"), this);
    chooseInfo->setObjectName(QStringLiteral("chooseInfoLabel"));
    chooseInfo->setFixedSize(36, 18);
    chooseInfo->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    chooseInfo->setStyleSheet(QStringLiteral("font-size: 12px; color: #666666;"));
    layout->addWidget(chooseInfo);
    addFixedSpace(layout, 8);

    auto* choosePage = new QWidget(this);
    choosePage->setObjectName(QStringLiteral("choosePagewidget"));
    choosePage->setFixedSize(64, 24);
    choosePage->setStyleSheet(QStringLiteral(
        "#choosePagewidget{border: 1px solid #CCCCCC; border-radius: 2px; background: #FFFFFF;}"
        "#numLineEdit{padding-left: 6px; font-size: 12px; color: #333333; border: none;}"
        "#numLineEdit:disabled{background: #F0F0F0;}"
        "#unitLabel{border: none; background: transparent; font-size: 12px; color: #999999;}"));
    choosePage->setAttribute(Qt::WA_StyledBackground);
    auto* chooseLayout = new QHBoxLayout(choosePage);
    chooseLayout->setSpacing(0);
    chooseLayout->setContentsMargins(0, 0, 0, 0);
    numLineEdit_ = new QLineEdit(choosePage);
    numLineEdit_->setObjectName(QStringLiteral("numLineEdit"));
    numLineEdit_->setFixedSize(40, 18);
    numLineEdit_->setFocusPolicy(Qt::ClickFocus);
    chooseLayout->addWidget(numLineEdit_);
    auto* unit = new QLabel(formText("页"), choosePage);
    unit->setObjectName(QStringLiteral("unitLabel"));
    unit->setFixedSize(12, 18);
    chooseLayout->addWidget(unit);
    layout->addWidget(choosePage);

    for (QPushButton* button : {btnFirstPage_, btnPrevPage_, btnNextPage_, btnLastPage_})
        connect(button, &QPushButton::clicked, this, &LumListPageControlWidget::slotPageBtnClick);
    connect(numLineEdit_, &QLineEdit::editingFinished, this, &LumListPageControlWidget::slotNumLineEditChange);
    connect(numLineEdit_, &QLineEdit::textChanged, this, &LumListPageControlWidget::slotLineEditTextChanged);
    connect(comboBoxNumPerpage_, QOverload<int>::of(&QComboBox::activated), this,
            &LumListPageControlWidget::slotComboBoxActivited);
    resetPerPageChoices();
}

void LumListPageControlWidget::setPerPageChoices(const QList<int>& given) {
    QList<int> values;
    for (int value : given)
        if (value > 0) values << value;
    comboBoxNumPerpage_->clear();
    comboBoxNumPerpage_->setPopupOffset(values.size());
    comboBoxNumPerpage_->setItemDelegate(new LumSelectListDelegate(comboBoxNumPerpage_->view()));
    for (int i = 0; i < values.size(); ++i) {
        comboBoxNumPerpage_->addItem(tableText(VazEzezORStringConstant::LIST_PAGE_CONTROL_NUM_PERPAGE).arg(values[i]));
        comboBoxNumPerpage_->setItemData(i, values[i], NumberRole);
    }
    if (!values.isEmpty()) {
        chosenEntry_ = std::min(chosenEntry_, int(values.size()) - 1);
        comboBoxNumPerpage_->setCurrentIndex(chosenEntry_);
        comboBoxNumPerpage_->setItemData(chosenEntry_, true, ChosenRole);
        numPerPage_ = values[chosenEntry_];
    }
    refreshPaging();
}

void LumListPageControlWidget::resetPerPageChoices() { setPerPageChoices({10, 20, 50, 100}); }

void LumListPageControlWidget::setTotalCount(int count) {
    totalCount_ = count;
    refreshPaging();
}

void LumListPageControlWidget::setCurrentPage(int page) {
    currentPage_ = page;
    refreshPaging();
}

void LumListPageControlWidget::setSelectedCount(int count) {
    selectedCount_ = count;
    updatePageLabels();
}

void LumListPageControlWidget::setNumPerPage(int count) {
    if (count > 0) numPerPage_ = count;
}

QList<int> LumListPageControlWidget::currentPageRows(int rowCount) const {
    QList<int> rows;
    const int last = std::min(rowCount, numPerPage_ * currentPage_);
    // A page set below 1 by a caller yields no negative row indexes.
    for (int row = std::max(0, numPerPage_ * (currentPage_ - 1)); row < last; ++row) rows << row;
    return rows;
}

void LumListPageControlWidget::refreshPaging() {
    if (totalCount_ > 0) {
        pageCount_ = totalCount_ / numPerPage_ + (totalCount_ % numPerPage_ ? 1 : 0);
        if (!validator_) validator_ = new QIntValidator(this);
        validator_->setRange(0, pageCount_);
        numLineEdit_->setValidator(validator_);
        numLineEdit_->setEnabled(true);
    } else {
        currentPage_ = 1;
        pageCount_ = 1;
        selectedCount_ = 0;
        numLineEdit_->setEnabled(false);
    }
    updatePageLabels();
    updatePageButtons();
}

void LumListPageControlWidget::updatePageLabels() {
    currentPageLabel_->setText(QString::number(currentPage_));
    pageInfoLabel_->setText(tableText(VazEzezORStringConstant::LIST_PAGE_CONTROL_SELECTED_NUM_TIPS)
                                .arg(totalCount_)
                                .arg(currentPage_)
                                .arg(pageCount_)
                                .arg(selectedCount_));
}

void LumListPageControlWidget::updatePageButtons() {
    btnFirstPage_->setEnabled(currentPage_ != 1);
    btnPrevPage_->setEnabled(currentPage_ != 1);
    btnNextPage_->setEnabled(currentPage_ != pageCount_);
    btnLastPage_->setEnabled(currentPage_ != pageCount_);
}

void LumListPageControlWidget::slotPageBtnClick() {
    QObject* button = sender();
    if (button == btnPrevPage_) {
        if (currentPage_ != 1) --currentPage_;
    } else if (button == btnNextPage_) {
        if (currentPage_ != pageCount_) ++currentPage_;
    } else if (button == btnFirstPage_) {
        currentPage_ = 1;
    } else if (button == btnLastPage_) {
        currentPage_ = pageCount_;
    }
    refreshPaging();
    emit signalSwitchPageIndex();
}

void LumListPageControlWidget::slotNumLineEditChange() {
    bool ok = false;
    const int page = numLineEdit_->text().toInt(&ok);
    if (!ok || page == 0 || page == currentPage_) {
        numLineEdit_->setText(QString::number(currentPage_));
        return;
    }
    currentPage_ = page;
    refreshPaging();
    emit signalSwitchPageIndex();
}

void LumListPageControlWidget::slotComboBoxActivited(int index) {
    if (index == chosenEntry_ || index < 0 || index >= comboBoxNumPerpage_->count()) return;
    comboBoxNumPerpage_->setItemData(index, true, ChosenRole);
    comboBoxNumPerpage_->setItemData(chosenEntry_, false, ChosenRole);
    chosenEntry_ = index;
    const int value = comboBoxNumPerpage_->itemData(index, NumberRole).toInt();
    if (value > 0) numPerPage_ = value;
    currentPage_ = 1;
    refreshPaging();
    emit signalSwitchNumPerpage();
}

void LumListPageControlWidget::slotLineEditTextChanged(const QString& input) {
    bool ok = false;
    const uint value = input.toUInt(&ok);
    if (ok && value > uint(pageCount_)) numLineEdit_->setText(QString::number(pageCount_));
}
