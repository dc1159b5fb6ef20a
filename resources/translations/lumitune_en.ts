<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>LoginViewController</name>
    <message>
        <source>登录Lumitune帐号</source>
        <translation>Log in to your Lumitune account</translation>
    </message>
    <message>
        <source>用户名</source>
        <translation>User name</translation>
    </message>
    <message>
        <source>请输入用户名</source>
        <translation>Enter your user name</translation>
    </message>
    <message>
        <source>密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>请输入密码</source>
        <translation>Enter your password</translation>
    </message>
    <message>
        <source>登录</source>
        <translation>Log in</translation>
    </message>
    <message>
        <source>还没有帐号？</source>
        <translation>No account yet?</translation>
    </message>
    <message>
        <source>注册新帐号</source>
        <translation>Create an account</translation>
    </message>
    <message>
        <source>电子邮件（可不填）</source>
        <translation>E-mail (optional)</translation>
    </message>
    <message>
        <source>请输入电子邮件地址</source>
        <translation>Enter your e-mail address</translation>
    </message>
    <message>
        <source>创建帐号</source>
        <translation>Create account</translation>
    </message>
</context>
<context>
    <name>Player</name>
    <message>
        <source>没有歌曲</source>
        <translation>No songs</translation>
    </message>
    <message>
        <source>非MP3数据源</source>
        <translation>Not an MP3 stream</translation>
    </message>
    <message>
        <source>歌曲来自</source>
        <translation>Song from </translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>是</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>否</source>
        <translation>No</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>登录</source>
        <translation>Log in</translation>
    </message>
    <message>
        <source>退出登录</source>
        <translation>Log out</translation>
    </message>
    <message>
        <source>关于Lumitune</source>
        <translation>About Lumitune</translation>
    </message>
    <message>
        <source>关闭非WIFI网络提示</source>
        <translation>Stop warning off Wi-Fi</translation>
    </message>
    <message>
        <source>开启非WIFI网络提示</source>
        <translation>Warn when not on Wi-Fi</translation>
    </message>
    <message>
        <source>没有网络连接可用，无法播放</source>
        <translation>No network connection: nothing can play</translation>
    </message>
    <message>
        <source>您现在使用的不是WIFI网络，可能会产生较多流量费用,要继续使用吗？</source>
        <translation>You are not on Wi-Fi, and streaming may use a lot of mobile data. Go on?</translation>
    </message>
    <message>
        <source>添加收藏成功</source>
        <translation>Added to the music box</translation>
    </message>
    <message>
        <source>删除收藏成功</source>
        <translation>Removed from the music box</translation>
    </message>
    <message>
        <source>收藏未能保存</source>
        <translation>The music box was not saved</translation>
    </message>
    <message>
        <source>歌曲已加入收藏，但无法写入文件</source>
        <translation>The song is in the music box, but the file could not be written</translation>
    </message>
    <message>
        <source>歌曲已移出收藏，但无法写入文件</source>
        <translation>The song left the music box, but the file could not be written</translation>
    </message>
    <message>
        <source>公共电台不能删除收藏</source>
        <translation>Songs of a public channel cannot be removed from the music box</translation>
    </message>
    <message>
        <source>已经是私人电台不用收藏</source>
        <translation>This song is in your music box already</translation>
    </message>
    <message>
        <source>最多只能收藏100首歌曲</source>
        <translation>The music box holds at most 100 songs</translation>
    </message>
    <message>
        <source>登录失败</source>
        <translation>Login failed</translation>
    </message>
    <message>
        <source>注册失败</source>
        <translation>Registration failed</translation>
    </message>
    <message>
        <source>如遇歌曲不能播放请直接点击下一首跳过即可。<byte value="xd"/>
</source>
        <translation>If a song does not play, just skip to the next one.<byte value="xd"/>
</translation>
    </message>
    <message>
        <source>版本  1.1<byte value="xd"/>
Lumitune是一款手机音乐在线播放软件，所有歌曲来源于互联网自动搜索，</source>
        <translation>Version  1.1<byte value="xd"/>
Lumitune plays music online on your phone; every song is found on the internet automatically, </translation>
    </message>
    <message>
        <source>无法连接到电台，正在重试…</source>
        <translation>Cannot reach the station, trying again…</translation>
    </message>
    <message>
        <source>定时关闭</source>
        <translation>Sleep timer</translation>
    </message>
    <message>
        <source>15分钟</source>
        <translation>15 minutes</translation>
    </message>
    <message>
        <source>30分钟</source>
        <translation>30 minutes</translation>
    </message>
    <message>
        <source>45分钟</source>
        <translation>45 minutes</translation>
    </message>
    <message>
        <source>60分钟</source>
        <translation>60 minutes</translation>
    </message>
    <message>
        <source>播完这首</source>
        <translation>After this song</translation>
    </message>
    <message>
        <source>取消定时</source>
        <translation>Cancel the timer</translation>
    </message>
    <message>
        <source>定时</source>
        <translation>Sleep</translation>
    </message>
    <message>
        <source>音量</source>
        <translation>Volume</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>播放</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>下一首</source>
        <translation>Next song</translation>
    </message>
    <message>
        <source>收藏</source>
        <translation>Add to the music box</translation>
    </message>
    <message>
        <source>取消收藏</source>
        <translation>Remove from the music box</translation>
    </message>
    <message>
        <source>选择频道</source>
        <translation>Choose a channel</translation>
    </message>
    <message>
        <source>选项</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>歌手照片</source>
        <translation>Singer&apos;s photo</translation>
    </message>
    <message>
        <source>频道</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>无法连接到服务，正在重试…</source>
        <translation>Cannot reach the service, trying again…</translation>
    </message>
</context>
<context>
    <name>lumitune::ChannellistsViewController</name>
    <message>
        <source>选择频道</source>
        <translation>Choose a channel</translation>
    </message>
    <message>
        <source>返回</source>
        <translation>Back</translation>
    </message>
</context>
<context>
    <name>lumitune::LoginViewController</name>
    <message>
        <source>帐号登录</source>
        <translation>Account login</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>恭喜您已注册成功</source>
        <translation>Congratulations, you are registered</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
</TS>
