// Channels: the band's three names around the current channel, a channel's song list and the
// favourites channel.
#include "engine/Sonarel.h"
#include "player/core/PlayerCore.h"
#include "service/ServiceRequests.h"

namespace lumitune {
namespace {

constexpr char kFavouritesChannelName[] = "音乐盒";

}  // namespace

void PlayerCore::ReceiveChannelList(const std::string& document) { m_ChannelList->ParseData(document); }

void PlayerCore::ChangeChannel(std::int32_t index) {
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
  m_State.channelLeft = name(c - 1 < 0 ? c - 1 + n : c - 1);
  m_State.channelName = name(c);
  m_State.channelRight = name(c + 1 >= n ? c + 1 - n : c + 1);
  emit channelsChanged();
}

void PlayerCore::GetSongList() {
  const auto& names = m_ChannelList->NameArr();
  const auto& ids = m_ChannelList->IDArr();
  if (m_CurChannelIndex < 0 || m_CurChannelIndex >= static_cast<std::int32_t>(names.size())) return;
  // The user's channel replaces whatever list was on its way, the start-up's included.
  m_StartupSongsWanted = false;
  m_ListCall.Cancel();
  StopEngine();
  const std::string& name = names[static_cast<std::size_t>(m_CurChannelIndex)];
  const std::string& id = ids[static_cast<std::size_t>(m_CurChannelIndex)];
  if (name == kFavouritesChannelName) {
    SetBusy(false);
    m_PlayFav = true;
    m_CurSongIndex = 0;
    SetFavouriteAction(FavouriteAction::Remove);
    PlayMyFavList();
    return;
  }
  m_PlayFav = false;
  SetFavouriteAction(FavouriteAction::Add);
  SetBusy(true);
  (void)m_ListCall.Start(SongListUrl(env_.config, id),
                         [this](bool ok, const std::string& reply) { SongListArrived(ok, reply); });
}

void PlayerCore::SongListArrived(bool ok, const std::string& reply) {
  SetBusy(false);
  if (!m_Player) createPlayer();
  // A failed request gives no songs, as ever; the player tries the list again until it comes.
  if (ok)
    LeaveRetry();
  else
    ListFailed(RetryTarget::SongList);
  PlaySongList(reply);
}

void PlayerCore::PlayMyFavList() {
  m_PlayFav = true;
  m_CurSongIndex = 0;
  PlayCurSong();
}

void PlayerCore::SelectChannel(std::int32_t index) {
  ChangeChannel(index);
  m_ChangeChannelTimer = 1;
}

void PlayerCore::StepChannel(std::int32_t step) {
  ChangeChannel(m_CurChannelIndex + step);
  GetSongList();
}

void PlayerCore::SetFavouriteAction(FavouriteAction action) {
  m_State.favourite = action;
  emit favouriteChanged();
}

}  // namespace lumitune
