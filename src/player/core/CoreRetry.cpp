// A service that goes away: songs that cannot be reached, lists that do not come, and trying again
// with a growing pause instead of running through the whole list twice a second.
#include <chrono>
#include <limits>

#include "base/Log.h"
#include "engine/Sonarel.h"
#include "player/core/PlayerCore.h"

namespace lumitune {
namespace {

constexpr int kFailuresBeforeRetry = 3;
constexpr std::uint64_t kNotScheduled = std::numeric_limits<std::uint64_t>::max();

}  // namespace

int PlayerCore::RetryDelaySeconds(int attempt) {
  static constexpr int kDelays[] = {5, 10, 20, 40, 60};
  if (attempt < 0) attempt = 0;
  return kDelays[attempt < 5 ? attempt : 4];
}

std::uint64_t PlayerCore::NowUs() const {
  if (env_.clock) return env_.clock();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Error 7 (or the 15 s wait) before a single sample: the song could not be reached, which says more
// about the service than about the song.
void PlayerCore::SongFailed() {
  m_SongFailed = true;
  UpdateBusy();
  ++m_FailuresInRow;
  if (m_Retry != RetryTarget::None) {
    m_Retry = RetryTarget::Song;
    ScheduleRetry();
    return;
  }
  if (m_FailuresInRow >= kFailuresBeforeRetry) {
    Log("songs cannot be reached; trying again later");
    m_Retry = RetryTarget::Song;
    m_RetryAttempt = 0;
    ScheduleRetry();
    return;
  }
  PlayNextSong();
}

// A station has no end to move on from: whatever stops it, before its first sample or after hours of
// play, is tried again with the pauses of a service that went away, until the user moves on.
void PlayerCore::StationFailed() {
  m_SongFailed = true;
  if (m_Retry == RetryTarget::None) {
    Log("the station cannot be reached; trying again later");
    m_RetryAttempt = 0;
  }
  m_Retry = RetryTarget::Song;
  if (m_State.status.isEmpty()) {
    m_State.status = QStringLiteral("无法连接到电台，正在重试…");
    emit statusChanged();
  }
  ScheduleRetry();
}

// A list that did not come leaves nothing to move on to: the retry starts at once.
void PlayerCore::ListFailed(RetryTarget what) {
  if (m_Retry == RetryTarget::None) {
    Log("the service cannot be reached; trying again later");
    m_RetryAttempt = 0;
  }
  m_Retry = what;
  ScheduleRetry();
}

void PlayerCore::ScheduleRetry() {
  m_RetryAt = NowUs() + static_cast<std::uint64_t>(RetryDelaySeconds(m_RetryAttempt)) * 1000000u;
  ++m_RetryAttempt;
  // Stopped here, not ended by itself: the tick leaves it alone until the next try replaces it.
  StopEngine();
  m_SongFailed = true;
  UpdateBusy();
  SetPaused(true);
  if (m_State.status.isEmpty()) {
    m_State.status = QStringLiteral("无法连接到服务，正在重试…");
    emit statusChanged();
  }
  m_RetryTimer.start();
  // A network that went away is watched for: its return tries again at once.
  if (!NetworkThere()) WatchNetwork();
}

void PlayerCore::OnRetryTimer() {
  if (m_Retry == RetryTarget::None || NowUs() < m_RetryAt) return;
  RetryNow();
}

void PlayerCore::RetryNow() {
  // Once per try: the try's own failure schedules the next.
  m_RetryAt = kNotScheduled;
  switch (m_Retry) {
    case RetryTarget::None:
      return;
    case RetryTarget::Song:
      if (ActiveList().Count() > 0) {
        StartCurSong();
      } else {
        m_Retry = RetryTarget::SongList;
        RetryNow();
      }
      return;
    case RetryTarget::SongList:
      if (m_ChannelList->NameArr().empty()) {
        m_Retry = RetryTarget::ChannelList;
        RetryNow();
        return;
      }
      GetSongList();
      return;
    case RetryTarget::ChannelList:
      FetchChannelList();
      return;
  }
}

void PlayerCore::LeaveRetry() {
  m_FailuresInRow = 0;
  if (m_Retry == RetryTarget::None && m_State.status.isEmpty()) return;
  m_Retry = RetryTarget::None;
  m_RetryAttempt = 0;
  m_RetryAt = 0;
  m_RetryTimer.stop();
  m_State.status.clear();
  emit statusChanged();
  UpdatePlaying();
}

}  // namespace lumitune
