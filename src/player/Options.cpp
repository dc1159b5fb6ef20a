// The start-up network check and its alerts.
#include "platform/ui/AlertView.h"
#include "player/PlayerViewController.h"

namespace lumitune {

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

}  // namespace lumitune
