/*
 * Maps the panel's text ids to display text through a fixed table that gives each id its
 * translation context and a Chinese fallback. The table is built on the first lookup and is not
 * changed afterwards. A placeholder such as %1 is still in the returned text, so filling it in is
 * up to the caller.
 */
#include "app/devicetree/device_tree_panel_texts.h"

#include <QCoreApplication>
#include <QHash>

namespace {

// Both pointers refer to string literals, which live as long as the program, so entries can be
// copied freely.
struct Text {
    const char* context;
    const char* chinese;
};

const QHash<QString, Text>& table() {
    // A function-local static is built once, on first use, so every call returns the same object;
    // the iterator comparison in deviceTreePanelText relies on that.
    static const QHash<QString, Text> texts = {
        {"PREVIEW_MAXIMUM_TOAST", {"HalvoStringConstant", "最多预览%1个画面"}},
        {"PLAYBACK_MAXIMUM_TOAST", {"HalvoStringConstant", "最多回放%1个监控通道"}},
        {"PREVIEW_ALREADY_OPEN", {"HalvoStringConstant", "已经打开了"}},
        {"PREVIEW_ALREADY_CLOSE", {"HalvoStringConstant", "已经关闭了"}},
        {"PREVIEW_ALL_DEVICE_ACT_TEXT", {"HalvoStringConstant", "打开监控区域全部预览"}},
        {"STOP_ALL_DEVICE_ACT_TEXT", {"HalvoStringConstant", "关闭监控区域全部预览"}},
        {"PLAYABCK_ALL_DEVICE_ACT_TEXT", {"HalvoStringConstant", "打开监控区域全部回放"}},
        {"STOP_ALL_PLAYBACK_DEVICE_ACT_TEXT", {"HalvoStringConstant", "关闭监控区域全部回放"}},
        {"PREVIEW_DEVICE_ACT_TEXT", {"HalvoStringConstant", "打开预览"}},
        {"STOP_DEVICE_ACT_TEXT", {"HalvoStringConstant", "关闭预览"}},
        {"PREVIEW_TO_PLAYBACK_ACT_TEXT", {"HalvoStringConstant", "去回放"}},
        {"SETTING_DEVICE", {"SettingDeviceStringConstant", "设置"}},
        {"SETTING_NOT_SUPPORT_MULTI", {"SettingDeviceStringConstant", "暂不支持双摄设备的设置"}},
        {"HALVOAPP_DEVICE_GROUP_PREVIEW_PLAY_ALL", {"HalvoStringConstant", "打开全部预览"}},
        {"HALVOAPP_DEVICE_GROUP_PREVIEW_STOP_ALL", {"HalvoStringConstant", "关闭全部预览"}},
        {"HALVOAPP_DEVICE_GROUP_PLAYBACK_PLAY_ALL", {"HalvoStringConstant", "打开全部回放"}},
        {"HALVOAPP_DEVICE_GROUP_PLAYBACK_STOP_ALL", {"HalvoStringConstant", "关闭全部回放"}},
        {"HALVOAPP_DEVICE_GROUP_MANAGE_GROUP", {"HalvoStringConstant", "管理组内监控点"}},
        {"HALVOAPP_DEVICE_GROUP_RENAME_GROUP", {"HalvoStringConstant", "重命名"}},
        {"HALVOAPP_DEVICE_GROUP_DELETE_GROUP", {"HalvoStringConstant", "删除"}},
        {"HALVOAPP_DEVICE_GROUP_ADD_GROUP", {"HalvoStringConstant", "添加分组"}},
        {"HALVOAPP_TITLE_TIPS", {"HalvoStringConstant", "提示"}},
        {"HALVOAPP_DEVICE_GROUP_DELETE_GROUP_CONTENT", {"HalvoStringConstant", "确认删除分组吗？"}},
        {"HALVOAPP_DEVICE_GROUP_DELETE_GROUP_OK", {"HalvoStringConstant", "删除"}},
        {"HALVOAPP_DEVICE_GROUP_DELETE_GROUP_CANCEL", {"HalvoStringConstant", "取消"}},
        {"HALVOAPP_DEVICE_GROUP_NAME_EXIST", {"HalvoStringConstant", "分组名已存在"}},
        {"HALVOAPP_DEVICE_GROUP_MOVE_TO_SON", {"HalvoStringConstant", "不能将分组移到分组中"}},
        {"HALVOAPP_DEVICE_GROUP_DEVIC_NOT_IN_GROUP", {"HalvoStringConstant", "请拖到某个分组中"}},
    };
    return texts;
}

}  // namespace

QString deviceTreePanelText(const QString& id) {
    const auto it = table().constFind(id);
    if (it == table().constEnd()) return id;
    // translate() takes a char pointer; key owns the bytes behind it for the call.
    const QByteArray key = id.toUtf8();
    const QString translated = QCoreApplication::translate(it->context, key.constData());
    // Qt returns the source text unchanged when no translation is found, and the source text here
    // is the id itself. Getting the id back therefore means the catalogue has no entry:
    // "SETTING_DEVICE" then gives "设置".
    return translated == id ? QString::fromUtf8(it->chinese) : translated;
}
