// The core's life: the start-up sequence, saving the settings, the usage log, teardown, and its
// requests (the synchronous GET and the one asynchronous slot for covers and favourites).
#include "player/core/PlayerCore.h"

#include <filesystem>

#include "base/Log.h"
#include "engine/Sonarel.h"
#include "service/HelpClient.h"
#include "service/RequestSlot.h"
#include "service/ServiceRequests.h"

namespace lumitune {

PlayerCore::PlayerCore(PlayerEnvironment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {
  m_SongList = std::make_unique<CSongList>();
  m_FavList = std::make_unique<CSongList>();
  m_ChannelList = std::make_unique<CChannelList>();
  m_Config = std::make_unique<CStringDict>();
}

PlayerCore::~PlayerCore() {
  if (progressUpdateTimer) progressUpdateTimer->stop();
  if (connection) connection->Cancel();
  connection.reset();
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
  m_FavlistFile = (std::filesystem::path(m_DocumentsDirectory) / "favlist.txt").string();
  m_ConfigFile = (std::filesystem::path(m_DocumentsDirectory) / "config.txt").string();

  // The lists and the favourites.
  (void)m_FavList->LoadFromFile(m_FavlistFile);
  m_CurSongIndex = 0;
  m_LastPlayTime = 0;
  m_HasPlayed = false;
  m_ChangeChannelTimer = 0;
  m_PlayFav = false;
  m_ShowErr = false;
  m_FavListSync = false;

  m_PlayStartTime = std::time(nullptr);
  m_HelpClient = std::make_unique<HelpClient>(*env_.loader, env_.config, env_.deviceId);
  connection = std::make_unique<RequestSlot>(*env_.loader);

  // A failed request gives no channels.
  ReceiveChannelList(SyncHttpGet(ChannelListUrl(env_.config)));

  m_ReceiveData.clear();
  m_ReceiveData.reserve(204800);

  // The settings; each field stays empty when its key is missing.
  (void)m_Config->LoadFromFile(m_ConfigFile);
  m_Config->Get("UserName", m_UserName);
  m_UserName = UserNameFromSetting(m_UserName);
  EncodeUserName();
  m_Config->Get("favaddidyc", m_FavAddidYc);
  m_Config->Get("favaddidfc", m_FavAddidFc);
  m_Config->Get("favdelidyc", m_FavDelidYc);
  m_Config->Get("favdelidfc", m_FavDelidFc);

  LogEnd();

  // Index 1, whatever the channel at index 0 is.
  m_CurChannelIndex = 1;
  ChangeChannel(1);

  // Always a server channel here; the favourites channel is told apart on later changes.
  const auto& ids = m_ChannelList->IDArr();
  if (m_CurChannelIndex >= 0 && m_CurChannelIndex < static_cast<std::int32_t>(ids.size())) {
    m_SongList->ParseData(SyncHttpGet(SongListUrl(env_.config, ids[static_cast<std::size_t>(m_CurChannelIndex)])), false);
  }
  Log(StringPrintf("m_SongList Count %d", m_SongList->Count()));

  createPlayer();
  PlayCurSong();
}

void PlayerCore::SaveAndLogEnd() {
  if (!m_Started) return;
  if (m_FavList->HasModify()) (void)m_FavList->SaveToFile(m_FavlistFile);
  (void)m_Config->SaveToFile(m_ConfigFile);
  LogEnd();
}

void PlayerCore::EncodeUserName() {
  (void)HelpClient::EncodeUserName(m_UserName, m_EnUserName, env_.config.desKey);
}

void PlayerCore::LogEnd() {
  if (m_HelpClient) m_HelpClient->LogEnd(m_UserName, m_EnUserName);
}

std::string PlayerCore::SyncHttpGet(const std::string& address) {
  return HelpClient::SyncHttpGet(*env_.loader, address);
}

bool PlayerCore::SyncBusy() const { return connection && m_LastOperate >= 1 && m_LastOperate <= 3 && connection->Busy(); }

bool PlayerCore::StartHttpGet(const std::string& address, std::int32_t operate) {
  m_LastOperate = operate;
  // One slot: starting a request cancels the one in flight, so two replies never mix in m_ReceiveData.
  UrlRequestEvents events;
  events.response = [this] { ReceiveResponse(); };
  events.data = [this](std::string_view bytes) { ReceiveData(bytes); };
  events.finished = [this] { FinishLoading(); };
  events.failed = [](const std::string&) {};
  return connection->Start(address, std::move(events));
}

void PlayerCore::ReceiveResponse() {
  if (m_LastOperate >= 0 && m_LastOperate <= 4) m_ReceiveData.clear();
}

void PlayerCore::ReceiveData(std::string_view bytes) {
  if (m_LastOperate >= 0 && m_LastOperate <= 4) m_ReceiveData.append(bytes);
}

void PlayerCore::FinishLoading() {
  switch (m_LastOperate) {
    case 0: {
      const QByteArray bytes(m_ReceiveData.data(), static_cast<qsizetype>(m_ReceiveData.size()));
      SetPhoto(PhotoContent::Cover, bytes);
      emit coverArrived(bytes);
      break;
    }
    case 1:
    case 2:
    case 3:
      FinishFavouritesSync();
      break;
    default:
      break;
  }
}

}  // namespace lumitune
