<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>VideoCellStringConstant</name>
    <message>
        <location filename="../../app/video/video_cell_string_constant.h" />
        <source>VIDEOCELL_PLAY_LOADING</source>
        <translation>正在加载</translation>
    </message>
    <message>
        <location filename="../../app/video/video_cell_string_constant.h" />
        <source>VIDEOCELL_PLAY_FAILED</source>
        <translation>播放失败</translation>
    </message>
    <message>
        <location filename="../../app/video/video_cell_string_constant.h" />
        <source>VIDEOCELL_PLAY_NO_STREAM</source>
        <translation>无录像</translation>
    </message>
    <message>
        <location filename="../../app/video/video_cell_string_constant.h" />
        <source>VIDEOCELL_ALREADY_IN_LINKAGE</source>
        <translation>已进入联动模式</translation>
    </message>
    <message>
        <location filename="../../app/video/video_cell_string_constant.h" />
        <source>VIDEOCELL_PLAY_IN_DIALOG</source>
        <translation>弹窗内播放</translation>
    </message>
    <message>
        <location filename="../../app/video/video_cell_string_constant.h" />
        <source>VIDEOCELL_PLAYBACK_SEARCHING_VIDEO</source>
        <translation>正在查询</translation>
    </message>
    <message>
        <location filename="../../app/video/video_cell_string_constant.h" />
        <source>VIDEOCELL_LOWPOWER_HAS_DORMANT</source>
        <translation>已休眠</translation>
    </message>
    <message>
        <location filename="../../app/video/video_cell_string_constant.h" />
        <source>VIDEOCELL_LOWPOWER_PLAY_WAKINGUP_TIME</source>
        <translation>正在唤醒设备（约%1秒）</translation>
    </message>
    <message>
        <location filename="../../app/video/video_cell_string_constant.h" />
        <source>VIDEOCELL_SCHEDULE_OFFLINE_LABEL</source>
        <translation>离线</translation>
    </message>
    <message>
        <location filename="../../app/video/video_cell_string_constant.h" />
        <source>VIDEOCELL_QUOTATION_MARK</source>
        <translation>“%1”</translation>
    </message>
    <message>
        <location filename="../../app/video/video_cell_string_constant.h" />
        <source>VIDEOCELL_RELAY_COUNT_DOWN_GET_VIP_TRIAL</source>
        <translation>免费试用VIP预览</translation>
    </message>
    <message>
        <location filename="../../app/video/video_cell_string_constant.h" />
        <source>VIDEOCELL_RELAY_COUNT_DOWN_BUT_VIP</source>
        <translation>开通VIP预览</translation>
    </message>
    <message>
        <location filename="../../app/video/video_cell_string_constant.h" />
        <source>VIDEOCELL_RELAY_COUNT_DOWN_JUMP_VIP</source>
        <translation>查看VIP预览</translation>
    </message>
    <message>
        <location filename="../../app/video/video_cell_string_constant.h" />
        <source>VIDEOCELL_RELAY_COUNT_GET_MORE</source>
        <translation>了解更多</translation>
    </message>
    <message>
        <location filename="../../app/video/video_cell_string_constant.h" />
        <source>RELAY_COUNT_DOWN_TIP_KNOWN</source>
        <translation>知道了</translation>
    </message>
    <message>
        <location filename="../../app/video/video_cell_string_constant.h" />
        <source>RELAY_COUNT_DOWN_TIP_TITLE</source>
        <translation>提示</translation>
    </message>
    <message>
        <location filename="../../app/video/video_cell_string_constant.h" />
        <source>RELAY_COUNT_DOWN_TIP</source>
        <translation>为避免无人值守导致监控信息泄露，若长时间无人操作客户端，预览画面会自动暂停播放。</translation>
    </message>
</context>
</TS>
