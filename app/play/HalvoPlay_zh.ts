<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>HalvoStringConstant</name>
    <message>
        <location filename="play_string_constant.h" />
        <source>HALVOAPP_PREVIEW_LIMIT_TIME_OVER</source>
        <translation>您本次预览时长已达到%1分钟的限制，您可以联系管理员取消限制</translation>
    </message>
    <message>
        <location filename="play_string_constant.h" />
        <source>HALVOAPP_PLAYBACK_LIMIT_TIME_OVER</source>
        <translation>您本次观看时长已达到%1分钟的限制，您可以联系管理员取消限制</translation>
    </message>
    <message>
        <location filename="play_string_constant.h" />
        <source>HALVOAPP_PLAY_RECORD_TOO_SHORT</source>
        <translation>录像时间太短</translation>
    </message>
    <message>
        <location filename="play_string_constant.h" />
        <source>HALVOAPP_PLAY_RECORD_FULL_DISK</source>
        <translation>电脑存储空间不足，无法录像</translation>
    </message>
    <message>
        <location filename="play_string_constant.h" />
        <source>HALVOAPP_PLAY_RECORD_END_WITH_FULL_DISK</source>
        <translation>电脑存储空间不足，自动保存录像</translation>
    </message>
    <message>
        <location filename="play_string_constant.h" />
        <source>HALVOAPP_PLAY_RECORD_UNSUPPORT_FORMAT</source>
        <translation>此视频格式不支持录像</translation>
    </message>
    <message>
        <location filename="play_string_constant.h" />
        <source>HALVOAPP_PLAY_RECORD_UNKNOWN_FAILURE</source>
        <translation>录像失败</translation>
    </message>
    <message>
        <location filename="play_string_constant.h" />
        <source>HALVOAPP_PLAY_SNAPSHOT_FAIL</source>
        <translation>截图失败</translation>
    </message>
    <message>
        <location filename="play_string_constant.h" />
        <source>HALVOAPP_PLAY_SNAPSHOT_SUCCESS</source>
        <translation>截图成功</translation>
    </message>
    <message>
        <location filename="play_string_constant.h" />
        <source>HALVOAPP_FONT_NAME</source>
        <translation>微软雅黑</translation>
    </message>
    <message>
        <location filename="play_string_constant.h" />
        <source>HALVOAPP_ENCRYPT_ENTER_PASSWORD_VERIFY_ONE_TIP</source>
        <translation>视频已加密，输入密码后即可查看：</translation>
    </message>
    <message>
        <location filename="play_string_constant.h" />
        <source>HALVOAPP_ENCRYPT_ENTER_PASSWORD_PWD_CHANGED_TIP</source>
        <translation>密码已修改，请输入新密码：</translation>
    </message>
</context>
</TS>
