// Playing songs: starting the current song on a fresh engine, moving on, the 0.5 s tick, pause and
// volume.
#include <chrono>
#include <ctime>

#include "base/Log.h"
#include "base/NotificationCenter.h"
#include "engine/Sonarel.h"
#include "platform/DecodeImage.h"
#include "platform/DisplayText.h"
#include "player/core/PlayerCore.h"
#include "service/HelpClient.h"

namespace lumitune {
namespace {

// Taken when the program is loaded, as processor time counts from the process's start.
const std::chrono::steady_clock::time_point kStartGuardOrigin = std::chrono::steady_clock::now();

std::string LowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

QString Text(const std::optional<std::string>& field) {
  return field ? QString::fromStdString(*field) : QString();
}

// What a station says of itself comes from outside: one line of plain text, cut to a length that a
// label, a tooltip and the desktop's controls can take (a title may run to 4,000 characters).
constexpr int kMaxStationChars = 100;
constexpr int kMaxStreamTitleChars = kDisplayTextMaxChars;

// The service names a station in its "addres" (its "name" is the same or a title of its own).
QString StationName(const CSong& song) {
  QString name = Text(song.addres).trimmed();
  if (name.isEmpty()) name = Text(song.name).trimmed();
  return DisplayText(name, kMaxStationChars);
}

}  // namespace

// Microseconds of a monotonic clock in 32-bit arithmetic: the start guard's 18000 units are 18 ms of
// real time. The counter wraps every 71.6 minutes, which the guard's unsigned difference rides over.
std::uint32_t PlayerCore::StartGuardClock() const {
  if (env_.clock) return static_cast<std::uint32_t>(env_.clock());
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - kStartGuardOrigin);
  return static_cast<std::uint32_t>(elapsed.count());
}

void PlayerCore::SetTimeText(const QString& text) {
  m_TimeText = text;
  ShowTimeText();
}

void PlayerCore::ShowTimeText() {
  const QString remaining = m_SleepTimer.RemainingText();
  const QString text = remaining.isEmpty() ? m_TimeText : m_TimeText + QStringLiteral("  ") + remaining;
  if (m_State.timeText == text) return;
  m_State.timeText = text;
  emit timeChanged();
}

void PlayerCore::SetPaused(bool paused) {
  m_State.paused = paused;
  emit pausedChanged();
  UpdatePlaying();
}

void PlayerCore::SetPhoto(PhotoContent photo, QByteArray cover) {
  m_State.photo = photo;
  m_State.cover = std::move(cover);
  emit photoChanged();
}

void PlayerCore::PlayCurSong() {
  // A second start within 18000 clock units of the last is ignored. The time elapsed since the last
  // start, taken in the clock's own unsigned arithmetic, stays right when the counter wraps.
  const std::uint32_t now = StartGuardClock();
  if (m_HasPlayed && static_cast<std::uint32_t>(now - m_LastPlayTime) < 18000u) return;
  StartCurSong();
}

void PlayerCore::StartCurSong() {
  PlayingBatch batch(*this);
  m_Hold = SongHold::None;
  m_PickUpWhenOnline = false;
  m_NetworkWatch.stop();
  m_HasPlayed = true;
  m_PlayAfterSync = false;
  m_SongPlayed = false;
  m_SongFailed = false;
  m_StationPlaying = false;

  m_LastPlayTime = StartGuardClock();
  StopEngine();

  SetPaused(false);
  SetTimeText(QStringLiteral("00:00"));
  m_ShowErr = false;

  const CSongList& list = ActiveList();
  const std::int32_t n = list.Count();
  if (n <= 0) {
    // Nothing plays: the button offers to play, as the desktop says Stopped.
    SetPaused(true);
    m_State.songText = QStringLiteral("没有歌曲");
    m_State.station.clear();
    m_State.streamTitle.clear();
    SetPhoto(PhotoContent::Nothing);
    emit songChanged(false);
    return;
  }
  if (m_CurSongIndex < 0 || m_CurSongIndex >= n) return;

  const CSong* song = list.GetSong(static_cast<std::uint32_t>(m_CurSongIndex));
  const bool station = song->IsStation();
  m_State.streamTitle.clear();
  if (station) {
    // Its name alone until it says what it plays.
    m_State.station = StationName(*song);
    m_State.songText = m_State.station;
  } else {
    QString title = Text(song->name);
    if (song->username) title += QStringLiteral(" - ") + Text(song->username);
    m_State.station.clear();
    m_State.songText = title;
  }

  if (!song->cacheurl) {
    SetPaused(true);
    m_LastPlayTime = StartGuardClock();
    emit songChanged(false);
    return;
  }

  SetPhoto(PhotoContent::Placeholder);
  // The cover of this song only: a newer song's request replaces it. A failed one leaves the placeholder.
  // Its size is limited to what a picture may be, so a huge reply fails instead of filling memory.
  (void)m_CoverCall.Start(
      song->photourl.value_or(std::string()),
      [this](bool ok, const std::string& reply) {
        if (!ok) return;
        const QByteArray bytes(reply.data(), static_cast<qsizetype>(reply.size()));
        SetPhoto(PhotoContent::Cover, bytes);
        emit coverArrived(bytes);
      },
      ServiceCall::kTimeLimitMs, kImageMaxBytes);

  // The stream comes from the address as stored: lower-casing a path fetches another file from any
  // server whose paths are case-sensitive. Only the ".mp3" test ignores letter case. A station's address
  // seldom says what it sends (http://host:8000/stream): the engine tells MP3 from AAC by its frames.
  const std::string address = *song->cacheurl;
  const std::string lower = LowerCase(address);
  if (!station && lower.find(".mp3") == std::string::npos) {
    Log(StringPrintf("not mp3 %s", lower.c_str()));
    m_ShowErr = true;
    SetPaused(true);
    SetTimeText(QStringLiteral("非MP3数据源"));
    emit songChanged(false);
    return;
  }

  m_CurSongMsg = QStringLiteral("歌曲来自") + Text(song->addres);
  m_State.sourceText = m_CurSongMsg;

  if (m_HoldNextStart) {
    // The sleep timer ran out while this song's list was on its way: shown, held for the next play.
    m_HoldNextStart = false;
    m_Hold = SongHold::SameSong;
    SetPaused(true);
    emit songChanged(false);
    return;
  }
  m_PlayStartTime = std::time(nullptr);
  createPlayer();
  // A new song plays at the slider's volume, not at the queue's full volume while the slider says less.
  ApplyVolume();
  m_StationPlaying = station;
  m_Player->PlayURL(address);
  m_LastPlayTime = StartGuardClock();
  emit songChanged(true);
}

