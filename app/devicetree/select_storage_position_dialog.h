#pragma once

#include <QPair>
#include <QString>

#include "ui/widgets/lum_base_dialog.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QModelIndex;

// The small popup in which the operator picks the storage position (the
// device itself or a storage server) to play back from. It lists the
// positions, marks the current one and reports a new choice by its signal,
// then hides. The owner fills it, connects the signal form it needs and
// places it: showing does not centre it on its parent. GUI thread only.
class SelectStoragePositionDialog : public LumBaseDialog {
    Q_OBJECT
public:
    static constexpr int kRoleStorageId = 273;  // a row's position id
    static constexpr int kWidth = 154;
    static constexpr int kRowHeight = 32;
    static constexpr int kCompactRowHeight = 24;

    explicit SelectStoragePositionDialog(QWidget* parent = nullptr);

    // From a device tree item: its device, channel, positions and the
    // current one.
    void setDeviceIndex(const QModelIndex& index);
    // The compact form without the title: (id, name) pairs and no device.
    void setStorageList(const QList<QPair<QString, QString> >& storages);
    void clearList();
    void setItemSelected(int row, bool selected);
    QListWidget* listWidget() const { return list_; }
    QString deviceId() const { return deviceId_; }
    int channel() const { return channel_; }

Q_SIGNALS:
    void signalCurrentStorageChanged(const QString& strDeviceID, const QString& strStorageID);
    void signalCurrentStorageChanged(const QString& strDeviceID, const QString& strStorageID, int channel);

public Q_SLOTS:
    void slotCurrentItemChanged(QListWidgetItem* current, QListWidgetItem* previous);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* title_ = nullptr;      // child of the dialog
    QListWidget* list_ = nullptr;  // child of the dialog
    QString deviceId_;
    int channel_ = -1;
};
