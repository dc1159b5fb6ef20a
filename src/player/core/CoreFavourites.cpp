// Favourites: the button that adds the current song or removes it, the ids of changes not yet sent to
// the service, and the two sync requests made while logged in.
#include "base/Log.h"
#include "model/XmlEventReader.h"
#include "player/core/PlayerCore.h"
#include "service/RequestSlot.h"
#include "service/ServiceRequests.h"

namespace lumitune {
namespace {

constexpr std::int32_t kFavouritesLimit = 100;

// Whether a sync reply is the service's song list rather than the error document, an error page or a
// cut-off reply: only such a reply may change the favourites or count as sent. A list with no songs is
// known by its root element.
bool IsSongListDocument(const std::string& reply) {
  std::string root;
  bool hasSong = false;
  XmlEventReader reader([&](std::string_view name, std::span<const XmlAttribute>) {
    if (root.empty()) root = std::string(name);
    if (name == "music") hasSong = true;
  });
  return reader.Parse(reply) && (hasSong || root == "playlist");
}

// Takes one "id," out of a pending list; false when the list does not hold it.
bool TakePendingId(std::string& list, const std::string& id) {
  const std::string entry = id + ",";
  for (std::size_t at = 0; at < list.size();) {
    if (list.compare(at, entry.size(), entry) == 0) {
      list.erase(at, entry.size());
      return true;
    }
    const std::size_t comma = list.find(',', at);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return false;
}

// Records a change for the service as "%@," of the song's id on the list of its type, unless it undoes
// a change still pending there: the lists then hold only what the service has yet to do, so the order
// in which the two kinds are sent does not matter. A song without an id cannot be named to the service.
void RecordChange(const CSong& song, std::string& yc, std::string& fc, std::string& undoneYc,
                  std::string& undoneFc) {
  if (!song.songid) return;
  const bool isYc = song.type && *song.type == "yc";
  if (TakePendingId(isYc ? undoneYc : undoneFc, *song.songid)) return;
  (isYc ? yc : fc) += *song.songid + ",";
}

// Takes off the ids a request carried; ids recorded since then stay for the next send.
void RemoveSent(std::string& pending, const std::string& sent) {
  if (pending.compare(0, sent.size(), sent) == 0) pending.erase(0, sent.size());
}

}  // namespace

void PlayerCore::FavButtonPressed() {
  if (m_PlayFav)
    DelFav();
  else
    AddFav();
}

void PlayerCore::AddFav() {
  if (m_PlayFav) {
    emit alertRequested(QStringLiteral("已经是私人电台不用收藏"), QString());
    return;
  }
  // Full at the number the alert names.
  if (m_FavList->Count() >= kFavouritesLimit) {
    emit alertRequested(QStringLiteral("最多只能收藏100首歌曲"), QString());
    return;
  }
  if (m_CurSongIndex < 0 || m_CurSongIndex >= m_SongList->Count()) return;
  const CSong song = *m_SongList->GetSong(static_cast<std::uint32_t>(m_CurSongIndex));
  (void)m_FavList->AddSong(song.songid, song.name, song.username, song.addres, song.cacheurl, song.photourl,
                           song.type);
  (void)m_FavList->SaveToFile(m_FavlistFile);  // a failed write is logged by the list
  RecordChange(song, m_FavAddidYc, m_FavAddidFc, m_FavDelidYc, m_FavDelidFc);
  SavePendingIds();

  // Removals still pending go first: the addition's reply lists the service's favourites, and a song
  // removed here must not come back with it.
  if (m_LoginRet && SendPendingRemovalsNow()) {
    m_SentAddidYc = m_FavAddidYc;
    m_SentAddidFc = m_FavAddidFc;
    (void)StartHttpGet(SyncAddUrl(env_.config, m_UserName, m_EnUserName, m_FavAddidYc, m_FavAddidFc), 1);
  }
  emit alertRequested(QStringLiteral("添加收藏成功"), QString());
}

void PlayerCore::DelFav() {
  if (!m_PlayFav) {
    emit alertRequested(QStringLiteral("公共电台不能删除收藏"), QString());
    return;
  }
  if (m_CurSongIndex < 0 || m_CurSongIndex >= m_FavList->Count()) return;
  RecordChange(*m_FavList->GetSong(static_cast<std::uint32_t>(m_CurSongIndex)), m_FavDelidYc, m_FavDelidFc,
               m_FavAddidYc, m_FavAddidFc);
  (void)m_FavList->Delete(m_CurSongIndex);
  // Written at once: the menu's "退出" ends the process without unloading the view.
  (void)m_FavList->SaveToFile(m_FavlistFile);
  SavePendingIds();

  // Additions still pending go first, so that the service's reply, which replaces the favourites,
  // holds them.
  if (m_LoginRet && SendPendingAdditionsNow()) {
    const std::string reply =
        SyncHttpGet(SyncDelUrl(env_.config, m_UserName, m_EnUserName, m_FavDelidYc, m_FavDelidFc));
    // A failed request keeps the favourites as they are here and the removal ids for the next send.
    if (IsSongListDocument(reply)) {
      m_FavList->ParseData(reply, false);
      (void)m_FavList->SaveToFile(m_FavlistFile);
      m_FavDelidYc.clear();
      m_FavDelidFc.clear();
      SavePendingIds();
    } else {
      Log("favourites removal not synchronised; kept for the next change");
    }
  }
  emit alertRequested(QStringLiteral("删除收藏成功"), QString());
  PlayCurSong();
}

bool PlayerCore::SendPendingRemovalsNow() {
  if (m_FavDelidYc.empty() && m_FavDelidFc.empty()) return true;
  const std::string reply =
      SyncHttpGet(SyncDelUrl(env_.config, m_UserName, m_EnUserName, m_FavDelidYc, m_FavDelidFc));
  if (!IsSongListDocument(reply)) {
    Log("favourites removal not synchronised; kept for the next change");
    return false;
  }
  // The reply is not applied: the addition that follows brings the service's whole list.
  m_FavDelidYc.clear();
  m_FavDelidFc.clear();
  SavePendingIds();
  return true;
}

bool PlayerCore::SendPendingAdditionsNow() {
  // An addition still in flight is sent again here; its late reply must not bring back a removed song.
  if (m_LastOperate == 1 && connection->Busy()) connection->Cancel();
  if (m_FavAddidYc.empty() && m_FavAddidFc.empty()) return true;
  const std::string reply =
      SyncHttpGet(SyncAddUrl(env_.config, m_UserName, m_EnUserName, m_FavAddidYc, m_FavAddidFc));
  if (!IsSongListDocument(reply)) {
    Log("favourites addition not synchronised; kept for the next change");
    return false;
  }
  m_FavAddidYc.clear();
  m_FavAddidFc.clear();
  SavePendingIds();
  return true;
}

void PlayerCore::FinishFavouritesSync() {
  // The error document, an error page or a cut-off reply: nothing is added and the ids stay pending.
  if (!IsSongListDocument(m_ReceiveData)) {
    Log("favourites addition not synchronised; kept for the next change");
    return;
  }
  // The reply is the service's whole list: songs already here are not added a second time.
  CSongList reply;
  reply.ParseData(m_ReceiveData, false);
  int added = 0;
  for (std::int32_t i = 0; i < reply.Count(); ++i) {
    const CSong& song = *reply.GetSong(static_cast<std::uint32_t>(i));
    if (song.songid && m_FavList->Find(*song.songid) >= 0) continue;
    (void)m_FavList->AddSong(song.songid, song.name, song.username, song.addres, song.cacheurl, song.photourl,
                             song.type);
    ++added;
  }
  if (added > 0) {
    (void)m_FavList->SaveToFile(m_FavlistFile);
    m_FavListSync = true;
  }
  RemoveSent(m_FavAddidYc, m_SentAddidYc);
  RemoveSent(m_FavAddidFc, m_SentAddidFc);
  m_SentAddidYc.clear();
  m_SentAddidFc.clear();
  SavePendingIds();
}

// The pending ids live in config.txt from the moment they change, so a restart keeps them.
void PlayerCore::SavePendingIds() {
  m_Config->Set("favaddidyc", m_FavAddidYc);
  m_Config->Set("favaddidfc", m_FavAddidFc);
  m_Config->Set("favdelidyc", m_FavDelidYc);
  m_Config->Set("favdelidfc", m_FavDelidFc);
  (void)m_Config->SaveToFile(m_ConfigFile);
}

}  // namespace lumitune
