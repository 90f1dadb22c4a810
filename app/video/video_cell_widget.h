#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>

#include "app/video/video_cell_status.h"

class LumLoadingWidget;
class LumRadioButton;
class LumVolumeIndicatorWidget;
class PreviewHoverIconDialog;
class QLabel;
class QPushButton;
class VideoCellButtonWidget;
class VideoCellHoverWatch;
class VideoCellImageCoverWidget;
class VideoCellRelayTipWidget;
class VideoCellToast;

// One video pane. A player renders into the native window of its
// "videoViewWidget"; the cell draws everything a person reads over or
// around the picture from the VideoCellStatus its owner pushes, and reports
// what the user did as cell events and mouse events. It knows no device,
// player or request. GUI thread only.
class VideoCellWidget : public QWidget {
    Q_OBJECT
public:
    // A cell at least this large uses the large look.
    static constexpr int kLargeWidth = 250;
    static constexpr int kLargeHeight = 196;
    static constexpr int kClickMs = 250;
    static constexpr int kWakeUpSeconds = 25;
    // Rates of the repaint events and of the zoom and fisheye moves.
    static constexpr uint64_t kRepaintIntervalMs = 100;
    static constexpr uint64_t kMoveIntervalMs = 30;

    explicit VideoCellWidget(QWidget* parent = nullptr);
    ~VideoCellWidget() override;

    void updateCellStatus(const VideoCellStatus& status);
    void setCellStatus(int state, bool retryEnabled, const QString& text);
    VideoCellStatus& cellStatus() { return status; }
    // The state number the cell shows now.
    int cellState() const { return status.state; }

    // The owner's estimate of the camera's waking time. Given while the cell
    // is waking, the next tick counts down from it; given before, it is held
    // for the next status update, which starts the count from it when that
    // update enters the waking state and drops it otherwise.
    void setWakeUpSeconds(int seconds);
    void setTimeLabelEnabled(bool on);
    void setPlayTime(bool show, int64_t seconds);
    void setRecordingState(bool on, bool planIcon = true);
    void setRecordTime(int64_t seconds);
    void setMuted(bool on);
    void setTalkState(int talkState, bool fullDuplex, int volume);
    void setTipsText(const QString& name);
    void setExtraInfoEnabled(bool on);
    void setExtraInfoText(const QString& text);
    void setDirectConnection(bool on);
    void setWarningVisible(bool on);
    void setLayoutCellCount(int count) { layoutCellCount = count; }
    void setUnlimitedTimeButtonEnabled(bool on);
    void setCustomLayoutButtonEnabled(bool on);
    void setVipType(int type);
    int vipType() const { return vip; }
    // path: a local 8-bit file name.
    void setCoverImage(const QByteArray& path, bool fitToCell);
    void showCoverImage(bool on);
    void setCoverOnLoading(bool on) { coverOnLoading = on; }
    void setFocusFrame(bool focused);
    void setBorderColor(const QColor& colour);
    void setZoomMode(bool on);
    void setFishEyeDragMode(bool on) { fishEyeDragMode = on; }
    void setFishEyeCursor(int cursor);
    void setDragEnabled(bool on) { dragEnabled = on; }
    void setDoubleClickSuppressed(bool on) { doubleClickSuppressed = on; }
    void setCloseButtonEnabled(bool on) { closeButtonEnabled = on; }
    // Creates the native window on the first call.
    WId videoWinId();
    QSize videoViewSize() const;
    void setVideoViewVisible(bool on);
    void ensureButtonBar(bool show);
    void setEditButtonEnabled(bool on);
    void setRecordButtonEnabled(bool on);
    void setRecordButtonChecked(bool on);
    void setScreenShotButtonEnabled(bool on);
    void setZoomButtonEnabled(bool on);
    void setZoomButtonChecked(bool on);
    void showTip(const QString& text, int ms);
    void ensureHoverIcon();
    void showPtzEdgeIcon(int direction, bool atLimit);
    void setRelayTipVipAllowed(bool on) { relayTipVipAllowed = on; }
    void setRelayTipVipType(int type) { relayTipVipType = relayTipVipAllowed ? type : 0; }
    void setRelayLimited();
    void clearRelayLimited() { relayLimited = false; }
    bool isRelayLimited() const;
    void removeRelayTip();
    void setWindowIndex(int index) { windowIndex = index; }
    void setCellTag(bool on) { cellTagFlag = on; }
    bool cellTag() const { return cellTagFlag; }

