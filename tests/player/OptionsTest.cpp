// The options menu and its about alert, and the start-up network check with a real reachability
// probe: loopback, a name that never resolves, and loopback described as a modem by a fake sysfs.
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "PlayerTestSupport.h"
#include "base/FileUtil.h"
#include "engine/Sonarel.h"
#include "platform/Reachability.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/ImageButton.h"
#include "support/TempDir.h"
#include "ui_PlayerViewController.h"

namespace lumitune::test {
namespace {

constexpr char kNoNetwork[] = "没有网络连接可用，无法播放";
constexpr char kNotWifiTitle[] = "提示";
constexpr char kNotWifiMessage[] = "您现在使用的不是WIFI网络，可能会产生较多流量费用,要继续使用吗？";

// Both helpers give UTF-8 bytes, so the results compare directly with the Chinese literals in this
// source.
std::string S(const QString& text) { return text.toStdString(); }

std::vector<std::string> Titles(const ui::ActionSheet& sheet) {
  std::vector<std::string> out;
  for (int i = 0; i < sheet.NumberOfButtons(); ++i) out.push_back(S(sheet.ButtonTitle(i)));
  return out;
}

std::vector<std::string> Titles(const ui::AlertView& alert) {
  std::vector<std::string> out;
  for (int i = 0; i < alert.NumberOfButtons(); ++i) out.push_back(S(alert.ButtonTitle(i)));
  return out;
}

// The tests drive the real widgets: they open a sheet or alert, click a button by index, then wait
// for the widget to be destroyed before checking state. Quitting shows up as a status in exits_,
// so a test carries on after it.
class Options : public PlayerTest {
 protected:
  // The alerts on the window that are not on their way out.
  std::vector<ui::AlertView*> OpenAlerts() const {
    std::vector<ui::AlertView*> out;
    // A dismissed alert stays a child of the window until it is deleted, so searching the children
    // alone would still count it. IsClosing() tells the two apart.
    for (ui::AlertView* a : window_->findChildren<ui::AlertView*>())
      if (!a->IsClosing()) out.push_back(a);
    return out;
  }
  // Returns null when the click brings up no sheet. The callers put the result in a QPointer,
  // because the sheet is deleted after its dismissal and a raw pointer would dangle.
  ui::ActionSheet* OpenMenu() {
    QTest::mouseClick(player_->ui->OptionButton, Qt::LeftButton);
    const auto sheets = window_->findChildren<ui::ActionSheet*>();
    for (ui::ActionSheet* s : sheets)
      if (!s->IsClosing()) return s;
    return nullptr;
  }
  // Waits for the widget's destruction, not just for it to be hidden: a QPointer turns null when
  // its object is deleted. It is taken by reference so that the lambda sees the caller's pointer
  // change.
  static bool Gone(const QPointer<QWidget>& widget) {
    return RunUntil([&] { return widget.isNull(); }, 3);
  }

