<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>VazEzezORStringConstant</name>
    <message>
        <location filename="../../ui/widgets/vaz_ezez_or_string_constant.h" />
        <source>ZIDERUZ_UI_LIST_SELECT_DIALOG_MAX</source>
        <translation>最多</translation>
    </message>
    <message>
        <location filename="../../ui/widgets/vaz_ezez_or_string_constant.h" />
        <source>ZIDERUZ_UI_LIST_SELECT_DIALOG_ALL</source>
        <translation>全选</translation>
    </message>
    <message>
        <location filename="../../ui/widgets/vaz_ezez_or_string_constant.h" />
        <source>ZIDERUZ_UI_LIST_SELECT_DIALOG_OK</source>
        <translation>完成</translation>
    </message>
    <message>
        <location filename="../../ui/widgets/vaz_ezez_or_string_constant.h" />
        <source>ZIDERUZ_UI_YEAR</source>
        <translation>年</translation>
    </message>
    <message>
        <location filename="../../ui/widgets/vaz_ezez_or_string_constant.h" />
        <source>ZIDERUZ_UI_MONTH</source>
        <translation>月</translation>
    </message>
    <message>
        <location filename="../../ui/widgets/vaz_ezez_or_string_constant.h" />
        <source>ZIDERUZ_UI_DAY</source>
        <translation>日</translation>
    </message>
    <message>
        <location filename="../../ui/widgets/vaz_ezez_or_string_constant.h" />
        <source>ZIDERUZ_UI_HOUR</source>
        <translation>时</translation>
    </message>
    <message>
        <location filename="../../ui/widgets/vaz_ezez_or_string_constant.h" />
        <source>ZIDERUZ_UI_MINUTE</source>
        <translation>分</translation>
    </message>
    <message>
        <location filename="../../ui/widgets/vaz_ezez_or_string_constant.h" />
        <source>ZIDERUZ_UI_SECOND</source>
        <translation>秒</translation>
    </message>
    <message>
        <location filename="../../ui/widgets/vaz_ezez_or_string_constant.h" />
        <source>ZIDERUZ_UI_ALEADY_OPEN</source>
        <translation>已开启</translation>
    </message>
    <message>
        <location filename="../../ui/widgets/vaz_ezez_or_string_constant.h" />
        <source>ZIDERUZ_UI_ALEADY_CLOSE</source>
        <translation>已关闭</translation>
    </message>
    <message>
        <location filename="../../ui/widgets/vaz_ezez_or_string_constant.h" />
        <source>ZIDERUZ_UI_PASSWORD_LEVEL_STRONG</source>
        <translation>强</translation>
    </message>
    <message>
        <location filename="../../ui/widgets/vaz_ezez_or_string_constant.h" />
        <source>ZIDERUZ_UI_PASSWORD_LEVEL_NORMAL</source>
        <translation>中</translation>
    </message>
    <message>
        <location filename="../../ui/widgets/vaz_ezez_or_string_constant.h" />
        <source>ZIDERUZ_UI_PASSWORD_LEVEL_WEAK</source>
        <translation>弱</translation>
    </message>
    <message>
        <location filename="../../ui/widgets/vaz_ezez_or_string_constant.h" />
        <source>PASSWORD_NOT_MATCH</source>
        <translation>密码不一致</translation>
    </message>
    <message>
        <location filename="../../ui/widgets/vaz_ezez_or_string_constant.h" />
        <source>LIST_PAGE_CONTROL_SELECTED_NUM_TIPS</source>
        <translation>共计%1条 第%2/%3页  已选：%4</translation>
    </message>
    <message>
        <location filename="../../ui/widgets/vaz_ezez_or_string_constant.h" />
        <source>LIST_PAGE_CONTROL_NUM_PERPAGE</source>
        <translation>%1条/页</translation>
    </message>
    <message>
        <location filename="../../ui/widgets/vaz_ezez_or_string_constant.h" />
        <source>IP_RANGE_INDEX_TEXT</source>
        <translation>起止IP_%1</translation>
    </message>
</context>
<context>
    <name>LumQtSanityCheck</name>
    <message>
        <location filename="../../ui/widgets/lum_qt_sanity_check.cpp" />
        <source>QT_SANITY_CHECK_DOMAIN_NULL</source>
        <translation>域名不能为空</translation>
    </message>
    <message>
        <location filename="../../ui/widgets/lum_qt_sanity_check.cpp" />
        <source>QT_SANITY_CHECK_DOMAIN_ERROR</source>
        <translation>域名格式错误</translation>
    </message>
    <message>
        <location filename="../../ui/widgets/lum_qt_sanity_check.cpp" />
        <source>QT_SANITY_CHECK_IP_NULL</source>
        <translation>IP地址不能为空</translation>
    </message>
    <message>
        <location filename="../../ui/widgets/lum_qt_sanity_check.cpp" />
        <source>QT_SANITY_CHECK_IP_ERROR</source>
        <translation>IP地址格式错误</translation>
    </message>
    <message>
        <location filename="../../ui/widgets/lum_qt_sanity_check.cpp" />
        <source>QT_SANITY_CHECK_PORT_NULL</source>
        <translation>端口不能为空</translation>
    </message>
    <message>
        <location filename="../../ui/widgets/lum_qt_sanity_check.cpp" />
        <source>QT_SANITY_CHECK_PORT_ERRPR</source>
        <translation>端口格式错误</translation>
    </message>
</context>
</TS>
