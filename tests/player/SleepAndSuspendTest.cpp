// The player's core over a night: the sleep timer on the core's clock (fade, pause, the end of a song, a
// lost connection and a channel change in between, cancelling), and a song let go for a suspend or a
// lost network and picked up again, against lumitune-service.
#include <QRegularExpression>
#include <QSignalSpy>
#include <filesystem>

#include "PlayerTestSupport.h"
#include "engine/Sonarel.h"

namespace lumitune::test {
namespace {

class SleepAndSuspend : public PlayerTest {
 protected:
  PlayerCore* Start() {
    PlayerCore* core = StartCore(Environment());
    EXPECT_TRUE(WaitPlaying(*core));
    return core;
  }
  bool WaitPlaying(PlayerCore& core, double seconds = 20) {
    return RunUntil([&] { return core.Engine() && core.Engine()->isPlaying() && core.Engine()->progress() > 0; },
                    seconds);
  }
  void Advance(double seconds) { clockOffsetUs_ += static_cast<std::uint64_t>(seconds * 1e6); }
  // The sleep timer's seconds left as the time line shows them ("... 定时 14:59"), -1 when it shows none.
  static int SecondsShown(const PlayerCore& core) {
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("  定时 (\\d\\d):(\\d\\d)$")).match(core.State().timeText);
    return m.hasMatch() ? m.captured(1).toInt() * 60 + m.captured(2).toInt() : -1;
  }
  static double EngineVolume(const PlayerCore& core) { return core.Engine() ? core.Engine()->volume() : -1; }
  std::string LastAudioPath() const {
    const auto audio = Requests("/audio/");
    return audio.empty() ? std::string() : audio.back().path;
  }
  // Nothing may start for a while: long enough for a 4-second song at twice the speed to have ended.
  void Observe() { RunFor(2.5); }
};

TEST_F(SleepAndSuspend, FifteenMinutesFadeOutThenPauseAndTheSlidersVolumeComesBack) {
  PlayerCore* core = Start();
  core->SetVolume(0.8);
  core->ChooseSleepTimerEntry(0);  // "15分钟"
  EXPECT_EQ(core->Timer().CurrentMode(), SleepTimer::Mode::Minutes);
  EXPECT_NEAR(SecondsShown(*core), 15 * 60, 2) << core->State().timeText.toStdString();
  EXPECT_FLOAT_EQ(static_cast<float>(EngineVolume(*core)), 0.8f);

  // Five seconds before the end the engine plays softly; the slider's volume stays.
  Advance(15 * 60 - 5);
  ASSERT_TRUE(RunUntil([&] { return EngineVolume(*core) >= 0 && EngineVolume(*core) < 0.8 * 0.5; }, 10))
      << EngineVolume(*core);
  EXPECT_EQ(core->State().volume, 0.8);
  EXPECT_TRUE(core->Playing());
  EXPECT_FALSE(core->State().paused);
  EXPECT_LE(SecondsShown(*core), 5);

  Advance(5);
  ASSERT_TRUE(RunUntil([&] { return !core->Timer().IsRunning(); }, 10));
  EXPECT_TRUE(core->State().paused);
  EXPECT_FALSE(core->Playing());
  EXPECT_FALSE(core->Engine()->isPlaying());
  EXPECT_FLOAT_EQ(static_cast<float>(EngineVolume(*core)), 0.8f) << "the next play starts at the slider's volume";
  EXPECT_EQ(SecondsShown(*core), -1) << core->State().timeText.toStdString();
  EXPECT_FALSE(core->State().timeText.contains(QStringLiteral("定时")));
  const std::size_t songs = Count("/audio/");
  const std::int32_t index = core->CurSongIndex();
  Observe();
  EXPECT_EQ(Count("/audio/"), songs) << "a song started after the timer ran out";
  EXPECT_EQ(core->CurSongIndex(), index);
  EXPECT_TRUE(core->State().paused);

  // Play goes on as after any pause.
  PassStartGuard();
  core->PlayPause();
  ASSERT_TRUE(WaitPlaying(*core));
  EXPECT_TRUE(core->Playing());
  EXPECT_FLOAT_EQ(static_cast<float>(EngineVolume(*core)), 0.8f);
}

TEST_F(SleepAndSuspend, EndOfThisSongFadesItOutAndHoldsTheNextUntilPlay) {
  PlayerCore* core = Start();
  const std::int32_t index = core->CurSongIndex();
  const std::size_t songs = Count("/audio/");
  const std::size_t logs = Count("/radio.ashx", "playlog");
  core->ChooseSleepTimerEntry(4);  // "播完这首"
  EXPECT_TRUE(core->State().timeText.endsWith(QStringLiteral("  播完这首"))) << core->State().timeText.toStdString();
  // A 4-second song is in its last ten seconds throughout: it plays softer as it goes.
  ASSERT_TRUE(RunUntil([&] { return core->Engine()->isPlaying() && EngineVolume(*core) < 0.9; }, 10))
      << EngineVolume(*core);

  ASSERT_TRUE(RunUntil([&] { return core->Hold() == SongHold::NextSong; }, 20));
  EXPECT_FALSE(core->Timer().IsRunning());
  EXPECT_TRUE(core->State().paused);
  EXPECT_FALSE(core->Playing());
  EXPECT_EQ(core->CurSongIndex(), index);
  EXPECT_FLOAT_EQ(static_cast<float>(EngineVolume(*core)), 1.0f);
  EXPECT_FALSE(core->State().timeText.contains(QStringLiteral("播完这首")));
  Observe();
  EXPECT_EQ(Count("/audio/"), songs) << "the next song started";
  EXPECT_EQ(Count("/radio.ashx", "playlog"), logs);

  // Play: the next song, and the play log of the one that ended.
  PassStartGuard();
  core->PlayPause();
  ASSERT_TRUE(WaitPlaying(*core));
  EXPECT_EQ(core->CurSongIndex(), (index + 1) % core->SongList().Count());
  EXPECT_EQ(Count("/audio/"), songs + 1);
  // The play log goes on its own way, after the song's request or before it.
  EXPECT_TRUE(RunUntil([&] { return Count("/radio.ashx", "playlog") == logs + 1; }, 10));
  EXPECT_EQ(core->Hold(), SongHold::None);
}

TEST_F(SleepAndSuspend, ALostConnectionAndAChannelChangeDoNotResetTheTimer) {
  PlayerCore* core = Start();
  core->ChooseSleepTimerEntry(0);
  // The service goes: the songs cannot be reached and the core waits to try again, silent.
  service_->Stop();
  ASSERT_TRUE(RunUntil([&] { return core->Retrying() == RetryTarget::Song; }, 20));
  EXPECT_FALSE(core->Playing());
  Advance(10 * 60);
  ASSERT_TRUE(RunUntil([&] { return SecondsShown(*core) >= 0 && SecondsShown(*core) <= 5 * 60; }, 5));
  EXPECT_GE(SecondsShown(*core), 5 * 60 - 30);
  EXPECT_EQ(core->Timer().CurrentMode(), SleepTimer::Mode::Minutes);

  RestartService();
  Advance(60);
  ASSERT_TRUE(RunUntil([&] { return core->Retrying() == RetryTarget::None && core->Playing(); }, 20));
  PassStartGuard();
  core->StepChannel(1);
  ASSERT_TRUE(RunUntil([&] { return !core->ListLoading(); }, 10));
  ASSERT_TRUE(WaitPlaying(*core));
  EXPECT_EQ(core->Timer().CurrentMode(), SleepTimer::Mode::Minutes);
  EXPECT_LE(SecondsShown(*core), 4 * 60);
  EXPECT_GE(SecondsShown(*core), 4 * 60 - 30);

  // It runs out where it was set to: 15 minutes after it was chosen.
  Advance(4 * 60 - 40);
  RunFor(1);
  EXPECT_TRUE(core->Timer().IsRunning());
  Advance(40);
  ASSERT_TRUE(RunUntil([&] { return !core->Timer().IsRunning(); }, 10));
  EXPECT_TRUE(core->State().paused);
  EXPECT_FALSE(core->Playing());
}

// Run out while a channel picked in the chooser is on its way: its first song is shown, not played.
TEST_F(SleepAndSuspend, RunningOutDuringAChannelChangeHoldsTheNewChannelsFirstSong) {
  PlayerCore* core = Start();
  core->ChooseSleepTimerEntry(0);
  const std::size_t songs = Count("/audio/");
  PassStartGuard();
  core->SelectChannel(2);
  Advance(15 * 60);
  ASSERT_TRUE(RunUntil([&] { return !core->Timer().IsRunning(); }, 10));
  ASSERT_TRUE(RunUntil([&] { return !core->ChannelChangePending() && !core->ListLoading(); }, 10));
  EXPECT_EQ(core->State().songText, QStringLiteral("歌1 - 歌手2"));
  EXPECT_EQ(core->Hold(), SongHold::SameSong);
  EXPECT_TRUE(core->State().paused);
  EXPECT_FALSE(core->Playing());
  Observe();
  EXPECT_EQ(Count("/audio/"), songs) << "the new channel's song played after the timer ran out";

  core->PlayPause();
  ASSERT_TRUE(WaitPlaying(*core));
  EXPECT_EQ(Count("/audio/"), songs + 1);
  EXPECT_TRUE(core->Playing());
}

TEST_F(SleepAndSuspend, CancellingInTheFadeGivesTheVolumeBackAtOnceAndNothingPauses) {
  PlayerCore* core = Start();
  core->ChooseSleepTimerEntry(1);  // "30分钟"
  Advance(30 * 60 - 4);
  ASSERT_TRUE(RunUntil([&] { return EngineVolume(*core) >= 0 && EngineVolume(*core) < 0.5; }, 10));
  EXPECT_EQ(core->SleepTimerEntries().back(), QStringLiteral("取消定时"));
  core->ChooseSleepTimerEntry(5);  // "取消定时"
  EXPECT_FALSE(core->Timer().IsRunning());
  EXPECT_FLOAT_EQ(static_cast<float>(EngineVolume(*core)), 1.0f);
  EXPECT_FALSE(core->State().timeText.contains(QStringLiteral("定时")));
  Advance(10);
  Observe();
  EXPECT_FALSE(core->State().paused);
  EXPECT_TRUE(core->Playing());
  EXPECT_EQ(core->SleepTimerEntries().size(), 5);
}

// The machine suspends while a song plays: the song is let go without a play log and without moving
// on; on the way up it plays again, once the network is there.
TEST_F(SleepAndSuspend, ASuspendLetsTheSongGoAndTheWakePlaysTheSameSongOnceTheNetworkIsThere) {
  PlayerCore* core = Start();
  QSignalSpy playing(core, &PlayerCore::playingChanged);
  const std::int32_t index = core->CurSongIndex();
  const std::string song = LastAudioPath();
  const std::size_t songs = Count("/audio/");
  const std::size_t logs = Count("/radio.ashx", "playlog");

  core->LetSongGo();
  EXPECT_EQ(core->Hold(), SongHold::SameSong);
  EXPECT_FALSE(core->Playing());
  ASSERT_EQ(playing.count(), 1);
  EXPECT_FALSE(playing.at(0).at(0).toBool());
  EXPECT_FALSE(core->Engine()->isPlaying());
  // The network is not back yet when the machine is.
  networkStatus_ = [](const std::string&) { return 0; };
  core->PickUpSong();
  Observe();
  EXPECT_EQ(Count("/audio/"), songs);
  EXPECT_EQ(core->CurSongIndex(), index);

  networkStatus_ = [](const std::string&) { return 1; };
  ASSERT_TRUE(RunUntil([&] { return Count("/audio/") == songs + 1; }, 10));
  EXPECT_EQ(LastAudioPath(), song);
  ASSERT_TRUE(WaitPlaying(*core));
  EXPECT_EQ(core->CurSongIndex(), index);
  EXPECT_EQ(Count("/radio.ashx", "playlog"), logs) << "a play log for a song let go, or a skip";
  EXPECT_TRUE(core->Playing());
  EXPECT_EQ(core->Hold(), SongHold::None);
}

TEST_F(SleepAndSuspend, APausedSongLetGoStaysPausedOnWakingAndPlayStartsItAgain) {
  PlayerCore* core = Start();
  core->PlayPause();
  ASSERT_TRUE(core->State().paused);
  const std::string song = LastAudioPath();
  const std::size_t songs = Count("/audio/");
  core->LetSongGo();
  core->PickUpSong();
  Observe();
  EXPECT_EQ(Count("/audio/"), songs);
  EXPECT_TRUE(core->State().paused);
  EXPECT_FALSE(core->Playing());

  core->PlayPause();
  ASSERT_TRUE(WaitPlaying(*core));
  EXPECT_EQ(Count("/audio/"), songs + 1);
  EXPECT_EQ(LastAudioPath(), song);
}

// The network goes while a song streams: the song waits for it instead of being skipped, and plays
// again from the start once the network is back.
TEST_F(SleepAndSuspend, ANetworkLostMidSongHoldsTheSongUntilItIsBack) {
  PlayerCore* core = Start();
  const CSong* second = core->SongList().GetSong(1);
  const auto file = std::filesystem::path(musicDir_) / Channels()[0].name / "song2.mp3";
  const auto cut = std::to_string(std::filesystem::file_size(file) * 2 / 3);
  const std::string base = service_->BaseUrl();
  const std::string url = base + "/fault/close=" + cut + second->cacheurl->substr(base.size());
  networkStatus_ = [](const std::string&) { return 0; };
  const std::size_t logs = Count("/radio.ashx", "playlog");
  PassStartGuard();
  core->PlaySongList("<playlist><music id=\"5\" name=\"cut\" url=\"" + url + "\" type=\"fc\" />" +
                     "<music id=\"6\" name=\"next\" url=\"" + *second->cacheurl + "\" type=\"fc\" /></playlist>");
  ASSERT_TRUE(RunUntil([&] { return core->Hold() == SongHold::SameSong; }, 20)) << core->State().timeText.toStdString();
  EXPECT_EQ(core->CurSongIndex(), 0);
  EXPECT_FALSE(core->Playing());
  const std::size_t songs = Count("/audio/");
  Observe();
  EXPECT_EQ(Count("/audio/"), songs);
  EXPECT_EQ(core->CurSongIndex(), 0) << "skipped while the network was gone";

  networkStatus_ = [](const std::string&) { return 1; };
  ASSERT_TRUE(RunUntil([&] { return Count("/audio/") == songs + 1; }, 10));
  EXPECT_EQ(Requests("/audio/").back().path, Requests("/audio/")[songs - 1].path) << "not the same song";
  EXPECT_EQ(Count("/radio.ashx", "playlog"), logs);
}

}  // namespace
}  // namespace lumitune::test