  // A player whose start-up asks the real reachability probe about `probeHost`, with `netRoot` in
  // place of /sys/class/net.
  PlayerViewController* StartWithProbe(const std::string& probeHost, const std::string& netRoot) {
    // The earlier player and its window go first, so a test that loops over cases starts from a
    // new window and OpenAlerts() can't pick up an alert of the previous case.
    player_.reset();
    window_.reset();
    PlayerEnvironment env = Environment();
    env.config.probeHost = probeHost;
    // netRoot is captured by value because the callback moves into the player with the environment
    // and is called after this function's argument may be gone.
    env.networkStatus = [netRoot](const std::string& host) {
      return static_cast<int>(
          Reachability(QString::fromStdString(host), QString::fromStdString(netRoot)).CurrentStatus());
    };
    return StartPlayer(std::move(env));
  }
  std::string Loopback() const { return "127.0.0.1:" + std::to_string(service_->Port()); }
  // A sysfs in which the loopback link is a modem.
  std::string ModemSysfs() {
    const auto root = TempDir("modem-sysfs");
    std::filesystem::create_directories(root / "lo");
    // EXPECT and not ASSERT, since a fatal gtest assertion can only stand in a function that
    // returns void.
    EXPECT_TRUE(WriteFileAtomically((root / "lo" / "uevent").string(), "DEVTYPE=wwan\nINTERFACE=lo\n"));
    EXPECT_TRUE(WriteFileAtomically((root / "lo" / "type").string(), "772\n"));
    return root.string();
  }
};

TEST_F(Options, MenuItemsAndTheWifiItemOverTwoOpenings) {
  PlayerViewController* p = StartPlayer();
  // The warning is on at start, which is why the second entry below offers to switch it off (关闭).
  // After the tap it offers to switch it on (开启).
  ASSERT_TRUE(p->m_NotWifiPrompt);
  QPointer<QWidget> sheet = OpenMenu();
  ASSERT_TRUE(sheet);
  auto* first = static_cast<ui::ActionSheet*>(sheet.data());
  EXPECT_EQ(S(first->Title()), "");
  EXPECT_EQ(Titles(*first), (std::vector<std::string>{"退出", "关闭非WIFI网络提示", "关于Lumitune", "定时关闭", "登录", "取消"}));
  EXPECT_EQ(first->DestructiveButtonIndex(), 0);
  EXPECT_EQ(first->FirstOtherButtonIndex(), 1);
  EXPECT_EQ(first->CancelButtonIndex(), 5);
  // Button 1 flips m_NotWifiPrompt. The flag is read only after the sheet is gone, as the choice
  // is acted on at its dismissal.
  QTest::mouseClick(first->Button(1), Qt::LeftButton);
  ASSERT_TRUE(Gone(sheet));
  EXPECT_FALSE(p->m_NotWifiPrompt);

  // Logged in, the account entry offers logging out.
  PlayerCoreTestPeer::SetLoggedIn(p->Core(), true);
  sheet = OpenMenu();
  ASSERT_TRUE(sheet);
  auto* second = static_cast<ui::ActionSheet*>(sheet.data());
  EXPECT_EQ(Titles(*second), (std::vector<std::string>{"退出", "开启非WIFI网络提示", "关于Lumitune", "定时关闭", "退出登录", "取消"}));
  QTest::mouseClick(second->Button(1), Qt::LeftButton);
  ASSERT_TRUE(Gone(sheet));
  EXPECT_TRUE(p->m_NotWifiPrompt);
  EXPECT_TRUE(OpenAlerts().empty());
  EXPECT_TRUE(exits_.empty());
}

TEST_F(Options, CancellingTheMenuChangesNothing) {
  PlayerViewController* p = StartPlayer();
  struct Way {
    const char* name;
    std::function<void(ui::ActionSheet*)> cancel;
  };
  // Two ways go through a button index, by a click or by a direct call, and two through input on
  // the sheet itself. They must all end the same.
  const Way ways[] = {
      {"the cancel button", [](ui::ActionSheet* s) { QTest::mouseClick(s->Button(s->CancelButtonIndex()), Qt::LeftButton); }},
      {"Escape", [](ui::ActionSheet* s) { QTest::keyClick(s, Qt::Key_Escape); }},
      {"a tap above the sheet", [](ui::ActionSheet* s) { QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(160, 40)); }},
      {"the platform cancelling it", [](ui::ActionSheet* s) { s->DismissWithClickedButtonIndex(s->CancelButtonIndex()); }},
  };
  // One player serves the four rounds, so a change left behind by one way of cancelling would also
  // show in the rounds after it.
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    QPointer<QWidget> sheet = OpenMenu();
    ASSERT_TRUE(sheet);
    way.cancel(static_cast<ui::ActionSheet*>(sheet.data()));
    ASSERT_TRUE(Gone(sheet));
    EXPECT_TRUE(p->m_NotWifiPrompt);
    EXPECT_TRUE(OpenAlerts().empty());
    EXPECT_TRUE(exits_.empty());
    EXPECT_EQ(p->Core().CurChannelIndex(), 1);
    EXPECT_EQ(p->ui->m_ChannelView->x(), 15);
    EXPECT_FALSE(p->ui->m_PhotoView->isHidden());
  }
}

TEST_F(Options, AboutAlertTextByteForByte) {
  PlayerViewController* p = StartPlayer();
  QPointer<QWidget> sheet = OpenMenu();
  ASSERT_TRUE(sheet);
  QTest::mouseClick(static_cast<ui::ActionSheet*>(sheet.data())->Button(2), Qt::LeftButton);
  ASSERT_TRUE(Gone(sheet));
  const auto alerts = OpenAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  ui::AlertView* about = alerts.front();
  EXPECT_EQ(about->Title().toUtf8().toStdString(), "Lumitune");
  // The text is compared as UTF-8 bytes, so the two spaces and both CRLF line ends count. Changing
  // any of them in the alert fails the test.
  const std::string message =
      "\xE7\x89\x88\xE6\x9C\xAC  1.1\r\n"  // 版本, two spaces
      "Lumitune是一款手机音乐在线播放软件，所有歌曲来源于互联网自动搜索，如遇歌曲不能播放请直接点击下一首跳过即可。\r\n";
  EXPECT_EQ(about->Message().toUtf8().toStdString(), message);
  EXPECT_EQ(Titles(*about), (std::vector<std::string>{"确定"}));
  // The box shows both lines, without the line ends.
  auto* shown = about->Box()->findChild<QLabel*>(QStringLiteral("AlertMessage"));
  ASSERT_NE(shown, nullptr);
  // Swaps the first CRLF for a line feed and drops the last one. For "ab\r\ncd\r\n" the size is 8
  // and the first CRLF is at 2, so the second part is substr(4, 2), "cd".
  EXPECT_EQ(S(shown->text()), message.substr(0, message.find("\r\n")) + "\n" +
                                  message.substr(message.find("\r\n") + 2, message.size() - message.find("\r\n") - 4));
  QPointer<QWidget> alive(about);
  QTest::mouseClick(about->Button(0), Qt::LeftButton);
  ASSERT_TRUE(Gone(alive));
  EXPECT_TRUE(exits_.empty());
  EXPECT_TRUE(p->m_NotWifiPrompt);
}

