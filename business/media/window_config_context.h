#pragma once

#include <cstdint>
#include <string>

#include "business/media/window_config_delegate.h"
#include "business/media/window_config_record.h"
#include "business/media/window_config_store.h"

namespace kbusiness::media {

// The window configuration of one play page: the "Preview", "PreviewVIP" and
// "Playback" records in memory, with the rules that decide which windows a
// request fills or empties, mirrored into the user's windowConfig.db when the
// context was given a path and the file opened.
//
// Without a database (empty path, or a file that could not be opened) every
// operation still changes the records and reports success where it would
// have saved. With one, the setters, clear and swap operations return the
// result of their write; a failed write keeps the in-memory change.
//
// Threads: the GUI thread only (through the window controller and the pages).
class WindowConfigContext : public WindowConfigDelegate {
public:
    WindowConfigContext(const std::string& databasePath, const std::string& tablePrefix);
    ~WindowConfigContext() override;
    WindowConfigContext(const WindowConfigContext&) = delete;
    WindowConfigContext& operator=(const WindowConfigContext&) = delete;

    WindowConfigRecord* GetPreviewConfig(int32_t type) override;
    WindowConfigRecord* GetPlaybackConfig() override;
    bool IsPersistent() override { return persistent_; }
    // Always true. A startIndex outside 1..capacity-1 means "no preferred
    // window": the scan starts at 0 and never overwrites an occupied window.
    bool AddPreviewWindows(int32_t startIndex, bool apply, bool save, int32_t type,
                           WindowConfigRecord& request) override;
    // False for an index outside 0..63 or a request without a device.
    bool SetPreviewWindow(int32_t windowIndex, bool moveExisting, bool apply, bool save, int32_t type,
                          WindowConfigRecord& request) override;
    // The window the request's device shows in; 64 for a request without a device.
    int32_t AddPreviewWindow(bool apply, bool save, int32_t type, WindowConfigRecord& request) override;
    bool AddPlaybackWindows(bool apply, bool save, WindowConfigRecord& request) override;
    bool SetPlaybackWindow(int32_t windowIndex, bool apply, bool save, WindowConfigRecord& request) override;
    bool ClearPreviewWindow(int32_t windowIndex, int32_t type) override;
    bool ClearPlaybackWindow(int32_t windowIndex) override;
    // foreIndex must be one of -1..63.
    bool SetForegroundRange(int32_t foreNum, int32_t foreIndex, int32_t type) override;
    bool SetWindowQuality(int32_t windowIndex, int32_t quality, int32_t type) override;
    int32_t GetWindowQuality(int32_t windowIndex, int32_t type) override;
    int32_t FindDeviceQuality(const std::string& deviceID, int32_t channelID, int32_t type) override;
    bool SetWindowVoice(int32_t windowIndex, int32_t voiceEnable, int32_t type) override;
    int32_t GetWindowVoice(int32_t windowIndex, int32_t type) override;
    // selectedIndex must be one of -1..63.
    bool SetSelectedIndex(int32_t selectedIndex, int32_t type) override;
    void ResetConfig(bool resetHeader, WindowConfigRecord& record) override;
    void CopyPreviewConfig(int32_t type, WindowConfigRecord& out) override;
    bool ReloadPreviewConfig(int32_t type) override;
    bool SwapPreviewWindows(int32_t indexA, int32_t indexB, int32_t type) override;
    bool SwapPlaybackWindows(int32_t indexA, int32_t indexB) override;
    bool SetPageLayout(int32_t pageLayoutIndex, int32_t type) override;

private:
    // How a batch placement scans for windows.
    struct BatchRule {
        int32_t startIndex = 0;
        bool wrap = false;            // scan around the end back to startIndex
        bool overwrite = false;       // an occupied window may be taken
        bool vipWindowsOnly = false;  // a free window is taken only when its IsVIP is 1
    };

    static const char* previewTypeName(int32_t type);
    WindowConfigRecord& previewRecord(int32_t type);

    // The frame shared by the placement operations: `change` edits the
    // record and fills its lists; the result is saved (apply and save),
    // handed to the request and, without apply, undone.
    template <typename Change>
    auto place(WindowConfigRecord& record, const char* typeName, bool apply, bool save,
               WindowConfigRecord& request, Change change);
    static void placeBatch(WindowConfigRecord& record, const WindowConfigList& requested, const BatchRule& rule);
    bool placeInto(WindowConfigRecord& record, const char* typeName, int32_t windowIndex,
                   const WindowConfigEntry& requested, bool moveExisting, bool apply);
    static int32_t placeAnywhere(WindowConfigRecord& record, const WindowConfigEntry& requested);
    static bool placePlayback(WindowConfigRecord& record, int32_t windowIndex, const WindowConfigEntry& requested);

    // Sets the window's Quality or VoiceEnable and writes that one column.
    bool setWindowValue(int32_t windowIndex, int32_t type, WindowConfigStore::Column column, int32_t value);
    bool clearWindow(WindowConfigRecord& record, const char* typeName, int32_t windowIndex);
    bool saveHeader(const char* typeName, const WindowConfigRecord& record);
    bool saveAll(const char* typeName, const WindowConfigRecord& record);

    WindowConfigStore store_;
    bool persistent_ = false;
    WindowConfigRecord playback_;
    WindowConfigRecord preview_;
    WindowConfigRecord previewVip_;
};

}  // namespace kbusiness::media
