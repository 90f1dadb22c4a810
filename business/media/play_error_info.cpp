/*
 * Turns a play error code into the text and retry choice a play window shows. GetPlayErrorInfo
 * copies the code's row out of a constant map, or makes up an unknown-error text when there is no
 * row, and then adds the engine's sub code for codes 2 and 23. The map is filled once and handed
 * out by const reference, so the result belongs to the caller and lookups share no changeable
 * state.
 */
#include "business/media/play_error_info.h"

#include <unordered_map>

#include "business/media/biz_media_error_codes.h"

namespace kbusiness::media {

namespace {

const std::unordered_map<int32_t, PlayErrorInfo>& table() {
    // The values of a row are retry, reserved and text, in the order the struct declares them, so
    // reordering its fields would break the rows. A repeated code would be dropped silently, since
    // the map keeps one row per key. Some texts hold line breaks and row 19 holds HTML, which
    // whatever shows them has to handle.
    static const std::unordered_map<int32_t, PlayErrorInfo> rows{
        {0, {true, false, "网络超时，断开连接"}},
        {1, {false, false, "密码错误\n请在设备列表重新输入密码"}},
        {2, {true, false, "连接失败"}},
        {5, {true, false, "当前观看人数过多，请切换清晰度试试"}},
        {6, {true, false, "服务不可用"}},
        {8, {true, false, "当前观看人数过多，请稍后重试"}},
        {9, {true, false, "带宽不足"}},
        {10, {false, false, "存储错误"}},
        {11, {false, false, "非分享时段内\n无法观看"}},
        {13, {false, false, "没有本地存储，无法回放"}},
        {14, {true, false, "设备不在线"}},
        {15, {false, false, "设备已解绑"}},
        {16, {true, false, "没有网络连接"}},
        {19, {true, false, "<a style='color:#52A3CC;' href = \"受限的可能原因有：\n1.您的电脑或摄像机所在网络的路由器开启了防火墙。\n2.您的电脑或摄像机所在网络的路由器NAT类型限制。\n3.运营商网络限制。\">设备和客户端的网络连接受限制</a><br>Quorvex云可为您免费中转10分钟监控画面"}},
        {20, {false, false, "设备被锁定"}},
        {21, {false, false, "该通道未添加设备"}},
        {22, {false, false, "NVR不支持此编码方式\n请切换清晰度或者修改编码方式后重试"}},
        {23, {true, false, "参数错误"}},
        {24, {true, false, "请求太频繁，请稍后重试"}},
        {25, {true, false, "服务器繁忙，请稍后重试"}},
        {26, {false, false, "请绑定后重试"}},
        {27, {true, false, "网络异常，请稍后重试"}},
        {28, {false, false, "该设备已被其他用户绑定"}},
        {29, {false, false, "登录过期，请重新登录后重试"}},
        {30, {false, false, "该设备不存在"}},
        {31, {false, false, "分享不存在"}},
        {32, {true, false, "设备连接异常，请稍后重试"}},
        {33, {true, false, "连接数过多，请稍后重试"}},
        {35, {false, false, "密码错误\n请在设备列表重新输入密码"}},
        {36, {true, false, "索引请求参数错误"}},
        {37, {true, false, "索引响应超时或错误"}},
        {38, {true, false, "密钥请求参数错误"}},
        {39, {true, false, "密钥响应超时或错误"}},
        {40, {true, false, "网络初始化错误"}},
        {41, {true, false, "未知录像媒体类型"}},
        {42, {false, false, "当天录像已播完"}},
        {43, {true, false, "不支持的解密方式"}},
        {44, {true, false, "录像文件重定向3XX"}},
        {45, {true, false, "服务器异常403，请重试"}},
        {46, {true, false, "录像文件不存在"}},
        {47, {true, false, "客户端异常4XX"}},
        {48, {true, false, "录像服务器服务不可用"}},
        {49, {true, false, "服务器异常5XX"}},
        {50, {true, false, "音视频数据解密错误"}},
        {51, {false, false, "分享已失效"}},
        {52, {false, false, "当前软件版本过低，请升级后使用"}},
        {54, {false, false, "没有本地存储，无法回放"}},
        {55, {true, false, "VIP窗口预览数达到上限"}},
        {56, {true, false, "VIP预览客户端数量达到上限"}},
        {57, {true, false, "达到播放时长限制"}},
        {59, {true, false, "播放异常，请点击重试"}},
        {60, {true, false, "观看人数达到上限"}},
        {61, {true, false, "正在播放时不允许搜索事件"}},
        {62, {true, false, "点击继续播放"}},
        {63, {true, false, "视频流获取失败，点击重试"}},
        {64, {false, false, "无录像"}},
        {65, {true, false, "服务器离线"}},
        {66, {false, false, "未发现存储设备"}},
        {67, {false, false, "设备未绑定到流媒体服务器"}},
        {68, {false, false, "权限不足"}},
        {69, {false, false, "回放暂不支持直连接入的IPC"}},
        {70, {false, false, "服务器未授权"}},
        {71, {false, false, "无预览权限"}},
        {72, {true, false, "音频设备忙，无法发起对讲"}},
        {73, {true, false, "设备不支持该操作"}},
        {74, {true, false, "设备接入服务器离线"}},
        {75, {false, false, "余额不足"}},
        {77, {false, false, "设备休眠中"}},
        {78, {false, false, "设备唤醒中"}},
        {79, {false, false, "配置不存在"}},
    };
    return rows;
}

}  // namespace

PlayErrorInfo GetPlayErrorInfo(int32_t code, int32_t subCode) {
    PlayErrorInfo info;
    auto it = table().find(code);
    if (it != table().end()) {
        // A copy, so the sub code added below does not get into the table.
        info = it->second;
    } else {
        // Gaps in the numbering end here: code 3 gives "未知错误3" with a retry.
        info.retry = true;
        info.text = "未知错误" + std::to_string(code);
    }
    if (code == 2 || code == 23) {
        info.retry = true;
        // Code 2 with sub code 5 gives "连接失败(5)"; kBizErrorMissing leaves the text as it is.
        if (subCode != kBizErrorMissing) info.text += "(" + std::to_string(subCode) + ")";
    }
    return info;
}

}  // namespace kbusiness::media
