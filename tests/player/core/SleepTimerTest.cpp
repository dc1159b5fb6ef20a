#include "player/core/SleepTimer.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumitune {
namespace {

// A sleep timer on a clock the test moves, ticked every half second as the player's progress timer does.
class SleepTimerTest : public ::testing::Test {
 protected:
  SleepTimerTest() : timer_([this] { return now_; }) {
    timer_.SetExpiredHandler([this] {
      expiries_.push_back(now_);
      factorAtExpiry_ = timer_.VolumeFactor();
      modeAtExpiry_ = timer_.CurrentMode();
    });
  }

  // Ticks until the clock reads `until`, recording the volume factor seen after each tick.
  void RunTo(double until, SleepTimer::SongProgress song = {}, double songStart = -1) {
    while (now_ + 0.5 <= until + 1e-9) {
      now_ += 0.5;
      if (songStart >= 0) song.position = now_ - songStart;
      timer_.Tick(song);
      factors_.push_back({now_, timer_.VolumeFactor()});
    }
  }

  // The factors seen after `from`, up to `to`.
  std::vector<double> FactorsBetween(double from, double to) const {
    std::vector<double> out;
    for (auto& [at, factor] : factors_)
      if (at > from && at <= to) out.push_back(factor);
    return out;
  }

  double now_ = 1000;  // the clock need not start at 0
  SleepTimer timer_;
  std::vector<double> expiries_;
  std::vector<std::pair<double, double>> factors_;
  double factorAtExpiry_ = -1;
  SleepTimer::Mode modeAtExpiry_ = SleepTimer::Mode::Minutes;
};

TEST_F(SleepTimerTest, FifteenMinutesFadeOverTheLastTenSecondsThenPauseOnce) {
  timer_.Start(15);
  EXPECT_EQ(timer_.RemainingText(), QStringLiteral("定时 15:00"));
  RunTo(1000 + 15 * 60 - 10);
  EXPECT_TRUE(expiries_.empty());
  for (double f : FactorsBetween(1000, 1000 + 15 * 60 - 10)) ASSERT_EQ(f, 1.0);
  EXPECT_EQ(timer_.RemainingText(), QStringLiteral("定时 00:10"));

  RunTo(1000 + 15 * 60 - 0.5);
  const std::vector<double> fade = FactorsBetween(1000 + 15 * 60 - 10, 1000 + 15 * 60);
  ASSERT_EQ(fade.size(), 19u);
  EXPECT_LT(fade.front(), 1.0);
  for (size_t i = 1; i < fade.size(); ++i) EXPECT_LT(fade[i], fade[i - 1]) << "step " << i;
  EXPECT_LT(fade.back(), 0.01);
  EXPECT_TRUE(expiries_.empty());
  EXPECT_EQ(timer_.RemainingText(), QStringLiteral("定时 00:01"));

  // The pause comes at 15 minutes, not before, and with the timer off and the volume factor back at 1.
  RunTo(1000 + 15 * 60 + 30);
  ASSERT_EQ(expiries_.size(), 1u);
  EXPECT_DOUBLE_EQ(expiries_[0], 1000 + 15 * 60);
  EXPECT_EQ(modeAtExpiry_, SleepTimer::Mode::Off);
  EXPECT_EQ(factorAtExpiry_, 1.0);
  EXPECT_EQ(timer_.RemainingText(), QString());
  EXPECT_FALSE(timer_.TakeSongEnd());
}

TEST_F(SleepTimerTest, EachMenuDurationRunsOutAtItsMinuteAndALaterStartReplacesAnEarlierOne) {
  for (int minutes : {15, 30, 45, 60}) {
    expiries_.clear();
    const double start = now_;
    timer_.Start(minutes);
    RunTo(start + minutes * 60 + 1);
    ASSERT_EQ(expiries_.size(), 1u) << minutes;
    EXPECT_DOUBLE_EQ(expiries_[0], start + minutes * 60) << minutes;
  }
  expiries_.clear();
  const double start = now_;
  timer_.Start(60);
  RunTo(start + 60);
  timer_.Start(15);
  RunTo(start + 60 + 15 * 60 + 1);
  ASSERT_EQ(expiries_.size(), 1u);
  EXPECT_DOUBLE_EQ(expiries_[0], start + 60 + 15 * 60);

  timer_.Start(0);
  timer_.Start(-5);
  EXPECT_FALSE(timer_.IsRunning());
}

TEST_F(SleepTimerTest, EndOfSongFadesOverTheSongsLastTenSecondsAndPausesAtItsEnd) {
  timer_.StartEndOfSong();
  EXPECT_EQ(timer_.RemainingText(), QStringLiteral("播完这首"));
  // A song of 200 s that started at 1000: no minutes count in this mode, only the song's end.
  RunTo(1000 + 189.5, {std::nullopt, 200.0}, 1000);
  for (double f : FactorsBetween(1000, 1000 + 190)) ASSERT_EQ(f, 1.0);
  RunTo(1000 + 200, {std::nullopt, 200.0}, 1000);
  const std::vector<double> fade = FactorsBetween(1000 + 190, 1000 + 200);
  ASSERT_FALSE(fade.empty());
  for (size_t i = 1; i < fade.size(); ++i) EXPECT_LT(fade[i], fade[i - 1]);
  EXPECT_EQ(fade.back(), 0.0);
  EXPECT_TRUE(expiries_.empty()) << "only the song's end pauses";

  EXPECT_TRUE(timer_.TakeSongEnd());
  ASSERT_EQ(expiries_.size(), 1u);
  EXPECT_EQ(factorAtExpiry_, 1.0);
  EXPECT_FALSE(timer_.IsRunning());
  EXPECT_FALSE(timer_.TakeSongEnd()) << "the next song plays on normally";
  EXPECT_EQ(expiries_.size(), 1u);
}

TEST_F(SleepTimerTest, ALostConnectionOrAChannelChangeDoesNotResetIt) {
  // Minutes: ticks of a failing song (nothing known of it) and of a new channel's song go by; the
  // deadline stays where it was.
  timer_.Start(15);
  RunTo(1000 + 300, {10.0, 200.0});
  RunTo(1000 + 600, {});  // the retry state: no song
  RunTo(1000 + 15 * 60 + 1, {0.0, 90.0}, 1000 + 600);
  ASSERT_EQ(expiries_.size(), 1u);
  EXPECT_DOUBLE_EQ(expiries_[0], 1000 + 15 * 60);

  // End of song: a song that fails near its end, then another channel's song, fading where the first
  // had faded: the volume comes back for the new song, and its own end pauses.
  expiries_.clear();
  const double start = now_;
  timer_.StartEndOfSong();
  RunTo(start + 195, {std::nullopt, 200.0}, start);
  EXPECT_LT(timer_.VolumeFactor(), 1.0);
  RunTo(start + 230, {});
  EXPECT_EQ(timer_.VolumeFactor(), 1.0);
  RunTo(start + 260, {std::nullopt, 120.0}, start + 230);
  EXPECT_EQ(timer_.VolumeFactor(), 1.0);
  EXPECT_TRUE(expiries_.empty());
  EXPECT_EQ(timer_.RemainingText(), QStringLiteral("播完这首"));
  EXPECT_TRUE(timer_.TakeSongEnd());
  EXPECT_EQ(expiries_.size(), 1u);
}

TEST_F(SleepTimerTest, CancelEndsItEvenDuringTheFade) {
  struct Case {
    const char* name;
    bool endOfSong;
  };
  for (const Case& c : {Case{"minutes", false}, Case{"end of song", true}}) {
    expiries_.clear();
    const double start = now_;
    if (c.endOfSong) {
      timer_.StartEndOfSong();
      RunTo(start + 195, {std::nullopt, 200.0}, start);
    } else {
      timer_.Start(15);
      RunTo(start + 15 * 60 - 5);
    }
    ASSERT_LT(timer_.VolumeFactor(), 1.0) << c.name;
    timer_.Cancel();
    EXPECT_EQ(timer_.VolumeFactor(), 1.0) << c.name;
    EXPECT_EQ(timer_.RemainingText(), QString()) << c.name;
    RunTo(now_ + 3600, {0.0, 200.0});
    EXPECT_FALSE(timer_.TakeSongEnd()) << c.name;
    EXPECT_TRUE(expiries_.empty()) << c.name;
  }
}

TEST_F(SleepTimerTest, TheSheetOffersCancelOnlyWhileATimerRunsAndEachEntryDoesWhatItSays) {
  const QStringList off{"15分钟", "30分钟", "45分钟", "60分钟", "播完这首"};
  EXPECT_EQ(timer_.SheetEntries(), off);
  timer_.ChooseSheetEntry(5);  // "取消定时" on a sheet shown before the timer ran out
  timer_.ChooseSheetEntry(-1);
  timer_.ChooseSheetEntry(6);
  EXPECT_FALSE(timer_.IsRunning());

  struct Case {
    int index;
    SleepTimer::Mode mode;
    QString text;
  };
  for (const Case& c : {Case{0, SleepTimer::Mode::Minutes, "定时 15:00"}, Case{1, SleepTimer::Mode::Minutes, "定时 30:00"},
                        Case{2, SleepTimer::Mode::Minutes, "定时 45:00"}, Case{3, SleepTimer::Mode::Minutes, "定时 60:00"},
                        Case{4, SleepTimer::Mode::EndOfSong, "播完这首"}}) {
    timer_.ChooseSheetEntry(c.index);
    EXPECT_EQ(timer_.CurrentMode(), c.mode) << c.index;
    EXPECT_EQ(timer_.RemainingText(), c.text) << c.index;
    EXPECT_EQ(timer_.SheetEntries(), off + QStringList{"取消定时"}) << c.index;
    timer_.ChooseSheetEntry(5);
    EXPECT_FALSE(timer_.IsRunning()) << c.index;
    EXPECT_EQ(timer_.SheetEntries(), off) << c.index;
  }
}

}  // namespace
}  // namespace lumitune
