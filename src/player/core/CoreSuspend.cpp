// Playing on with the screen off: the playing fact that keeps the machine awake, a song let go for a
// suspend or a lost network and picked up again, and the sleep timer's part of each tick.
#include "base/Log.h"
#include "engine/Sonarel.h"
#include "player/core/PlayerCore.h"

namespace lumitune {
namespace {

constexpr char kModule[] = "player";
// Well inside the two seconds a returning network may take to bring the song back.
constexpr int kNetworkWatchMs = 500;

bool Ended(SonarelState state) {
  return state == SonarelState::Idle || state == SonarelState::Stopping || state == SonarelState::Stopped;
}

}  // namespace

void PlayerCore::UpdatePlaying() {
  if (m_PlayingBatch > 0) return;
  const bool playing = m_Player && !m_State.paused && m_Retry == RetryTarget::None && m_Hold == SongHold::None;
  if (playing == m_Playing) return;
  m_Playing = playing;
  emit playingChanged(playing);
}

// Without a way to ask, the network counts as there: the song's own request will tell.
bool PlayerCore::NetworkThere() const {
  return !env_.networkStatus || env_.networkStatus(env_.config.probeHost) != 0;
}

void PlayerCore::HoldSong(SongHold hold, bool pickUp) {
  // Its connection is dead or about to be: nothing more can come of this engine.
  if (m_Player) m_Player->stop();
  m_Hold = hold;
  m_PickUpWhenOnline = pickUp;
  if (!pickUp) m_NetworkWatch.stop();
  UpdatePlaying();
}

void PlayerCore::WatchNetwork() {
  if (m_NetworkWatch.isActive()) return;
  m_NetworkWatch.setInterval(kNetworkWatchMs);
  m_NetworkWatch.start();
}

void PlayerCore::OnNetworkWatch() {
  if (!NetworkThere()) return;
  m_NetworkWatch.stop();
  PickUpSong();
}

void PlayerCore::LetSongGo() {
  // A retry goes on after the wake; a held song stays held; a list on its way answers after the wake.
  if (!m_Player || m_Retry != RetryTarget::None || m_Hold != SongHold::None || ListLoading()) return;
  const bool wasPlaying = !m_State.paused;
  Log(LogLevel::Info, kModule, wasPlaying ? "suspending: the song is let go, to play again on waking"
                                          : "suspending: the paused song is let go");
  HoldSong(SongHold::SameSong, wasPlaying);
}

void PlayerCore::PickUpSong() {
  if (m_Retry != RetryTarget::None) {
    // A retry the sleep timer stopped stays stopped: only the user's play tries again.
    if (!m_RetryTimer.isActive()) return;
    if (NetworkThere())
      RetryNow();
    else
      WatchNetwork();
    return;
  }
  if (m_Hold != SongHold::SameSong || !m_PickUpWhenOnline) return;
  if (!NetworkThere()) {
    WatchNetwork();
    return;
  }
  Log(LogLevel::Info, kModule, "the network is there: the song plays again");
  StartCurSong();
}

void PlayerCore::ChooseSleepTimerEntry(int index) {
  const QStringList entries = m_SleepTimer.SheetEntries();
  if (index < 0 || index >= entries.size()) return;
  m_SleepTimer.ChooseSheetEntry(index);
  Log(LogLevel::Info, kModule, "sleep timer: " + entries[index].toStdString());
  ApplyVolume();
  ShowTimeText();
}

void PlayerCore::ApplyVolume() {
  if (m_Player) m_Player->SetVolume(static_cast<float>(m_State.volume * m_SleepTimer.VolumeFactor()));
}

void PlayerCore::SleepTimerTick() {
  if (!m_SleepTimer.IsRunning()) return;
  // Where the song is, for a fade into its end; nothing for a station, which has none.
  SleepTimer::SongProgress song;
  const CSongList& list = ActiveList();
  if (m_Player && m_Hold == SongHold::None && m_CurSongIndex >= 0 && m_CurSongIndex < list.Count() &&
      list.GetSong(static_cast<std::uint32_t>(m_CurSongIndex))->type != "st" && m_Player->bitRate() > 0) {
    const double length = m_Player->duration();
    if (length > 1) {
      song.position = m_Player->progress();
      song.length = length;
    }
  }
  m_SleepTimer.Tick(song);
  // Once it has run out, the expired handler has done the rest.
  if (!m_SleepTimer.IsRunning()) return;
  ApplyVolume();
  ShowTimeText();
}

void PlayerCore::SleepTimerExpired() {
  Log(LogLevel::Info, kModule, "sleep timer: time is up, playback pauses");
  PlayingBatch batch(*this);
  // The timer is off again: the slider's volume for the next play.
  ApplyVolume();
  ShowTimeText();
  if (m_Retry != RetryTarget::None) {
    // Already silent; no try may start the music in the night.
    m_RetryTimer.stop();
    m_NetworkWatch.stop();
    return;
  }
  if (m_Hold != SongHold::None) {
    m_PickUpWhenOnline = false;
    m_NetworkWatch.stop();
    SetPaused(true);
    return;
  }
  if (ChannelChangePending() || ListLoading()) {
    // A channel's songs on their way: the first of them is shown, not played.
    m_HoldNextStart = true;
    SetPaused(true);
    return;
  }
  if (!m_Player) return;
  const SonarelState state = m_Player->state();
  if (state == SonarelState::Paused) return;
  if (state == SonarelState::Playing) {
    m_Player->pause();
    if (m_Player->state() == SonarelState::Paused) {
      SetPaused(true);
      return;
    }
  }
  // Starting, waiting or between songs: nothing to pause, so nothing may start either.
  HoldSong(Ended(state) && m_SongPlayed ? SongHold::NextSong : SongHold::SameSong, false);
  SetPaused(true);
}

// The pause button on a held song: a song waiting for the network shows as playing, so the press
// pauses it; otherwise it plays, the same song again or, after the sleep timer's song end, the next.
void PlayerCore::PlayHeldSong() {
  if (m_Hold == SongHold::NextSong) {
    PlayNextSong();
    return;
  }
  if (m_PickUpWhenOnline) {
    m_PickUpWhenOnline = false;
    m_NetworkWatch.stop();
    SetPaused(true);
    return;
  }
  StartCurSong();
}

void PlayerCore::AwaitNetwork() {
  Log(LogLevel::Info, kModule, "the network is gone: the song waits for it");
  HoldSong(SongHold::SameSong, true);
  WatchNetwork();
}

}  // namespace lumitune
