#pragma once

// A play page derived from the base as the preview page derives from it:
// its own grid, a status slot that reads the window's status afresh and
// starts the play-time limit of a playing window, and records of what the
// base showed (toasts, focused-window refreshes).

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/play/play_abstract_widget.h"
#include "app/play/play_string_constant.h"
#include "business/media/player_all_status.h"
// Last: see the header.
#include "app/play/video_page_include.h"

namespace halvo::test::play {

class TestPlayPage : public PlayAbstractWidget {
public:
    explicit TestPlayPage(int windows = 16, PageKind kind = kPreviewPage) : PlayAbstractWidget(kind) {
        installPlayCatalogue();
        setWindowCount(windows);
        initWindows();
        grid = new VideoPageWidget(this, VideoPageWidget::kPreviewKind, windows);
        setVideoPageWidget(grid);
        connect(this, &PlayAbstractWidget::signalWindowStatus, this, &TestPlayPage::onStatus, Qt::QueuedConnection);
    }

    using PlayAbstractWidget::isPlayLimitReached;
    using PlayAbstractWidget::limitText;
    using PlayAbstractWidget::playLimitTimer;
    using PlayAbstractWidget::resultFilePath;
    using PlayAbstractWidget::resultPopup;
    using PlayAbstractWidget::thumbnailPath;

    // What the page's status slot saw: one entry per signal.
    struct Seen {
        unsigned index;
        int state;
    };
    std::vector<Seen> seen;
    QStringList toasts;
    int focusRefreshes = 0;
    std::atomic<int> limitMinutes{-1};
    VideoPageWidget* grid = nullptr;
    // Battery cameras a test has being woken, besides those of the wake-up
    // service. GUI thread only.
    std::set<std::string> waking;

    void showToast(const QString& text) override { toasts << text; }
    unsigned pageAuthTaskId() const { return pageAuthTaskId_; }

protected:
    void updateFocusedWindowState() override { ++focusRefreshes; }
    int playTimeLimitMinutes() const override { return limitMinutes.load(); }
    bool isDeviceWakingUp(const std::string& devId) const override {
        return waking.count(devId) != 0 || PlayAbstractWidget::isDeviceWakingUp(devId);
    }

private:
    void onStatus(unsigned index, bool) {
        kbusiness::media::PlayerAllStatus status;
        if (windowController()) windowController()->GetWindowStatus(index, 0, status);
        seen.push_back({index, status.state});
        if (status.state == 2 && grid->cellState(static_cast<int>(index)) != CellStatePlaying) {
            grid->setCellStatus(static_cast<int>(index), CellStatePlaying, false, QString());
            slotStartVideoAllowTimer(static_cast<int>(index));
        }
    }
};

}  // namespace halvo::test::play