    bool isLargeMode() const { return largeMode; }
    int topRightLimitX() const { return topRightLimit; }
    QString statusTextValue() const { return statusText; }
    QString edgeIconPathValue() const { return edgeIconPath; }
    int tipQueueLength() const { return tipQueue.size(); }
    VideoCellToast* tipBox() const { return toast; }
    VideoCellRelayTipWidget* relayTipWidget() const;
    VideoCellButtonWidget* buttonBarWidget() const { return buttonBar; }
    PreviewHoverIconDialog* hoverIconDialog() const { return hoverIcon; }
    VideoCellImageCoverWidget* coverWidget() const { return widgetCover; }
    bool isZoomMode() const { return zoomMode; }

signals:
    void signalCellEvent(VideoCellEvent event);
    void signalCellPopup(const QPoint& globalPos, const QString& link);
    void signalCellMouseRelease(const QPoint& globalPos);
    void signalCellMousePress();
    void signalCellMouseEvent(int kind, const QPoint& pos, int steps, int button);
    void signalCellMouseMove();
    void signalCellMouseLeave();

public slots:
    void slotCloseBtnClick();
    void slotRetryBtnClick();
    void slotEnterPasswordClick();
    void slotBtnWarningClick();
    void slotBtnUpgradeGetMoreViews();
    void slotBtnUnlimitedTime();
    void slotBtnSetCustomLayout();
    void slotBtnWakingUpLowPower();
    void slotBtnOfflineHelper();
    void slotLinkActivated(const QString& link);
    void slotContinuePlay();
    void slotShowWakingTips();
    void slotSingleClickTimeout();
    void slotTipsTimeout();
    void slotEdgeIconTimeout();
    void slotVideoViewResize();
    void slotBtnZoomStateChanged(int state);
    void slotBtnScreenShotClicked();
    void slotBtnRecordStateChanged(int state);
    void slotBtnEditClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

    // Milliseconds of the system's monotonic tick count.
    virtual uint64_t tickCountMs() const;

    // The timers, for the owner's tests of the input rules.
    QTimer clickTimer;
    QTimer pressTimer;
    QTimer tipsTimer;
    QTimer edgeIconTimer;
    QTimer wakeTimer;

private:
    void buildTree();
    // Gives the shown overlays (or the one given) their own windows above
    // the picture while the picture is shown; the rest stay painted by the cell.
    void liftOverVideo();
    void liftOverVideo(QWidget* overlay);
    void followAncestors();
    // Puts the native windows where their widgets are in the window below.
    void placeNativeWindows();
    void connectButtons();
    // The display machine (video_cell_widget_status.cpp).
    void resetOverlays(bool hideVideo);
    void applyStateActions();
    void applyCommonPart();
    void setStatusText(const QString& text, Qt::TextFormat format = Qt::AutoText);
    void showRetryAndLayout();
    void layoutOverlay();
    void layoutStateElements();
    void layoutStatusText();
    void layoutVipElements();
    void applySizeLook(bool large);
    void setLookSheet(QWidget* part, const QString& sheet);
    // Gives the parts that `shown` brings into view their pending sheets.
    void applyPendingLookSheet(QObject* shown);
    void showCover();
    void startSpinner();
    void stopSpinner();
    void applyOsdVisibility(bool show);
    void applyTalkIndicators();
    // Input, tips and indicators (video_cell_widget_input.cpp).
    bool zoomHandling() const;
    bool fishEyeHandling() const;
    void showCloseOnHover();
    // The pointer comes onto the cell or goes off it: the close button and
    // the zoom or fisheye cursor (enterEvent, leaveEvent and VideoCellHoverWatch).
    void hoverBegin();
    void hoverEnd();
    void joinHoverWatch();
    void leaveHoverWatch();
    void layoutTopRight();
    void layoutBottomLeft();
    // Hides the tip box and forgets the tips waiting behind it.
    void dropTips();
    void placeTipBox(int bottomGap);
    void createRelayTip();
    void layoutRelayTip();
    void setZoomCursor();
    void sendMouse(int kind, const QPoint& pos, int steps, int button);

