#include "platform/ui/PlayerTexts.h"

#include <QCoreApplication>

namespace lumitune::ui {

namespace {

// Every text the player shows, listed once so that the translation tools find them all.
[[maybe_unused]] const char* const kTexts[] = {
    QT_TRANSLATE_NOOP("Player", "没有歌曲"),
    QT_TRANSLATE_NOOP("Player", "非MP3数据源"),
    QT_TRANSLATE_NOOP("Player", "歌曲来自"),
    QT_TRANSLATE_NOOP("Player", "提示"),
    QT_TRANSLATE_NOOP("Player", "确定"),
    QT_TRANSLATE_NOOP("Player", "取消"),
    QT_TRANSLATE_NOOP("Player", "是"),
    QT_TRANSLATE_NOOP("Player", "否"),
    QT_TRANSLATE_NOOP("Player", "退出"),
    QT_TRANSLATE_NOOP("Player", "登录"),
    QT_TRANSLATE_NOOP("Player", "退出登录"),
    QT_TRANSLATE_NOOP("Player", "关于Lumitune"),
    QT_TRANSLATE_NOOP("Player", "关闭非WIFI网络提示"),
    QT_TRANSLATE_NOOP("Player", "开启非WIFI网络提示"),
    QT_TRANSLATE_NOOP("Player", "没有网络连接可用，无法播放"),
    QT_TRANSLATE_NOOP("Player", "您现在使用的不是WIFI网络，可能会产生较多流量费用,要继续使用吗？"),
    QT_TRANSLATE_NOOP("Player", "添加收藏成功"),
    QT_TRANSLATE_NOOP("Player", "删除收藏成功"),
    QT_TRANSLATE_NOOP("Player", "收藏未能保存"),
    QT_TRANSLATE_NOOP("Player", "歌曲已加入收藏，但无法写入文件"),
    QT_TRANSLATE_NOOP("Player", "歌曲已移出收藏，但无法写入文件"),
    QT_TRANSLATE_NOOP("Player", "公共电台不能删除收藏"),
    QT_TRANSLATE_NOOP("Player", "已经是私人电台不用收藏"),
    QT_TRANSLATE_NOOP("Player", "最多只能收藏100首歌曲"),
    QT_TRANSLATE_NOOP("Player", "登录失败"),
    QT_TRANSLATE_NOOP("Player", "注册失败"),
    // Our own line in place of the song while the service cannot be reached.
    QT_TRANSLATE_NOOP("Player", "无法连接到服务，正在重试…"),
    QT_TRANSLATE_NOOP("Player", "无法连接到电台，正在重试…"),
    QT_TRANSLATE_NOOP("Player", "如遇歌曲不能播放请直接点击下一首跳过即可。\r\n"),
    QT_TRANSLATE_NOOP("Player", "版本  1.1\r\nLumitune是一款手机音乐在线播放软件，所有歌曲来源于互联网自动搜索，"),
    // The sleep timer: the menu's entry, its sheet and its part of the time line.
    QT_TRANSLATE_NOOP("Player", "定时关闭"),
    QT_TRANSLATE_NOOP("Player", "15分钟"),
    QT_TRANSLATE_NOOP("Player", "30分钟"),
    QT_TRANSLATE_NOOP("Player", "45分钟"),
    QT_TRANSLATE_NOOP("Player", "60分钟"),
    QT_TRANSLATE_NOOP("Player", "播完这首"),
    QT_TRANSLATE_NOOP("Player", "取消定时"),
    QT_TRANSLATE_NOOP("Player", "定时"),
    // The controls' accessible names.
    QT_TRANSLATE_NOOP("Player", "音量"),
    QT_TRANSLATE_NOOP("Player", "暂停"),
    QT_TRANSLATE_NOOP("Player", "播放"),
    QT_TRANSLATE_NOOP("Player", "下一首"),
    QT_TRANSLATE_NOOP("Player", "收藏"),
    QT_TRANSLATE_NOOP("Player", "取消收藏"),
    QT_TRANSLATE_NOOP("Player", "选择频道"),
    QT_TRANSLATE_NOOP("Player", "选项"),
    QT_TRANSLATE_NOOP("Player", "歌手照片"),
    QT_TRANSLATE_NOOP("Player", "频道"),
};

}  // namespace

QString PlayerText(const char* sourceText) { return QCoreApplication::translate(kPlayerTextContext, sourceText); }

}  // namespace lumitune::ui
