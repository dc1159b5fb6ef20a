// The core's life: the start-up sequence (each request as the one before has answered), saving the
// settings, the usage log and teardown.
#include "player/core/PlayerCore.h"


#include "base/Log.h"
#include "engine/Sonarel.h"
#include "service/HelpClient.h"
#include "service/ServiceRequests.h"

namespace lumitune {

PlayerCore::PlayerCore(PlayerEnvironment environment, QObject* parent)
    : QObject(parent),
      env_(std::move(environment)),
      m_ChannelCall(*env_.loader),
      m_LogCall(*env_.loader),
      m_ListCall(*env_.loader),
      m_CoverCall(*env_.loader),
      m_SyncCall(*env_.loader),
      m_AccountCall(*env_.loader),
      m_EndLogCall(*env_.loader),
      m_SleepTimer([this] { return static_cast<double>(NowUs()) / 1e6; }) {
  m_SongList = std::make_unique<CSongList>();
  m_FavList = std::make_unique<CSongList>();
  m_ChannelList = std::make_unique<CChannelList>();
  m_Config = std::make_unique<CStringDict>();
  m_RetryTimer.setInterval(250);
  connect(&m_RetryTimer, &QTimer::timeout, this, &PlayerCore::OnRetryTimer);
  connect(&m_NetworkWatch, &QTimer::timeout, this, &PlayerCore::OnNetworkWatch);
  m_SleepTimer.SetExpiredHandler([this] { SleepTimerExpired(); });
}

PlayerCore::~PlayerCore() {
  // Nothing is published from here on: the screen may be going too.
  blockSignals(true);
  if (progressUpdateTimer) progressUpdateTimer->stop();
  m_ChannelCall.Cancel();
  m_LogCall.Cancel();
  m_ListCall.Cancel();
  m_CoverCall.Cancel();
  m_SyncCall.Cancel();
  m_AccountCall.Cancel();
  m_EndLogCall.Cancel();
  // The playback ends with its core, so no worker outlives the program's teardown.
  if (m_Player) m_Player->stop();
  destroyPlayer();
  m_HelpClient.reset();
}

void PlayerCore::Start() {
  if (m_Started) return;
  m_Started = true;
  // Where the files live.
  m_DocumentsDirectory = env_.documentsDirectory;
  Log(m_DocumentsDirectory);
  m_Files = std::make_unique<UserFiles>(m_DocumentsDirectory);

  // The favourites and the settings, read as one: a save a crash cut short is finished first.
  m_Files->Load(*m_FavList, *m_Config);
  m_CurSongIndex = 0;
  m_LastPlayTime = 0;
  m_HasPlayed = false;
  m_ChangeChannelTimer = 0;
  m_PlayFav = false;
  m_ShowErr = false;
  m_FavListSync = false;

  m_PlayStartTime = std::time(nullptr);
  m_HelpClient = std::make_unique<HelpClient>(*env_.loader, env_.config, env_.deviceId);

  // Each setting's field stays empty when its key is missing. Read before any request: the usage
  // log carries the remembered name.
  m_Config->Get("UserName", m_UserName);
  EncodeUserName();
  m_Config->Get("favaddidyc", m_FavAddidYc);
  m_Config->Get("favaddidfc", m_FavAddidFc);
  m_Config->Get("favdelidyc", m_FavDelidYc);
  m_Config->Get("favdelidfc", m_FavDelidFc);

  SetBusy(true);
  FetchChannelList();
}

void PlayerCore::FetchChannelList() {
  m_StartupSongsWanted = true;
  (void)m_ChannelCall.Start(ChannelListUrl(env_.config),
                            [this](bool ok, const std::string& reply) { ChannelListArrived(ok, reply); });
}

void PlayerCore::ChannelListArrived(bool ok, const std::string& reply) {
  // A failed request gives no channels.
  ReceiveChannelList(reply);
  // Index 1, whatever the channel at index 0 is.
  m_CurChannelIndex = 1;
  ChangeChannel(1);
  if (!ok) ListFailed(RetryTarget::ChannelList);
  if (m_UsageLogSent) {
    FetchStartupSongs();
    return;
  }
  // The usage log goes before the song list, as it always has; the song list waits for its answer.
  m_UsageLogSent = true;
  const std::string usage = m_HelpClient->UsageLogAddress(m_UserName, m_EnUserName);
  (void)m_LogCall.Start(usage, [this](bool, const std::string&) { FetchStartupSongs(); });
}

void PlayerCore::FetchStartupSongs() {
  if (!m_StartupSongsWanted) return;
  // Always a server channel here; the favourites channel is told apart on later changes.
  const auto& ids = m_ChannelList->IDArr();
  if (m_CurChannelIndex < 0 || m_CurChannelIndex >= static_cast<std::int32_t>(ids.size())) {
    FirstSongListArrived(false, false, std::string());
    return;
  }
  (void)m_ListCall.Start(SongListUrl(env_.config, ids[static_cast<std::size_t>(m_CurChannelIndex)]),
                         [this](bool ok, const std::string& songs) { FirstSongListArrived(true, ok, songs); });
}

void PlayerCore::FirstSongListArrived(bool requested, bool ok, const std::string& reply) {
  m_StartupSongsWanted = false;
  if (requested) m_SongList->ParseData(reply, false);
  Log(StringPrintf("m_SongList Count %d", m_SongList->Count()));
  SetBusy(false);
  if (requested && ok) LeaveRetry();
  if (requested && !ok) ListFailed(RetryTarget::SongList);
  createPlayer();
  PlayCurSong();
}

void PlayerCore::SetBusy(bool busy) {
  m_ListBusy = busy;
  UpdateBusy();
}

// The indicator turns while the lists are on their way and while the song waits for its data (its
// start, a stall, buffering); not over a song that could not be reached.
void PlayerCore::UpdateBusy() {
  const bool waiting = m_Player && !m_SongFailed && !m_EngineStopped && m_Player->isWaiting();
  const bool busy = m_ListBusy || waiting;
  if (m_State.busy == busy) return;
  m_State.busy = busy;
  emit busyChanged();
}

// Stopped by us, not ended by itself: its stopping is not a wait for data.
void PlayerCore::StopEngine() {
  if (!m_Player) return;
  m_Player->stop();
  m_EngineStopped = true;
  UpdateBusy();
}

void PlayerCore::SaveAndLogEnd() {
  if (!m_Started) return;
  (void)SaveUserFiles();
  // The window stays up: the usage log goes without waiting for its answer, which changes nothing.
  (void)m_EndLogCall.Start(m_HelpClient->UsageLogAddress(m_UserName, m_EnUserName), [](bool, const std::string&) {});
}

bool PlayerCore::SaveUserFiles() { return m_Files && m_Files->Save(*m_FavList, *m_Config); }

void PlayerCore::EncodeUserName() {
  (void)HelpClient::EncodeUserName(m_UserName, m_EnUserName, env_.config.desKey);
}

void PlayerCore::LogEnd() {
  if (m_HelpClient) m_HelpClient->LogEnd(m_UserName, m_EnUserName);
}

}  // namespace lumitune