    friend class VideoCellHoverWatch;
    // Whether the cell takes the pointer to be over it (GUI thread).
    bool hovered = false;

    VideoCellStatus status;
    int windowIndex = 0;
    int vip = 0;
    bool zoomMode = false;
    bool fishEyeDragMode = false;
    int fishEyeCursor = 0;
    bool dragEnabled = true;
    bool doubleClickSuppressed = false;
    bool closeButtonEnabled = true;
    bool timeLabelEnabled = false;
    bool directConnection = true;
    bool directIconAllowed = false;
    bool unlimitedButtonEnabled = false;
    bool extraInfoEnabled = false;
    bool customLayoutButtonEnabled = false;
    int layoutCellCount = 1;
    bool coverOnLoading = false;
    bool cellTagFlag = false;
    int wakeUpSeconds = 0;
    // An estimate given before the waking state (0: none), for the next update.
    int heldWakeUpSeconds = 0;
    bool relayLimited = false;
    bool relayTipVipAllowed = true;
    int relayTipVipType = 0;

    QString statusText;
    int statusTextWidth = 0;
    bool relayPausedCover = false;
    bool largeMode = false;
    // The looks last applied by a resize (-1: none yet): a resize within the
    // same look leaves the children's sheets, pictures and sizes alone.
    int appliedSizeLook = -1;
    int appliedBrandLook = -1;
    // Look sheets of hidden overlays, set when each is shown.
    QHash<QObject*, QString> pendingLookSheets;
    int topRightLimit = 0;
    bool pressed = false;
    bool dragging = false;
    bool doubleClicked = false;
    QPoint pressPos;
    int lastButton = 1;
    QPoint pressGlobalPos;
    QPoint pressWidgetPos;
    uint64_t lastMoveTick = 0;
    uint64_t lastPaintTick = 0;
    QList<QPair<QString, int>> tipQueue;
    QString edgeIconPath;

    // The tip box is a top-level window: the cell deletes it.
    VideoCellToast* toast = nullptr;
    // Children created on demand; they go with the widget tree.
    QPointer<VideoCellRelayTipWidget> relayTip;
    VideoCellButtonWidget* buttonBar = nullptr;
    PreviewHoverIconDialog* hoverIcon = nullptr;

    // The widget tree; all children of the cell.
    QWidget* cellWidget = nullptr;
    QWidget* container = nullptr;
    QWidget* videoViewWidget = nullptr;
    QPushButton* btnClose = nullptr;
    QPushButton* btnRetry = nullptr;
    QLabel* labelError = nullptr;
    QLabel* labelDeviceAlias = nullptr;
    QLabel* labelMute = nullptr;
    QLabel* labelRecord = nullptr;
    QPushButton* btnWarning = nullptr;
    QLabel* labelP2P = nullptr;
    QPushButton* btnUnlimitedTime = nullptr;
    QPushButton* btnSetCustomLayout = nullptr;
    QWidget* recordTimeWidget = nullptr;
    QLabel* labelRecordDot = nullptr;
    QLabel* labelRecordTime = nullptr;
    QWidget* voiceCallFullDuplexWidget = nullptr;
    QLabel* labelVoiceCallFullDuplex = nullptr;
    QLabel* labelVoiceCallLoading = nullptr;
    LumVolumeIndicatorWidget* volumeIndicator = nullptr;
    QLabel* labelVoiceCallHalfDuplex = nullptr;
    QLabel* labelOSD = nullptr;
    QLabel* labelExtraInfo = nullptr;
    QLabel* labelBrandImage = nullptr;
    QLabel* labelTypeVIP = nullptr;
    QPushButton* btnUpgradeGetMoreViews = nullptr;
    QWidget* vipNumLimitWidget = nullptr;
    QPushButton* vipBtnNumLimitRetry = nullptr;
    QPushButton* vipBtnGetMoreVip = nullptr;
    LumRadioButton* btnEnterPassword = nullptr;
    LumRadioButton* btnWakingUpLowPower = nullptr;
    QWidget* errorOptionWidget = nullptr;
    QPushButton* btnHelpIcon = nullptr;
    QPushButton* btnHelper = nullptr;
    VideoCellImageCoverWidget* widgetCover = nullptr;
    LumLoadingWidget* widgetLoading = nullptr;
    QLabel* labelNoVideo = nullptr;
};
