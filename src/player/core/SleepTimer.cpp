#include "player/core/SleepTimer.h"

#include <algorithm>
#include <cmath>

namespace lumitune {
namespace {

constexpr int kSheetMinutes[] = {15, 30, 45, 60};
constexpr int kEndOfSongEntry = 4;
constexpr int kCancelEntry = 5;

}  // namespace

SleepTimer::SleepTimer(std::function<double()> clock) : clock_(std::move(clock)) {}

void SleepTimer::Start(int minutes) {
  if (minutes < 1) return;
  mode_ = Mode::Minutes;
  deadline_ = clock_() + minutes * 60.0;
  songSecondsLeft_ = -1;
}

void SleepTimer::StartEndOfSong() {
  mode_ = Mode::EndOfSong;
  songSecondsLeft_ = -1;
}

void SleepTimer::Cancel() {
  mode_ = Mode::Off;
  songSecondsLeft_ = -1;
}

void SleepTimer::Tick(const SongProgress& song) {
  switch (mode_) {
    case Mode::Off:
      return;
    case Mode::Minutes:
      if (clock_() >= deadline_) Expire();
      return;
    case Mode::EndOfSong:
      // A new song, a station or a song still starting shows as a position far from any end: no fade.
      songSecondsLeft_ = (song.position && song.length && *song.length > 0)
                             ? std::max(0.0, *song.length - *song.position)
                             : -1;
      return;
  }
}

bool SleepTimer::TakeSongEnd() {
  if (mode_ != Mode::EndOfSong) return false;
  Expire();
  return true;
}

void SleepTimer::Expire() {
  mode_ = Mode::Off;
  songSecondsLeft_ = -1;
  if (expired_) expired_();
}

double SleepTimer::SecondsLeft() const {
  switch (mode_) {
    case Mode::Minutes:
      return std::max(0.0, deadline_ - clock_());
    case Mode::EndOfSong:
      return songSecondsLeft_;
    case Mode::Off:
      break;
  }
  return -1;
}

double SleepTimer::VolumeFactor() const {
  const double left = SecondsLeft();
  if (left < 0 || left >= kFadeSeconds) return 1.0;
  // Squared, so that the loudness falls about evenly rather than mostly in the last seconds.
  const double linear = left / kFadeSeconds;
  return linear * linear;
}

QStringList SleepTimer::SheetEntries() const {
  QStringList entries;
  for (int minutes : kSheetMinutes) entries << QStringLiteral("%1分钟").arg(minutes);
  entries << QStringLiteral("播完这首");
  if (IsRunning()) entries << QStringLiteral("取消定时");
  return entries;
}

void SleepTimer::ChooseSheetEntry(int index) {
  if (index >= 0 && index < kEndOfSongEntry) Start(kSheetMinutes[index]);
  else if (index == kEndOfSongEntry) StartEndOfSong();
  else if (index == kCancelEntry) Cancel();
}

QString SleepTimer::RemainingText() const {
  switch (mode_) {
    case Mode::Minutes: {
      // Whole seconds up, but not for the rounding error of a difference of two large clock readings,
      // which made a timer just set read one second over its length.
      const int seconds = static_cast<int>(std::ceil(SecondsLeft() - 1e-6));
      return QString::asprintf("定时 %02d:%02d", seconds / 60, seconds % 60);
    }
    case Mode::EndOfSong:
      return QStringLiteral("播完这首");
    case Mode::Off:
      break;
  }
  return QString();
}

}  // namespace lumitune