TEST_F(Options, QuitEndsWithStatusZeroAndNoEndOfUseReport) {
  StartPlayer();
  // Start-up sends a usage log of its own, so the test compares with the count taken here and not
  // with zero.
  const std::size_t usageLogs = Count("/radio.ashx", "log");
  QPointer<QWidget> sheet = OpenMenu();
  ASSERT_TRUE(sheet);
  QTest::mouseClick(static_cast<ui::ActionSheet*>(sheet.data())->Button(0), Qt::LeftButton);
  // On the sheet's dismissal, once it has slid away.
  ASSERT_TRUE(Gone(sheet));
  EXPECT_EQ(exits_, (std::vector<int>{0}));
  // Gives a report sent on quitting time to reach the service; without the wait the count could
  // match merely because it was read too soon.
  RunFor(0.2);
  EXPECT_EQ(Count("/radio.ashx", "log"), usageLogs);
}

// "定时关闭" opens the sleep timer's sheet: a duration starts it and the time line shows it; the sheet
// then offers "取消定时", which ends it; its own "取消" changes nothing.
TEST_F(Options, TheSleepTimerSheetStartsAndCancelsTheTimer) {
  PlayerViewController* p = StartPlayer();
  // Reports failure as null, because ASSERT can't be used in a lambda that returns a value. The
  // menu must be gone before the search, since it is an ActionSheet too and the timer's sheet
  // follows its dismissal.
  auto openTimerSheet = [&]() -> ui::ActionSheet* {
    QPointer<QWidget> menu = OpenMenu();
    if (!menu) return nullptr;
    auto* options = static_cast<ui::ActionSheet*>(menu.data());
    if (options->ButtonTitle(3) != QStringLiteral("定时关闭")) return nullptr;
    QTest::mouseClick(options->Button(3), Qt::LeftButton);
    if (!Gone(menu)) return nullptr;
    for (ui::ActionSheet* s : window_->findChildren<ui::ActionSheet*>())
      if (!s->IsClosing()) return s;
    return nullptr;
  };
  // The QPointer is made before the click, while the sheet is surely alive.
  auto choose = [&](ui::ActionSheet* sheet, int index) {
    QPointer<QWidget> gone(sheet);
    QTest::mouseClick(sheet->Button(index), Qt::LeftButton);
    return Gone(gone);
  };
  const std::vector<std::string> entries{"15分钟", "30分钟", "45分钟", "60分钟", "播完这首"};

  ui::ActionSheet* sheet = openTimerSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(S(sheet->Title()), "定时关闭");
  std::vector<std::string> expected = entries;
  expected.push_back("取消");
  EXPECT_EQ(Titles(*sheet), expected);
  // The clock stands, so the time line reads whole minutes.
  FreezeClock();
  // Index 1 is "30分钟". With the clock frozen the label must read exactly 30:00; a running clock
  // could already show 29:59.
  ASSERT_TRUE(choose(sheet, 1));
  EXPECT_EQ(p->Core().Timer().CurrentMode(), SleepTimer::Mode::Minutes);
  EXPECT_TRUE(p->ui->PlayTimeLabel->text().endsWith(QStringLiteral("  定时 30:00"))) << S(p->ui->PlayTimeLabel->text());
  ThawClock();

  sheet = openTimerSheet();
  ASSERT_NE(sheet, nullptr);
  // A running timer adds one entry: 0 to 4 are the choices, 5 is "取消定时" and 6 is "取消". In the
  // first sheet index 5 was plain "取消".
  expected = entries;
  expected.push_back("取消定时");
  expected.push_back("取消");
  EXPECT_EQ(Titles(*sheet), expected);
  // Leaves by the sheet's own cancel button, index 6 here, which must not be mixed up with ending
  // the timer at index 5.
  ASSERT_TRUE(choose(sheet, sheet->CancelButtonIndex()));
  EXPECT_TRUE(p->Core().Timer().IsRunning());

  sheet = openTimerSheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(choose(sheet, 5));
  EXPECT_FALSE(p->Core().Timer().IsRunning());
  EXPECT_FALSE(p->ui->PlayTimeLabel->text().contains(QStringLiteral("定时"))) << S(p->ui->PlayTimeLabel->text());
  EXPECT_TRUE(exits_.empty());
}

