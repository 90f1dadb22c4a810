#pragma once

#include <QWidget>

class QCheckBox;
class QPushButton;

// The bar of four buttons (screenshot, record, edit, digital zoom) an owner
// may show at the bottom of a cell's video area. Its pictures come from the
// module's style sheet, joined into the application's at start-up.
class VideoCellButtonWidget : public QWidget {
    Q_OBJECT
public:
    explicit VideoCellButtonWidget(QWidget* parent = nullptr);

    void setScreenShotEnabled(bool on);
    void setRecordEnabled(bool on);
    void setEditEnabled(bool on);
    void setZoomEnabled(bool on);
    // Check a box; its stateChanged goes out when the state changes.
    void setRecordChecked(bool on);
    void setZoomChecked(bool on);

signals:
    void signalBtnZoomStateChanged(int state);
    void signalBtnScreenShotClick();
    void signalBtnRecordStateChanged(int state);
    void signalBtnEditClick();

private:
    QPushButton* btnScreenShot = nullptr;
    QCheckBox* btnRecord = nullptr;
    QPushButton* btnEdit = nullptr;
    QCheckBox* btnZoom = nullptr;
};
