<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>LowPowerStringConstant</name>
    <message>
        <location filename="../../ui/deviceSetting/low_power_string_constant.h" />
        <source>LOW_POWER_WAKING_DEVICE</source>
        <translation>唤醒设备</translation>
    </message>
    <message>
        <location filename="../../ui/deviceSetting/low_power_string_constant.h" />
        <source>LOW_POWER_REBOOT_CLOSE</source>
        <translation>关闭</translation>
    </message>
    <message>
        <location filename="../../ui/deviceSetting/low_power_string_constant.h" />
        <source>LOW_POWER_PALY_WAKING_UP_TIME</source>
        <translation>正在唤醒设备（约%1秒）...</translation>
    </message>
    <message>
        <location filename="../../ui/deviceSetting/low_power_string_constant.h" />
        <source>LOW_POWER_WAKE_UP_FAILURE</source>
        <translation>唤醒失败，请重试</translation>
    </message>
    <message>
        <location filename="../../ui/deviceSetting/low_power_string_constant.h" />
        <source>LOW_POWER_DEVICE_OFFLINE</source>
        <translation>设备已离线</translation>
    </message>
</context>
</TS>
