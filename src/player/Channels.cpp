// Channels: the three labels around the current channel, a channel's song list, the favourites
// channel, and the chooser.
#include "engine/Sonarel.h"
#include "platform/ui/ImageButton.h"
#include "platform/ui/ModalPresentation.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "player/PlayerViewController.h"
#include "screens/ChannellistsViewController.h"
#include "service/ServiceRequests.h"
#include "ui_PlayerViewController.h"

namespace lumitune {
namespace {

constexpr char kFavouritesChannelName[] = "音乐盒";

}  // namespace

void PlayerViewController::ChangeChannel(std::int32_t index) {
  const auto& names = m_ChannelList->NameArr();
  const std::int32_t n = static_cast<std::int32_t>(names.size());
  if (n < 1) return;
  m_CurChannelIndex = index;
  if (index < 0)
    m_CurChannelIndex = index + n;
  else if (index >= n)
    m_CurChannelIndex = index - n;
  const std::int32_t c = m_CurChannelIndex;
  // Callers pass -n .. 2n-1, so one correction is all the index gets; guard the lookups all the same.
  auto name = [&](std::int32_t i) {
    return i >= 0 && i < n ? QString::fromStdString(names[static_cast<std::size_t>(i)]) : QString();
  };
  SetFittedText(ui->ChannelLabel1, name(c - 1 < 0 ? c - 1 + n : c - 1));
  SetFittedText(ui->ChannelLabel2, name(c));
  SetFittedText(ui->ChannelLabel3, name(c + 1 >= n ? c + 1 - n : c + 1));
}

void PlayerViewController::GetSongList() {
  const auto& names = m_ChannelList->NameArr();
  const auto& ids = m_ChannelList->IDArr();
  if (m_CurChannelIndex < 0 || m_CurChannelIndex >= static_cast<std::int32_t>(names.size())) return;
  if (m_Player) m_Player->stop();
  const std::string& name = names[static_cast<std::size_t>(m_CurChannelIndex)];
  const std::string& id = ids[static_cast<std::size_t>(m_CurChannelIndex)];
  if (name == kFavouritesChannelName) {
    m_PlayFav = true;
    m_CurSongIndex = 0;
    SetFavButtonImages("app_del.png", "app_del2.png");
    PlayMyFavList();
    return;
  }
  m_PlayFav = false;
  SetFavButtonImages("app_link.png", "app_link2.png");
  const std::string reply = SyncHttpGet(SongListUrl(env_.config, id));
  m_SongList->ParseData(reply, false);
  m_CurSongIndex = 0;
  PlayCurSong();
}

void PlayerViewController::PlayMyFavList() {
  m_PlayFav = true;
  m_CurSongIndex = 0;
  PlayCurSong();
}

void PlayerViewController::SetFavButtonImages(const char* normal, const char* highlighted) {
  SetButtonImages(ui->FavButton, QString::fromUtf8(normal), QString::fromUtf8(highlighted));
}

void PlayerViewController::SetButtonImages(ui::ImageButton* button, const QString& normal, const QString& highlighted) {
  button->SetImage(normal, ui::ImageButton::Normal);
  button->SetImage(highlighted, ui::ImageButton::Highlighted);
}

void PlayerViewController::OnSelectChannel() {
  auto* chooser = new ChannellistsViewController();
  chooser->setDelegate(this);
  QStringList names;
  for (const std::string& name : m_ChannelList->NameArr()) names << QString::fromStdString(name);
  chooser->SetListData(names, m_CurChannelIndex);
  auto* navigation = new ui::NavigationController(chooser);
  navigation->Bar()->SetTitle(ChannellistsViewController::NavigationTitle());
  navigation->Bar()->SetRightButton(ChannellistsViewController::BackButtonText(), [chooser] { chooser->BackButtonPressed(); });
  // The presentation owns the chooser from here until it is dismissed.
  ui::ModalPresentation::Present(m_View, navigation, true);
  m_Chooser = chooser;
  m_ChooserScreen = navigation;
}

void PlayerViewController::ChannellistViewControllerDidSelectChannellist(std::int32_t index) {
  ChangeChannel(index);
  DismissChooser();
  m_ChangeChannelTimer = 1;
}

void PlayerViewController::ChannellistViewControllerDidCancel() { DismissChooser(); }

void PlayerViewController::DismissChooser() {
  if (m_ChooserScreen) ui::ModalPresentation::Dismiss(m_ChooserScreen, true);
  m_Chooser = nullptr;
  m_ChooserScreen = nullptr;
}

}  // namespace lumitune