TEST_F(Options, NetworkCheckForEachStatusWithThePromptOnAndOff) {
  const std::string modem = ModemSysfs();
  struct Case {
    const char* name;
    std::string probe, netRoot;
    int status;
    const char* promptOn;  // the alert's title at start-up, or null for none
    const char* promptOff;
  };
  // Switching the warning off silences only the mobile network's alert (status 2). With no network
  // (status 0) the alert comes either way, and on Wi-Fi (status 1) it never does.
  const Case cases[] = {
      {"loopback counts as Wi-Fi", Loopback(), "/sys/class/net", 1, nullptr, nullptr},
      {"a name that never resolves is no network", "no-such-host.invalid", "/sys/class/net", 0, kNoNetwork,
       kNoNetwork},
      {"a modem link is the mobile network", Loopback(), modem, 2, kNotWifiTitle, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerViewController* p = StartWithProbe(c.probe, c.netRoot);
    EXPECT_EQ(p->m_NetworkStatus, c.status);
    // The start-up went on while the alert is up.
    EXPECT_TRUE(RunUntil([&] { return p->Core().Engine() && p->Core().Engine()->isPlaying(); }));
    // A failed ASSERT in here returns from the lambda only, so the rest of the case still runs.
    auto expectAlert = [&](const char* title) {
      const auto alerts = OpenAlerts();
      if (title == nullptr) {
        EXPECT_TRUE(alerts.empty());
        return;
      }
      ASSERT_EQ(alerts.size(), 1u);
      const ui::AlertView& a = *alerts.front();
      EXPECT_EQ(S(a.Title()), title);
      // The no-network alert carries its whole sentence in the title and leaves the message empty;
      // the mobile one has a short title and puts the question in the message.
      if (c.status == 0) {
        EXPECT_EQ(S(a.Message()), "");
        EXPECT_EQ(Titles(a), (std::vector<std::string>{"确定"}));
      } else {
        EXPECT_EQ(S(a.Message()), kNotWifiMessage);
        EXPECT_EQ(Titles(a), (std::vector<std::string>{"是", "否"}));
      }
      EXPECT_EQ(a.CancelButtonIndex(), 0);
      // Dismisses the alert so that the next call counts only what PromptNet() raises. Button 0 is
      // "确定" or "是", neither of which ends the player, as the check of exits_ at the end of the
      // case confirms.
      alerts.front()->DismissWithClickedButtonIndex(0, false);
    };
    {
      SCOPED_TRACE("at start-up, the warning on");
      expectAlert(c.promptOn);
    }
    // Again with the warning switched off, as the menu does.
    p->m_NotWifiPrompt = false;
    p->PromptNet();
    EXPECT_EQ(p->m_NetworkStatus, c.status);
    {
      SCOPED_TRACE("the warning off");
      expectAlert(c.promptOff);
    }
    EXPECT_TRUE(exits_.empty());
  }
}

TEST_F(Options, AnswersToTheNetworkAlerts) {
  const std::string modem = ModemSysfs();
  struct Case {
    const char* name;
    std::string probe, netRoot;
    int button;
    // The statuses the player should have asked to exit with; empty means it keeps running.
    std::vector<int> exits;
  };
  const Case cases[] = {
      {"是 keeps the player running", Loopback(), modem, 0, {}},
      {"否 ends it with status 0", Loopback(), modem, 1, {0}},
      {"确定 on no network keeps it running", "no-such-host.invalid", "/sys/class/net", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's list outlives a case, so the 0 recorded by "否" would otherwise fail the case
    // after it.
    exits_.clear();
    PlayerViewController* p = StartWithProbe(c.probe, c.netRoot);
    const auto alerts = OpenAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    QPointer<QWidget> alert(alerts.front());
    QTest::mouseClick(alerts.front()->Button(c.button), Qt::LeftButton);
    // Checked before waiting for the alert to go, so the answer has to take effect on the click
    // itself.
    EXPECT_EQ(exits_, c.exits);
    ASSERT_TRUE(Gone(alert));
    // Holds after "否" as well, because the exit is only recorded here and the player object lives
    // on.
    EXPECT_TRUE(RunUntil([&] { return p->Core().Engine() && p->Core().Engine()->isPlaying(); }));
  }
}

}  // namespace
}  // namespace lumitune::test