// While a channel's songs are on their way the old list is no more: a skip waits for the new list,
// which starts at its first song.
void PlayerCore::PlayNextSong() {
  if (ListLoading()) return;
  const std::int32_t count = LeaveCurrentSong();
  m_CurSongIndex += 1;
  if (m_CurSongIndex >= count) m_CurSongIndex = 0;
  PlayCurSong();
}

void PlayerCore::PlayPrevSong() {
  if (ListLoading()) return;
  const std::int32_t count = LeaveCurrentSong();
  m_CurSongIndex -= 1;
  if (m_CurSongIndex < 0) m_CurSongIndex = count - 1;
  PlayCurSong();
}

void PlayerCore::PlaySong(std::int32_t index) {
  m_CurSongIndex = index;
  PlayCurSong();
}

void PlayerCore::PlaySongList(const std::string& document) {
  m_PlayFav = false;
  m_SongList->ParseData(document, false);
  m_CurSongIndex = 0;
  PlayCurSong();
}

// The play log of the song being left, when the index names one; answers the active list's length.
std::int32_t PlayerCore::LeaveCurrentSong() {
  const std::int32_t count = ActiveList().Count();
  // A song that could not be reached was never heard: it gets no play log.
  if (m_CurSongIndex >= 0 && m_CurSongIndex < count && m_HelpClient && !m_SongFailed)
    m_HelpClient->LogSong(m_UserName, m_EnUserName, "0", "s", m_PlayStartTime);
  m_ShowErr = false;
  return count;
}

void PlayerCore::createPlayer() {
  if (m_Player) destroyPlayer();
  m_Player = Sonarel::Create();
  m_EngineStopped = false;
  progressUpdateTimer = std::make_unique<QTimer>();
  progressUpdateTimer->setInterval(500);
  connect(progressUpdateTimer.get(), &QTimer::timeout, this, &PlayerCore::updateProgress);
  progressUpdateTimer->start();
  m_PlayerObserver = NotificationCenter::Default().AddObserver(
      SonarelStatusChangedNotification, m_Player.get(),
      [this](const std::string&, const void*) { playbackStateChanged(); });
  m_MetadataObserver = NotificationCenter::Default().AddObserver(
      SonarelMetadataChangedNotification, m_Player.get(),
      [this](const std::string&, const void*) { streamMetadataChanged(); });
}

void PlayerCore::destroyPlayer() {
  if (!m_Player) return;
  NotificationCenter::Default().RemoveObserver(m_PlayerObserver);
  NotificationCenter::Default().RemoveObserver(m_MetadataObserver);
  m_PlayerObserver = 0;
  m_MetadataObserver = 0;
  progressUpdateTimer->stop();
  progressUpdateTimer.reset();
  m_Player.reset();
  UpdateBusy();
}

