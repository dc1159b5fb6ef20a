// Favourites: the button that adds the current song or removes it, the ids of changes not yet sent to
// the service, and the two sync requests made while logged in.
#include "base/Log.h"
#include "model/FavouritesSync.h"
#include "player/core/PlayerCore.h"
#include "service/ServiceRequests.h"

namespace lumitune {
namespace {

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
  RecordChange(song, m_FavAddidYc, m_FavAddidFc, m_FavDelidYc, m_FavDelidFc);
  const bool saved = SavePendingIds();

  // Removals still pending go first: the addition's reply lists the service's favourites, and a song
  // removed here must not come back with it.
  if (m_LoginRet) {
    m_RemovalLast = false;
    m_AdditionToSend = true;
    SyncFavourites();
  }
  if (saved)
    emit alertRequested(QStringLiteral("添加收藏成功"), QString());
  else
    emit alertRequested(QStringLiteral("收藏未能保存"), QStringLiteral("歌曲已加入收藏，但无法写入文件"));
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
  const bool saved = SavePendingIds();

  // Additions still pending go first, so that the service's reply, which replaces the favourites,
  // holds them. What plays next waits for that reply, as the index then points into the new list.
  bool syncing = false;
  if (m_LoginRet) {
    // A request in flight is sent again after this one's changes; the late reply of an addition must
    // not bring back the song just removed.
    m_SyncCall.Cancel();
    m_RemovalLast = true;
    m_RemovalToSend = true;
    SyncFavourites();
    syncing = m_SyncCall.Busy();
  }
  if (saved)
    emit alertRequested(QStringLiteral("删除收藏成功"), QString());
  else
    emit alertRequested(QStringLiteral("收藏未能保存"), QStringLiteral("歌曲已移出收藏，但无法写入文件"));
  if (syncing)
    m_PlayAfterSync = true;
  else
    PlayCurSong();
}

void PlayerCore::SyncFavourites() {
  if (m_SyncCall.Busy()) return;  // its end sends what is pending then
  const bool additions = !m_FavAddidYc.empty() || !m_FavAddidFc.empty();
  const bool removals = !m_FavDelidYc.empty() || !m_FavDelidFc.empty();
  const bool first = m_RemovalLast ? additions : removals;
  const bool last = m_RemovalLast ? (removals || m_RemovalToSend) : (additions || m_AdditionToSend);
  if (!first && !last) {
    SyncEnded();
    return;
  }
  // The kind sent first has its reply ignored: the reply of the kind sent last stands.
  const bool sendRemoval = first ? !m_RemovalLast : m_RemovalLast;
  if (sendRemoval) {
    m_SentDelidYc = m_FavDelidYc;
    m_SentDelidFc = m_FavDelidFc;
    const bool apply = !first;
    (void)m_SyncCall.Start(SyncDelUrl(env_.config, m_UserName, m_EnUserName, m_FavDelidYc, m_FavDelidFc),
                           [this, apply](bool ok, const std::string& reply) {
                             if (!ok || !RemovalSynced(reply, apply)) {
                               Log("favourites removal not synchronised; kept for the next change");
                               SyncEnded();
                             }
                           });
  } else {
    m_SentAddidYc = m_FavAddidYc;
    m_SentAddidFc = m_FavAddidFc;
    const bool apply = !first;
    (void)m_SyncCall.Start(SyncAddUrl(env_.config, m_UserName, m_EnUserName, m_FavAddidYc, m_FavAddidFc),
                           [this, apply](bool ok, const std::string& reply) {
                             if (!ok || !AdditionSynced(reply, apply)) {
                               Log("favourites addition not synchronised; kept for the next change");
                               SyncEnded();
                               return;
                             }
                             SyncFavourites();
                           });
  }
}

bool PlayerCore::RemovalSynced(const std::string& reply, bool apply) {
  if (apply) {
    if (!ApplySyncReply(*m_FavList, reply, SyncMerge::Replace).accepted) return false;
    m_RemovalToSend = false;
  } else if (!IsSongListDocument(reply)) {
    return false;
  }
  RemoveSent(m_FavDelidYc, m_SentDelidYc);
  RemoveSent(m_FavDelidFc, m_SentDelidFc);
  m_SentDelidYc.clear();
  m_SentDelidFc.clear();
  (void)SavePendingIds();
  SyncFavourites();
  return true;
}

void PlayerCore::SyncEnded() {
  if (!m_PlayAfterSync) return;
  m_PlayAfterSync = false;
  StartCurSong();
}

bool PlayerCore::AdditionSynced(const std::string& document, bool apply) {
  if (apply) {
    // The reply is the service's whole list: songs already here are not added a second time, and no
    // more than the limit are kept whatever it holds.
    const SyncOutcome outcome = ApplySyncReply(*m_FavList, document, SyncMerge::AddNew);
    if (!outcome.accepted) return false;
    m_AdditionToSend = false;
    if (outcome.added > 0) m_FavListSync = true;
  } else if (!IsSongListDocument(document)) {
    return false;
  }
  RemoveSent(m_FavAddidYc, m_SentAddidYc);
  RemoveSent(m_FavAddidFc, m_SentAddidFc);
  m_SentAddidYc.clear();
  m_SentAddidFc.clear();
  (void)SavePendingIds();
  return true;
}

// The pending ids live in config.txt from the moment they change, so a restart keeps them. They are
// saved with the favourites in one save, so a kill between the two files loses neither.
bool PlayerCore::SavePendingIds() {
  m_Config->Set("favaddidyc", m_FavAddidYc);
  m_Config->Set("favaddidfc", m_FavAddidFc);
  m_Config->Set("favdelidyc", m_FavDelidYc);
  m_Config->Set("favdelidfc", m_FavDelidFc);
  return SaveUserFiles();
}

}  // namespace lumitune
