#pragma once

#include <cstdint>
#include <string>

#include "business/media/window_config_record.h"

namespace kbusiness::media {

// How the window controller and the play pages read and change the
// remembered window configuration. `type` is the preview type number: 1 is
// the VIP view ("PreviewVIP"), every other number the plain preview
// ("Preview"); the playback operations have none.
//
// The placement operations (AddPreviewWindows to SetPlaybackWindow) take the
// request's requestedWindows, fill its removedWindows and addedWindows, and
// leave the resulting header and windows in `request`. Without `apply` the
// stored configuration stays as it was (a dry run that only reports); with
// `apply` and `save` the changed record is written to the database.
//
// Threads: the GUI thread only.
class WindowConfigDelegate {
public:
    virtual WindowConfigRecord* GetPreviewConfig(int32_t type) = 0;
    virtual WindowConfigRecord* GetPlaybackConfig() = 0;
    virtual bool IsPersistent() = 0;
    virtual bool AddPreviewWindows(int32_t startIndex, bool apply, bool save, int32_t type,
                                   WindowConfigRecord& request) = 0;
    virtual bool SetPreviewWindow(int32_t windowIndex, bool moveExisting, bool apply, bool save, int32_t type,
                                  WindowConfigRecord& request) = 0;
    virtual int32_t AddPreviewWindow(bool apply, bool save, int32_t type, WindowConfigRecord& request) = 0;
    virtual bool AddPlaybackWindows(bool apply, bool save, WindowConfigRecord& request) = 0;
    virtual bool SetPlaybackWindow(int32_t windowIndex, bool apply, bool save, WindowConfigRecord& request) = 0;
    virtual bool ClearPreviewWindow(int32_t windowIndex, int32_t type) = 0;
    virtual bool ClearPlaybackWindow(int32_t windowIndex) = 0;
    virtual bool SetForegroundRange(int32_t foreNum, int32_t foreIndex, int32_t type) = 0;
    virtual bool SetWindowQuality(int32_t windowIndex, int32_t quality, int32_t type) = 0;
    virtual int32_t GetWindowQuality(int32_t windowIndex, int32_t type) = 0;
    virtual int32_t FindDeviceQuality(const std::string& deviceID, int32_t channelID, int32_t type) = 0;
    virtual bool SetWindowVoice(int32_t windowIndex, int32_t voiceEnable, int32_t type) = 0;
    virtual int32_t GetWindowVoice(int32_t windowIndex, int32_t type) = 0;
    virtual bool SetSelectedIndex(int32_t selectedIndex, int32_t type) = 0;
    virtual void ResetConfig(bool resetHeader, WindowConfigRecord& record) = 0;
    virtual void CopyPreviewConfig(int32_t type, WindowConfigRecord& out) = 0;
    virtual bool ReloadPreviewConfig(int32_t type) = 0;
    virtual bool SwapPreviewWindows(int32_t indexA, int32_t indexB, int32_t type) = 0;
    virtual bool SwapPlaybackWindows(int32_t indexA, int32_t indexB) = 0;
    virtual bool SetPageLayout(int32_t pageLayoutIndex, int32_t type) = 0;
    virtual ~WindowConfigDelegate() = default;
};

}  // namespace kbusiness::media
