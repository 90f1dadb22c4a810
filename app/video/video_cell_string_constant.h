#pragma once

#include <QtGlobal>

// The cell module's user texts, by string ID; shown through
// QCoreApplication::translate(kContext, ID).
struct VideoCellStringConstant {
    static constexpr const char* kContext = "VideoCellStringConstant";

#define HALVO_VIDEOCELL_ID(id) static constexpr const char* id = QT_TRANSLATE_NOOP("VideoCellStringConstant", #id)
    HALVO_VIDEOCELL_ID(VIDEOCELL_PLAY_LOADING);
    HALVO_VIDEOCELL_ID(VIDEOCELL_PLAY_FAILED);
    HALVO_VIDEOCELL_ID(VIDEOCELL_PLAY_NO_STREAM);
    HALVO_VIDEOCELL_ID(VIDEOCELL_ALREADY_IN_LINKAGE);
    HALVO_VIDEOCELL_ID(VIDEOCELL_PLAY_IN_DIALOG);
    HALVO_VIDEOCELL_ID(VIDEOCELL_PLAYBACK_SEARCHING_VIDEO);
    HALVO_VIDEOCELL_ID(VIDEOCELL_LOWPOWER_HAS_DORMANT);
    HALVO_VIDEOCELL_ID(VIDEOCELL_LOWPOWER_PLAY_WAKINGUP_TIME);
    HALVO_VIDEOCELL_ID(VIDEOCELL_SCHEDULE_OFFLINE_LABEL);
    HALVO_VIDEOCELL_ID(VIDEOCELL_QUOTATION_MARK);
    HALVO_VIDEOCELL_ID(VIDEOCELL_RELAY_COUNT_DOWN_GET_VIP_TRIAL);
    HALVO_VIDEOCELL_ID(VIDEOCELL_RELAY_COUNT_DOWN_BUT_VIP);
    HALVO_VIDEOCELL_ID(VIDEOCELL_RELAY_COUNT_DOWN_JUMP_VIP);
    HALVO_VIDEOCELL_ID(VIDEOCELL_RELAY_COUNT_GET_MORE);
    HALVO_VIDEOCELL_ID(RELAY_COUNT_DOWN_TIP_KNOWN);
    HALVO_VIDEOCELL_ID(RELAY_COUNT_DOWN_TIP_TITLE);
    HALVO_VIDEOCELL_ID(RELAY_COUNT_DOWN_TIP);
#undef HALVO_VIDEOCELL_ID
};

// The text of an ID in the cell module's catalogue.
QString videoCellText(const char* id);

// Registers the module's resources: the pictures under
// ":/Common/videoCell/Resources/", the style sheet
// ":/videoCell/VideoCellStylesheetForHalvo.qss" and the catalogue
// ":/translate/videoCell/VideoCell_zh.qm". Called once before the first cell.
void initVideoCellResources();
