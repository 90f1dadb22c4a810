/*
 * Fills a popup list with storage positions in one of two forms and turns a change of the current
 * row into a signal. Both fills keep each row's id under kRoleStorageId, because the shown text
 * may be shortened, and block the list's signals while they work. A later change of the current
 * row reaches slotCurrentItemChanged(), which reads the id back, adds the device and channel kept
 * by setDeviceIndex(), emits one of the two signal forms and hides the popup.
 */
#include "app/devicetree/select_storage_position_dialog.h"

#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QModelIndex>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/devicetree/device_tree_resources.h"
#include "app/devicetree/halvo_device_tree_model_util.h"
#include "ui/widgets/lum_style_item_delegate.h"

namespace {

namespace util = HalvoDeviceTreeModelUtil;

// The item height of 32 pixels has to agree with kRowHeight: setDeviceIndex() sizes the list from
// it, and with both scroll bars off a taller row would be cut.
const char* const kListStyle =
    "QListWidget{color: #333333; outline: none; border: none; font-size: 12px; background: #FFFFFF;}"
    "QListWidget::item{color: #333333; border: none; text-align: left; padding: 0px 7px 0px 11px; height: 32px;"
    " background: #FFFFFF;}"
    "QListWidget::item:selected{background: #E5F3FF; image-position: right;"
    " image: url(:/HalvoClient/Resources/Common/sure.png);}";
// Its 24 pixel rows go with kCompactRowHeight in the same way; hover is coloured instead of
// selection.
const char* const kCompactListStyle =
    "QListWidget{color: #333333;outline: none;border: none;font-size: 12px}"
    "QListWidget::item {color: #333333;border: none;text-align:left;padding-left: 2px;padding-right: 2px;"
    "height: 24px;}"
    "QListWidget::item:selected {background: #FFFFFF;image-position:right;"
    "image:url(:/HalvoClient/Resources/Common/sure.png);}"
    "QListWidget::item:hover {background: #E5F3FF;}";

}  // namespace

SelectStoragePositionDialog::SelectStoragePositionDialog(QWidget* parent) : LumBaseDialog(parent) {
    initDeviceTreeResources();  // the tick of the current row
    setObjectName("SelectStoragePositionDialog");
    setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("verticalLayout");
    layout->setSpacing(0);
    layout->setContentsMargins(1, 1, 1, 1);
    title_ = new QLabel(QString::fromUtf8("选择要回放的存储位置"), this);
    title_->setObjectName("labelTitle");
    title_->setFixedSize(kWidth, kRowHeight);
    title_->setAlignment(Qt::AlignCenter);
    title_->setStyleSheet("QLabel{font-size: 13px; color: #666666; font-family: \"Microsoft YaHei\";}");
    list_ = new QListWidget(this);
    list_->setObjectName("listWidget");
    list_->setFixedWidth(kWidth);
    list_->setStyleSheet(kListStyle);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    list_->setFrameShape(QFrame::NoFrame);
    layout->addWidget(title_);
    layout->addWidget(list_);
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    setStyleSheet("QDialog {background-color:white; border: 1px solid #CCCCCC;}");
    initLoading(":/HalvoClient/Resources/loading/Loading.gif");
    connect(list_, &QListWidget::currentItemChanged, this, &SelectStoragePositionDialog::slotCurrentItemChanged);
}

void SelectStoragePositionDialog::setDeviceIndex(const QModelIndex& index) {
    deviceId_ = index.data(util::kRoleDeviceId).toString();
    // -1 stands for an item without a channel, which a plain toInt() would turn into 0.
    channel_ = index.data(util::kRoleChannel).isValid() ? index.data(util::kRoleChannel).toInt() : -1;
    const QStringList names = index.data(util::kRoleStorageNames).toStringList();
    const QStringList ids = index.data(util::kRoleStorageIds).toStringList();
    const QString current = index.data(util::kRoleCurrentStorageId).toString();
    // Filling selects nothing by itself: only the operator's choice reports.
    const QSignalBlocker blocker(list_);
    list_->clear();
    list_->addItems(names);
    list_->setFixedHeight(kRowHeight * names.size());
    adjustSize();
    const int textWidth = list_->width() - 16;
    for (int i = 0; i < list_->count(); ++i) {
        QListWidgetItem* item = list_->item(i);
        // value() yields an empty id where the id list is shorter than the names.
        const QString id = ids.value(i);
        item->setData(kRoleStorageId, id);
        // Storage names come from the server: the tip shows them as written.
        item->setToolTip(LumStyleItemDelegate::toolTipHtml(names[i]));
        item->setText(QFontMetrics(item->font()).elidedText(names[i], Qt::ElideRight, textWidth));
        // Makes the row current too, so that picking another row later is a change from this id
        // and picking this one again reports nothing.
        if (id == current) list_->setCurrentItem(item);
        item->setSelected(id == current);
    }
}

void SelectStoragePositionDialog::setStorageList(const QList<QPair<QString, QString> >& storages) {
    title_->hide();
    list_->setStyleSheet(kCompactListStyle);
    list_->setFixedWidth(102);
    // Three storages give a list of 72 pixels and a dialog of 80. The compact form leaves
    // deviceId_ and channel_ as they were, so without an earlier setDeviceIndex() the signal
    // carries an empty device.
    list_->setFixedHeight(kCompactRowHeight * storages.size());
    setFixedWidth(104);
    setFixedHeight(list_->height() + 8);
    const QSignalBlocker blocker(list_);
    list_->clear();
    for (const auto& storage : storages) {
        auto* item = new QListWidgetItem(storage.second, list_);
        item->setData(kRoleStorageId, storage.first);
        item->setToolTip(LumStyleItemDelegate::toolTipHtml(storage.second));
        item->setText(QFontMetrics(item->font()).elidedText(storage.second, Qt::ElideRight, 72));
    }
}

void SelectStoragePositionDialog::clearList() {
    const QSignalBlocker blocker(list_);
    list_->clear();
}

// Moves the selection mark but not the current row, so nothing is reported; item() is null for a
// row out of range.
void SelectStoragePositionDialog::setItemSelected(int row, bool selected) {
    if (QListWidgetItem* item = list_->item(row)) item->setSelected(selected);
}

void SelectStoragePositionDialog::slotCurrentItemChanged(QListWidgetItem* current, QListWidgetItem* previous) {
    if (!current) return;
    const QString id = current->data(kRoleStorageId).toString();
    // The first choice has no previous row and compares with an empty id, so a row without an id
    // reports nothing then.
    const QString before = previous ? previous->data(kRoleStorageId).toString() : QString();
    if (id == before) return;
    // Channel 3 goes out in the three-argument form; 0 and -1 use the form without a channel.
    if (channel_ > 0) {
        Q_EMIT signalCurrentStorageChanged(deviceId_, id, channel_);
    } else {
        Q_EMIT signalCurrentStorageChanged(deviceId_, id);
    }
    hide();
}

void SelectStoragePositionDialog::showEvent(QShowEvent* event) {
    activateWindow();
    setFocus(Qt::OtherFocusReason);
    // QDialog::showEvent() moves only a dialog without this flag, so it has to be set first.
    setAttribute(Qt::WA_Moved);
    // The caller placed the popup: the base dialog's centring is skipped.
    QDialog::showEvent(event);
}

void SelectStoragePositionDialog::resizeEvent(QResizeEvent* event) {
    resizeLoadingOverlay();
    QDialog::resizeEvent(event);
}
