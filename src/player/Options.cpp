// The options menu, the about alert, and the start-up network check with its alerts.
#include <QPointer>
#include <memory>

#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "player/PlayerViewController.h"

namespace lumitune {
namespace {

// The menu's buttons, top to bottom, as the sheet numbers them.
enum OptionItem : int { kQuitItem = 0, kWifiPromptItem = 1, kAboutItem = 2, kSleepTimerItem = 3, kAccountItem = 4 };

}  // namespace

void PlayerViewController::PromptNet() {
  m_NetworkStatus = env_.networkStatus ? env_.networkStatus(env_.config.probeHost) : 1;
  const auto listener = [this](int index) { AlertButtonClicked(index); };
  ui::AlertView* alert = nullptr;
  if (m_NetworkStatus == 0) {
    alert = new ui::AlertView(QStringLiteral("没有网络连接可用，无法播放"), QString(), listener, QStringLiteral("确定"));
  } else if (m_NetworkStatus != 1 && m_NotWifiPrompt) {
    alert = new ui::AlertView(QStringLiteral("提示"),
                              QStringLiteral("您现在使用的不是WIFI网络，可能会产生较多流量费用,要继续使用吗？"), listener,
                              QStringLiteral("是"), {QStringLiteral("否")});
  }
  // Shown without waiting for an answer: the start-up goes on.
  if (alert != nullptr) alert->Show(Host());
}

void PlayerViewController::AlertButtonClicked(int buttonIndex) {
  if (buttonIndex == 1 && env_.exitProcess) env_.exitProcess(0);
}

void PlayerViewController::OnOptionButtonPressed() {
  // Chosen at each opening, so the item always offers the opposite of the current setting.
  const QString wifiItem = m_NotWifiPrompt ? QStringLiteral("关闭非WIFI网络提示") : QStringLiteral("开启非WIFI网络提示");
  // The account entry, just above "取消": log in, or log out while logged in.
  const QString accountItem = core_->LoggedIn() ? QStringLiteral("退出登录") : QStringLiteral("登录");

  // The handler needs the sheet it answers for, which exists only once the listener is made.
  auto shown = std::make_shared<QPointer<ui::ActionSheet>>();
  QPointer<PlayerViewController> self(this);
  ui::ActionSheet::Listener listener;
  listener.dismissed = [self, shown](int index) {
    if (self && *shown) self->actionSheetDidDismiss(shown->data(), index);
  };
  auto* sheet = new ui::ActionSheet(QString(), std::move(listener), QStringLiteral("取消"), QStringLiteral("退出"),
                                    {wifiItem, QStringLiteral("关于Lumitune"), QStringLiteral("定时关闭"), accountItem});
  *shown = sheet;
  sheet->ShowInView(m_View);
}

void PlayerViewController::actionSheetDidDismiss(ui::ActionSheet* sheet, int buttonIndex) {
  if (sheet == nullptr || buttonIndex == sheet->CancelButtonIndex()) return;
  switch (buttonIndex) {
    case kWifiPromptItem:
      m_NotWifiPrompt = !m_NotWifiPrompt;
      break;
    case kAboutItem: {
      auto* about = new ui::AlertView(
          QStringLiteral("Lumitune"),
          QStringLiteral("版本  1.1\r\nLumitune是一款手机音乐在线播放软件，所有歌曲来源于互联网自动搜索，"
                         "如遇歌曲不能播放请直接点击下一首跳过即可。\r\n"),
          {}, QStringLiteral("确定"));
      about->Show(Host());
      break;
    }
    case kSleepTimerItem:
      ShowSleepTimerSheet();
      break;
    case kAccountItem:
      if (core_->LoggedIn())
        core_->LogOut();
      else
        ShowLoginScreen();
      break;
    case kQuitItem:
      // At once, as the Wi-Fi warning's "否" does: no end-of-use report.
      if (env_.exitProcess) env_.exitProcess(0);
      break;
    default:
      break;
  }
}

// The sleep timer's durations, its song end and, while it runs, its cancel; chosen as the sheet showed them.
void PlayerViewController::ShowSleepTimerSheet() {
  auto shown = std::make_shared<QPointer<ui::ActionSheet>>();
  QPointer<PlayerViewController> self(this);
  ui::ActionSheet::Listener listener;
  listener.dismissed = [self, shown](int index) {
    if (!self || !*shown || index == (*shown)->CancelButtonIndex()) return;
    self->core_->ChooseSleepTimerEntry(index);
  };
  auto* sheet = new ui::ActionSheet(QStringLiteral("定时关闭"), std::move(listener), QStringLiteral("取消"), QString(),
                                    core_->SleepTimerEntries());
  *shown = sheet;
  sheet->ShowInView(m_View);
}

// No field of the screen is wired to this yet; one that is gives up the keyboard on Return.
bool PlayerViewController::textFieldShouldReturn(QWidget* textField) {
  if (textField != nullptr) textField->clearFocus();
  return true;
}

}  // namespace lumitune
