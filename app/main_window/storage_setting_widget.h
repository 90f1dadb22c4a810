#pragma once

#include <QButtonGroup>
#include <functional>
#include <string>

#include "ui/widgets/lum_title_abstract_widget.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The storage page of the settings tab: the folder of snapshots and
// recordings, and how recording clips are downloaded (ask every time, or a
// stored folder and mode). Nothing is stored before Save; every showing
// reloads the snapshot folder and the ask-or-remember choice.
//
// Threads: GUI thread only.
class StorageSettingWidget : public LumTitleAbstractWidget {
    Q_OBJECT
public:
    // Receives a saved snapshot folder as the media layer's root.
    using MediaRootHandler = std::function<void(const std::string&)>;

    // The longest folder text the live check lets through, in UTF-8 bytes,
    // and the longest the folder check on saving takes.
    static constexpr int kMaxEditBytes = 150;
    static constexpr int kMaxPathBytes = 260;

    explicit StorageSettingWidget(MediaRootHandler mediaRoot = {});
    ~StorageSettingWidget() override;

    // The live check of one of the two folder edits: true when its text is
    // acceptable; otherwise the red frame and the error label under it.
    bool checkPathEdit(QLineEdit* edit);

public slots:
    void slotBtnChangePahtClicked();
    void slotLineEditChanged(const QString& text);
    void slotBtnChangeVideoPahtClicked();
    void slotLineEditVideoChanged(const QString& text);
    void slotBtnSaveClicked();
    void slotRadioButtonClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildForm();
    void chooseFolder(QLineEdit* edit);
    QLabel* errorLabelOf(QLineEdit* edit) const;
    // Red frame and `message` under the edit.
    void showPathError(QLineEdit* edit, const QString& message);

    MediaRootHandler mediaRoot_;
    QButtonGroup askOrRemember_;  // btnQuery, btnRemember
    QLineEdit* lineEditStoragePath_ = nullptr;
    QPushButton* btnChangePath_ = nullptr;
    QRadioButton* btnQuery_ = nullptr;
    QRadioButton* btnRemember_ = nullptr;
    QWidget* downloadModeWidget_ = nullptr;
    QRadioButton* btnCompatibleMode_ = nullptr;
    QRadioButton* btnSpeedMode_ = nullptr;
    QLineEdit* lineEditVideoStoragePath_ = nullptr;
    QPushButton* btnChangeVideoStoragePath_ = nullptr;
    QPushButton* btnSave_ = nullptr;
    QLabel* storagePathError_ = nullptr;  // children of the page
    QLabel* videoPathError_ = nullptr;
};
