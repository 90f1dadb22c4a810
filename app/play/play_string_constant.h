#pragma once

#include <QString>
#include <QtGlobal>

// The play pages' user texts, by string ID, in the application's
// "HalvoStringConstant" catalogue; shown through playText.
struct PlayStringConstant {
    static constexpr const char* kContext = "HalvoStringConstant";

#define HALVO_PLAY_ID(id) static constexpr const char* id = QT_TRANSLATE_NOOP("HalvoStringConstant", #id)
    HALVO_PLAY_ID(HALVOAPP_PREVIEW_LIMIT_TIME_OVER);
    HALVO_PLAY_ID(HALVOAPP_PLAYBACK_LIMIT_TIME_OVER);
    HALVO_PLAY_ID(HALVOAPP_PLAY_RECORD_TOO_SHORT);
    HALVO_PLAY_ID(HALVOAPP_PLAY_RECORD_FULL_DISK);
    HALVO_PLAY_ID(HALVOAPP_PLAY_RECORD_END_WITH_FULL_DISK);
    HALVO_PLAY_ID(HALVOAPP_PLAY_RECORD_UNSUPPORT_FORMAT);
    HALVO_PLAY_ID(HALVOAPP_PLAY_RECORD_UNKNOWN_FAILURE);
    HALVO_PLAY_ID(HALVOAPP_PLAY_SNAPSHOT_FAIL);
    HALVO_PLAY_ID(HALVOAPP_PLAY_SNAPSHOT_SUCCESS);
    HALVO_PLAY_ID(HALVOAPP_FONT_NAME);
    HALVO_PLAY_ID(HALVOAPP_ENCRYPT_ENTER_PASSWORD_VERIFY_ONE_TIP);
    HALVO_PLAY_ID(HALVOAPP_ENCRYPT_ENTER_PASSWORD_PWD_CHANGED_TIP);
#undef HALVO_PLAY_ID
};

// The text of an ID in the catalogue.
QString playText(const char* id);

// Installs the catalogue ":/play/HalvoPlay_zh.qm" once.
void installPlayCatalogue();