void PlayerCore::updateProgress() {
  // Whatever else the tick finds: a sleep timer runs on through failures, retries and channel changes.
  SleepTimerTick();
  if (m_ChangeChannelTimer > 0) {
    m_ChangeChannelTimer += 1;
    if (m_ChangeChannelTimer > 3) {
      m_ChangeChannelTimer = 0;
      GetSongList();
      return;
    }
  }
  // The engine was stopped for a list still on its way: nothing to judge until it is in.
  // A song that could not be reached waits for its next try, which replaces the engine.
  // A held song waits for a play or for the network.
  if (!m_Player || ListLoading() || m_SongFailed || m_Hold != SongHold::None) return;
  // Keep the engine alive through the rules: PlayNextSong replaces it.
  const std::shared_ptr<Sonarel> player = m_Player;
  if (!m_SongPlayed && player->progress() > 0) {
    // A sample played: the service is there.
    m_SongPlayed = true;
    LeaveRetry();
  }
  const SonarelState state = player->state();
  const bool ended = state == SonarelState::Idle || state == SonarelState::Stopping || state == SonarelState::Stopped;
  const bool noAudio = player->errorCode() == SonarelErrorCode::NoAudioData;
  const bool neverStarted = state == SonarelState::WaitingForData &&
      static_cast<std::int64_t>(std::time(nullptr)) > static_cast<std::int64_t>(player->m_StartTime()) + 15;
  // A station plays until the user moves on: an engine that ended, failed or never started is the
  // station gone for now, whether or not it played. Cut off with the network gone, it plays again
  // once the network is back.
  if (m_StationPlaying && (ended || noAudio || neverStarted)) {
    if (m_SongPlayed && !NetworkThere())
      AwaitNetwork();
    else
      StationFailed();
    return;
  }
  if (noAudio) {
    // Cut off with the network gone: the same song again once it is back, rather than a skip.
    if (m_SongPlayed && !NetworkThere())
      AwaitNetwork();
    else if (m_SongPlayed)
      PlayNextSong();
    else
      SongFailed();
    return;
  }
  if (neverStarted) {
    SongFailed();
    return;
  }
  if (player->bitRate() == 0) {
    SetTimeText(QStringLiteral("00:00"));
    return;
  }
  const int p = static_cast<int>(player->progress());
  const int d = static_cast<int>(player->duration());
  if (d <= 1) {
    // A station has no length: the time it has played runs on, so that the screen is seen to live.
    if (m_StationPlaying && !m_ShowErr)
      SetTimeText(p < 3600 ? QString::asprintf("%2d:%02d", p / 60, p % 60)
                           : QString::asprintf("%d:%02d:%02d", p / 3600, p / 60 % 60, p % 60));
    // Any other stream without a length plays on; once it has ended, nothing more will come of it.
    if (!ended || !m_SongPlayed || m_StationPlaying) return;
    if (!NetworkThere())
      AwaitNetwork();
    else if (!m_SleepTimer.TakeSongEnd())
      PlayNextSong();
    return;
  }
  if (!m_ShowErr) SetTimeText(QString::asprintf("%2d:%02d /%2d:%02d", p / 60, p % 60, d / 60, d % 60));
  // Within the last 7 s an ended engine is the song's end. A stream cut short earlier (the service
  // went away mid-song) ends it too: the engine will not play again, and waiting left the player
  // silent for ever.
  if (!ended) return;
  const bool atEnd = p > 0 && p >= d - 7;
  // The sleep timer that ends with this song holds the next one instead.
  if (atEnd && m_SleepTimer.TakeSongEnd()) return;
  if (!atEnd && m_SongPlayed && !NetworkThere()) {
    AwaitNetwork();
    return;
  }
  if (atEnd || m_SongPlayed) PlayNextSong();
}

void PlayerCore::playbackStateChanged() {
  // The pause button follows the engine: the desktop controls may have paused or resumed it.
  if (m_Player) {
    const SonarelState state = m_Player->state();
    if (state == SonarelState::Paused && !m_State.paused) SetPaused(true);
    if (state == SonarelState::Playing && m_State.paused) SetPaused(false);
  }
  UpdateBusy();
  emit engineStateChanged();
}

// "station — what it plays", or the station's name alone while it names nothing.
void PlayerCore::streamMetadataChanged() {
  if (!m_Player || !m_StationPlaying) return;
  const std::optional<std::string> title = m_Player->streamTitle();
  const QString text = title ? DisplayText(QString::fromStdString(*title).trimmed(), kMaxStreamTitleChars) : QString();
  if (text == m_State.streamTitle) return;
  m_State.streamTitle = text;
  if (text.isEmpty())
    m_State.songText = m_State.station;
  else if (m_State.station.isEmpty())
    m_State.songText = text;
  else
    m_State.songText = m_State.station + QStringLiteral(" — ") + text;
  emit songTextChanged();
}

void PlayerCore::PlayPause() {
  // While the service cannot be reached, play means: try now.
  if (m_Retry != RetryTarget::None) {
    RetryNow();
    return;
  }
  if (m_Hold != SongHold::None) {
    PlayHeldSong();
    return;
  }
  if (m_HoldNextStart) {
    // Play while the held list is on its way: it plays when it comes.
    m_HoldNextStart = false;
    SetPaused(false);
    return;
  }
  if (!m_Player) return;
  m_Player->pause();
  SetPaused(m_Player->state() == SonarelState::Paused);
}

void PlayerCore::SetVolume(double volume) {
  if (volume == m_State.volume) return;
  m_State.volume = volume;
  ApplyVolume();
  emit volumeChanged();
}

}  // namespace lumitune
