// The player's core without a screen, against lumitune-service: a service that goes away and comes
// back, a slow one, and what the core publishes meanwhile. The core's clock is the test's.
#include <QSignalSpy>
#include <limits>

#include "PlayerTestSupport.h"
#include "engine/Sonarel.h"

namespace lumitune::test {
namespace {

const QString kRetryStatus = QStringLiteral("无法连接到服务，正在重试…");

class PlayerCoreTest : public PlayerTest {
 protected:
  bool WaitPlaying(PlayerCore& core, double seconds = 20) {
    return RunUntil([&] { return core.Engine() && core.Engine()->isPlaying() && core.Engine()->progress() > 0; },
                    seconds);
  }
  // Playing again, and the tick has seen it: the retry is over.
  bool WaitRecovered(PlayerCore& core, double seconds = 20) {
    return RunUntil([&] { return core.Retrying() == RetryTarget::None && core.Engine() && core.Engine()->isPlaying(); },
                    seconds);
  }
  // Moves the core's clock on by whole seconds; the retry's timer looks at it four times a second.
  void Advance(double seconds) { clockOffsetUs_ += static_cast<std::uint64_t>(seconds * 1e6); }
  double SecondsToRetry(const PlayerCore& core) const {
    return (static_cast<double>(core.RetryAt()) - static_cast<double>(ClockNow())) / 1e6;
  }
  // A song list of these addresses (title "tN").
  static std::string Songs(const std::vector<std::string>& addresses) {
    std::string doc = "<playlist>";
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      doc += "<music id=\"" + std::to_string(700 + i) + "\" name=\"t" + n + "\" userName=\"s" + n + "\" url=\"" +
             addresses[i] + "\" type=\"fc\" />";
    }
    return doc + "</playlist>";
  }
  std::string Missing(int n) const { return service_->BaseUrl() + "/fault/notfound/audio/" + std::to_string(n) + ".mp3"; }
};

TEST(RetryDelays, GrowToAMinuteAndStayThere) {
  const int expected[] = {5, 10, 20, 40, 60, 60, 60};
  for (int attempt = 0; attempt < 7; ++attempt) EXPECT_EQ(PlayerCore::RetryDelaySeconds(attempt), expected[attempt]);
}

// Three songs that cannot be reached in a row: the core stops moving on, says why, sends no play log
// for them and tries again after 5 s, then 10; a press of next tries at once.
TEST_F(PlayerCoreTest, ThreeUnreachableSongsStopTheSkippingAndTheBackoffGrows) {
  PlayerCore* core = StartCore(Environment());
  ASSERT_TRUE(WaitPlaying(*core));
  const std::string good = *core->SongList().GetSong(1)->cacheurl;
  const std::size_t logs = Count("/radio.ashx", "playlog");
  QSignalSpy songs(core, &PlayerCore::songChanged);
  PassStartGuard();
  core->PlaySongList(Songs({Missing(1), Missing(2), Missing(3), good}));
  ASSERT_TRUE(RunUntil([&] { return core->Retrying() == RetryTarget::Song; }, 10)) << core->CurSongIndex();
  EXPECT_EQ(core->CurSongIndex(), 2) << "moved on after the third failure";
  EXPECT_EQ(songs.count(), 3);
  EXPECT_EQ(core->State().status, kRetryStatus);
  EXPECT_TRUE(core->State().paused) << "the pause button must not show ‖ over silence";
  EXPECT_NEAR(SecondsToRetry(*core), 5, 0.5);

  // Nothing moves while the clock stands: no song list goes through songs twice a second.
  const auto ticks = songs.count();
  ASSERT_TRUE(RunUntil([&] { return core->Engine() && core->Engine()->errorCode() == SonarelErrorCode::NoAudioData; }, 5));
  RunUntil([&] { return false; }, 1.2);
  EXPECT_EQ(songs.count(), ticks);
  EXPECT_EQ(core->CurSongIndex(), 2);

  // The clock reaches the try: the same song again, which fails again, and the next pause is 10 s.
  Advance(5);
  ASSERT_TRUE(RunUntil([&] { return songs.count() == ticks + 1; }, 5));
  EXPECT_EQ(core->CurSongIndex(), 2);
  ASSERT_TRUE(RunUntil([&] { return core->RetryAt() != std::numeric_limits<std::uint64_t>::max() &&
                                    SecondsToRetry(*core) > 6; }, 10));
  EXPECT_NEAR(SecondsToRetry(*core), 10, 0.5);

  // Next tries at once: the song that can be reached plays, and the status goes.
  PassStartGuard();
  core->PlayNextSong();
  ASSERT_TRUE(WaitRecovered(*core));
  EXPECT_TRUE(core->State().status.isEmpty());
  EXPECT_FALSE(core->State().paused);
  // None of the failed songs left a play log: a later request has arrived, and no log before it.
  PassStartGuard();
  core->StepChannel(1);
  ASSERT_TRUE(RunUntil([&] { return !core->ListLoading(); }, 10));
  EXPECT_EQ(Count("/radio.ashx", "playlog"), logs);
}

// The service stops while a song plays and comes back on its port: the core says so, waits, and
// plays on by itself once it answers.
TEST_F(PlayerCoreTest, AServiceThatStopsAndComesBackPlaysOnByItself) {
  PlayerCore* core = StartCore(Environment());
  ASSERT_TRUE(WaitPlaying(*core));
  service_->Stop();
  // The song ends (4 s at twice the speed); every next one is refused.
  ASSERT_TRUE(RunUntil([&] { return core->Retrying() == RetryTarget::Song; }, 20))
      << core->CurSongIndex() << " " << core->State().timeText.toStdString();
  EXPECT_EQ(core->State().status, kRetryStatus);
  RestartService();
  Advance(5);
  ASSERT_TRUE(WaitRecovered(*core));
  EXPECT_TRUE(core->State().status.isEmpty());
}

// The start with no service: the screen's first state comes at once, then the status; once the
// service answers, the channels and the songs come and play starts, without a restart.
TEST_F(PlayerCoreTest, AStartWithoutTheServiceRecoversWhenItComes) {
  service_->Stop();
  PlayerCore* core = StartCore(Environment());
  EXPECT_EQ(core->Retrying(), RetryTarget::ChannelList);
  EXPECT_EQ(core->State().status, kRetryStatus);
  EXPECT_TRUE(core->ChannelList().NameArr().empty());
  EXPECT_TRUE(Logged("m_SongList Count 0"));
  // A press of play tries at once: still nothing there, and the pause grows to 10 s.
  core->PlayPause();
  ASSERT_TRUE(RunUntil([&] { return core->RetryAt() != std::numeric_limits<std::uint64_t>::max() &&
                                    SecondsToRetry(*core) > 6; }, 10));
  EXPECT_NEAR(SecondsToRetry(*core), 10, 0.5);
  RestartService();
  Advance(10);
  ASSERT_TRUE(WaitRecovered(*core));
  EXPECT_EQ(core->ChannelList().NameArr().size(), Channels().size() + 1);
  EXPECT_EQ(core->State().songText, QStringLiteral("歌1 - 歌手1"));
  EXPECT_TRUE(core->State().status.isEmpty());
  EXPECT_EQ(Count("/radio.ashx", "log"), 0u) << "the start-up's usage log went to no one and is not sent again";
}

// A slow service: Start returns at once with the activity indicator; the tick and a skip leave the
// half-made state alone; a newer channel replaces the older request, and its songs play once.
TEST_F(PlayerCoreTest, ASlowServiceNeverHoldsTheCallerAndTheNewestChannelWins) {
  const std::string slow = "127.0.0.1:" + std::to_string(service_->Port()) + "/fault/delay=1500";
  PlayerCore* core = StartCore(Environment(slow), false);
  EXPECT_TRUE(core->State().busy);
  EXPECT_TRUE(core->ListLoading());
  EXPECT_FALSE(core->Engine());
  core->PlayNextSong();  // nothing to skip yet
  EXPECT_EQ(core->CurSongIndex(), 0);
  ASSERT_TRUE(RunUntil([&] { return !core->ListLoading(); }, 30));
  ASSERT_TRUE(WaitPlaying(*core));
  EXPECT_TRUE(RunUntil([&] { return !core->State().busy; }, 5)) << "the indicator stays once the song plays";

  // Two channel changes while the first's songs are on their way: only the second one's play.
  QSignalSpy songs(core, &PlayerCore::songChanged);
  const std::size_t logs = Count("/radio.ashx", "playlog");
  PassStartGuard();
  core->StepChannel(1);
  EXPECT_TRUE(core->State().busy);
  // Ticks pass over the stopped engine; a skip waits for the new list.
  RunUntil([&] { return false; }, 1.1);
  core->PlayNextSong();
  EXPECT_EQ(songs.count(), 0);
  EXPECT_EQ(core->CurSongIndex(), 0);
  PassStartGuard();
  core->StepChannel(1);  // the empty channel "3 空"
  PassStartGuard();
  core->StepChannel(-1);  // back to "2 夜曲"
  ASSERT_TRUE(RunUntil([&] { return !core->ListLoading(); }, 10));
  EXPECT_EQ(core->CurChannelIndex(), 2);
  EXPECT_EQ(core->SongList().Count(), Channels()[1].songs);
  EXPECT_EQ(songs.count(), 1) << "one list, one start";
  EXPECT_EQ(core->State().songText, QStringLiteral("歌1 - 歌手2"));
  EXPECT_EQ(Count("/radio.ashx", "playlog"), logs) << "a channel change sends no play log";
}

// Favourites while logged in against a slow service: each change returns before the service answers,
// a change made while a sync is in flight goes after it, and the service ends up with both.
TEST_F(PlayerCoreTest, FavouriteSyncsWithASlowServiceReturnAtOnceAndGoInTurn) {
  const std::string slow = "127.0.0.1:" + std::to_string(service_->Port()) + "/fault/delay=1000";
  PlayerCore* core = StartCore(Environment(slow));
  ASSERT_TRUE(WaitPlaying(*core));
  PassStartGuard();
  ASSERT_TRUE(AwaitRegister(*core, QStringLiteral("slow-user"), QStringLiteral("slow-Pw-42"), QString()));
  EXPECT_FALSE(core->PlayFav()) << "no favourites: the channel plays on";
  const std::string a = *core->SongList().GetSong(0)->songid, b = *core->SongList().GetSong(1)->songid;
  core->AddFav();
  EXPECT_TRUE(core->SyncBusy()) << "the addition waited for its reply";
  PassStartGuard();
  core->PlayNextSong();
  core->AddFav();
  EXPECT_TRUE(core->SyncBusy());
  EXPECT_EQ(core->Pending().addYc + core->Pending().addFc, a + "," + b + ",") << "both wait for the service";
  ASSERT_TRUE(RunUntil([&] { return !core->SyncBusy(); }, 20));
  const auto syncs = Requests("/radio.ashx", "sync");
  ASSERT_EQ(syncs.size(), 2u) << "one request per change, none twice";
  EXPECT_TRUE(core->Pending().addYc.empty() && core->Pending().addFc.empty());
  EXPECT_EQ(core->FavList().Count(), 2);
}

}  // namespace
}  // namespace lumitune::test
