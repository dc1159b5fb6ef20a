#pragma once
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace lumitune {

// The sleep timer of the options menu: after a number of minutes, or at the end of the song that plays,
// it fades the volume out over the last ten seconds and then asks the player to pause. Only Start,
// StartEndOfSong and Cancel change it: a lost connection, a new channel or a skip leave it running.
// Main thread only. It keeps no timer of its own: it moves when the player's progress tick calls Tick.
class SleepTimer {
 public:
  enum class Mode { Off, Minutes, EndOfSong };
  static constexpr double kFadeSeconds = 10.0;

  // Where the song is, for the fade of the end-of-song mode; both unknown for a station or a song that
  // has not started.
  struct SongProgress {
    std::optional<double> position;  // seconds
    std::optional<double> length;    // seconds, the engine's estimate
  };

  // clock: monotonic seconds (the player's own clock, so that tests can move it).
  explicit SleepTimer(std::function<double()> clock);

  // Called once when the timer runs out, with the timer already Off (so VolumeFactor is 1 again: the
  // player pauses and sets the slider's volume back for the next play).
  void SetExpiredHandler(std::function<void()> handler) { expired_ = std::move(handler); }

  // Runs out `minutes` from now (the menu offers 15, 30, 45 and 60); replaces a running timer. A count
  // below 1 changes nothing.
  void Start(int minutes);
  // Runs out at the end of the song that plays (or, if none ends naturally, the next one that does).
  void StartEndOfSong();
  void Cancel();

  Mode CurrentMode() const { return mode_; }
  bool IsRunning() const { return mode_ != Mode::Off; }

  // On every tick of the player's progress timer, playing or not; more often during the fade makes it
  // smoother. In Minutes mode, the tick at or after the deadline ends the timer.
  void Tick(const SongProgress& song = {});
  // The player calls this when a song has played to its end (not when it was skipped or failed), before
  // it moves on. True when that ended the timer: the expired handler has run, and the player stays on
  // pause instead of starting the next song.
  [[nodiscard]] bool TakeSongEnd();

  // What the player multiplies the slider's volume by: 1, except over the last ten seconds, where it
  // falls to 0.
  double VolumeFactor() const;
  bool IsFading() const { return VolumeFactor() < 1.0; }

  // The sheet that the options menu's "定时关闭" opens, top to bottom: "15分钟", "30分钟", "45分钟",
  // "60分钟", "播完这首", and "取消定时" while a timer runs (the first five indices never move).
  QStringList SheetEntries() const;
  // Acts on the entry at `index` of the sheet as it was shown. Any other index changes nothing.
  void ChooseSheetEntry(int index);

  // Shown in the time line beside the song's time: "定时 14:59" (minutes and seconds left, rounded up),
  // "播完这首" in the end-of-song mode, empty when off.
  QString RemainingText() const;

 private:
  void Expire();
  double SecondsLeft() const;

  std::function<double()> clock_;
  std::function<void()> expired_;
  Mode mode_ = Mode::Off;
  double deadline_ = 0;           // Minutes mode: the clock's reading at which it runs out
  double songSecondsLeft_ = -1;   // EndOfSong mode: from the last tick; negative while unknown
};

}  // namespace lumitune
