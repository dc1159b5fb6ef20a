// The player controller on the offscreen platform against lumitune-service, with the real engine
// playing through the offline output.
#include <QSlider>
#include <QTextDocument>
#include <ctime>
#include <regex>

#include "PlayerTestSupport.h"
#include "engine/Sonarel.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/ImageButton.h"
#include "screens/ChannellistsViewController.h"
#include "ui_PlayerViewController.h"

namespace lumitune::test {
namespace {

std::string Label(QLabel* label) { return label->text().toStdString(); }

// A song-list document with one song per address (title "tN", singer "sN").
std::string SongListDocument(const std::vector<std::string>& addresses) {
  // The address goes in the url attribute, which is the one the player streams from; addres holds
  // a made-up source. Nothing is escaped, so an address must not contain quotes or ampersands. An
  // empty vector gives a playlist without songs.
  std::string doc = "<playlist>";
  int i = 0;
  for (const std::string& url : addresses) {
    ++i;
    doc += "<music id=\"" + std::to_string(900 + i) + "\" name=\"t" + std::to_string(i) + "\" userName=\"s" +
           std::to_string(i) + "\" addres=\"http://source.example/" + std::to_string(i) + ".mp3\" url=\"" + url + "\" type=\"fc\" />";
  }
  return doc + "</playlist>";
}

class PlayerController : public PlayerTest {
 protected:
  std::string Base() const { return service_->BaseUrl(); }
  // The address of the first song of the first channel, with fault knobs in front when given.
  std::string SongUrl(int song, const std::string& knobs = "") const {
    // Counts from 0 in the list the player holds now, so song must lie within it. Take the
    // addresses before PlayList() replaces that list, or as its arguments, which are evaluated
    // before the call.
    const auto& list = player_->Core().SongList();
    std::string url = *list.GetSong(static_cast<std::uint32_t>(song))->cacheurl;
    if (knobs.empty()) return url;
    // Puts the knobs between the base and the path: with "notfound", Base()/audio/7.mp3 becomes
    // Base()/fault/notfound/audio/7.mp3. This relies on the address starting with Base().
    return Base() + "/fault/" + knobs + url.substr(Base().size());
  }
  // Replaces the channel's songs and plays the first, past the start guard.
  void PlayList(const std::vector<std::string>& addresses) {
    // A start that follows the last one too closely is ignored, so without this the new list's
    // first song might not begin.
    PassStartGuard();
    player_->Core().PlaySongList(SongListDocument(addresses));
  }
  bool WaitPlaying(double seconds = 20) {
    // The engine is tested first because there is none until a song has been started.
    return RunUntil([&] { return player_->Core().Engine() && player_->Core().Engine()->isPlaying(); }, seconds);
  }
};

// Index 0 is "音乐盒", so the service's first channel, Channels()[0], sits at index 1. The three
// labels show the left neighbour, the current channel and the right neighbour.
TEST_F(PlayerController, StartUpShowsChannelOneBetweenItsNeighboursAndPlaysItsFirstSong) {
  PlayerViewController* p = StartPlayer();
  EXPECT_EQ(p->Core().CurChannelIndex(), 1);
  EXPECT_EQ(Label(p->ui->ChannelLabel1), "音乐盒");
  EXPECT_EQ(Label(p->ui->ChannelLabel2), Channels()[0].name);
  EXPECT_EQ(Label(p->ui->ChannelLabel3), Channels()[1].name);
  EXPECT_EQ(Label(p->ui->SongLabel), "歌1 - 歌手1");
  ASSERT_TRUE(WaitPlaying());
  // The start-up's requests in their order: channels, usage log, the channel's songs, then the song.
  std::vector<std::string> order;
  for (const auto& r : service_->Requests()) {
    // A request without an act is kept as "?" so that it still takes its place in the order and
    // breaks the comparison.
    if (r.path == "/radio.ashx") order.push_back(r.query.count("act") ? r.query.at("act") : "?");
    else if (r.path == "/handlerfm.ashx") order.push_back("songs " + r.query.at("channel"));
    else if (r.path.rfind("/audio/", 0) == 0) order.push_back("audio");
  }
  ASSERT_GE(order.size(), 4u);
  // Only the first four are compared, since further requests may have arrived by the time the song
  // plays.
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 4),
            (std::vector<std::string>{"baidu", "log", "songs " + ChannelId(1), "audio"}));
  // The documents directory first, the song count after the song list.
  const auto lines = LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "m_SongList Count 3"), lines.end());
  EXPECT_TRUE(p->Core().FavList().Count() == 0 && p->Core().Config().Count() == 0);
}

TEST_F(PlayerController, SongThatEndsMovesOnByItselfAndSendsThePlayLog) {
  PlayerViewController* p = StartPlayer();
  ASSERT_TRUE(WaitPlaying());
  // Nothing is pressed here: the index can reach 1 only because the first song has run to its end.
  ASSERT_TRUE(RunUntil([&] { return p->Core().CurSongIndex() == 1; }, 30)) << Label(p->ui->PlayTimeLabel);
  EXPECT_EQ(Label(p->ui->SongLabel), "歌2 - 歌手1");
  // The play log is sent without waiting for it: it may reach the service after the move.
  EXPECT_TRUE(RunUntil([&] { return Count("/radio.ashx", "playlog") >= 1; }, 20));
  const auto logs = Requests("/radio.ashx", "playlog");
  // Exactly one, so a song that ends by itself isn't logged twice.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].query.at("id"), "0");
  EXPECT_EQ(logs[0].query.at("type"), "s");
  EXPECT_EQ(logs[0].query.at("username"), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(logs[0].query.at("did"), "0123456789abcdef0123456789abcdef");
}

TEST_F(PlayerController, TimeLabelShowsElapsedAndTotalWhilePlaying) {
  PlayerViewController* p = StartPlayer();
  // Minutes are padded with a space, as in " 0:03 / 0:04". The resting text "00:00" doesn't match,
  // so the wait ends only once the engine's times are shown.
  const std::regex shape(R"(^[ 1-9]\d:\d\d /[ 1-9]\d:\d\d$)");
  ASSERT_TRUE(RunUntil([&] { return std::regex_match(Label(p->ui->PlayTimeLabel), shape); }, 20))
      << Label(p->ui->PlayTimeLabel);
  // "/ 0:0" means a total under ten seconds.
  EXPECT_NE(Label(p->ui->PlayTimeLabel).find("/ 0:0"), std::string::npos) << "a 4-second song";
}

TEST_F(PlayerController, NoAudioDataMovesOnAtTheNextTick) {
  StartPlayer();
  // Both addresses are read from the channel's own list before PlayList() puts the new one in its
  // place.
  const std::string bad = SongUrl(0, "notfound");
  const std::string next = SongUrl(1);
  PlayList({bad, next, SongUrl(2)});
  ASSERT_TRUE(RunUntil([&] { return player_->Core().Engine()->errorCode() == SonarelErrorCode::NoAudioData; }, 5));
  // The error alone doesn't change the song; the player's timer notices it on its next tick and
  // moves on.
  EXPECT_EQ(player_->Core().CurSongIndex(), 0);
  // The next tick comes 0.5 s later; a loaded machine may run it late, never early.
  ASSERT_TRUE(RunUntil([&] { return player_->Core().CurSongIndex() == 1; }, 5)) << "no move after the error";
  EXPECT_EQ(player_->Core().Engine()->url(), next) << "the next song did not start";
  // The song that could not be reached sends no play log; the one that played does, when it is left.
  ASSERT_TRUE(RunUntil([&] { return player_->Core().CurSongIndex() == 2; }, 20));
  EXPECT_TRUE(RunUntil([&] { return Count("/radio.ashx", "playlog") >= 1; }, 20)) << "no play log";
  EXPECT_EQ(Count("/radio.ashx", "playlog"), 1u);
}

TEST_F(PlayerController, SongThatDoesNotStartWithinFifteenSecondsIsSkipped) {
  StartPlayer();
  // The delay holds the data back far longer than the test runs, so the song can't start by
  // itself.
  PlayList({SongUrl(0, "delay=60000"), SongUrl(1)});
  ASSERT_TRUE(RunUntil([&] { return player_->Core().Engine()->state() == SonarelState::WaitingForData; }, 10));
  // Spans at least two of the half-second ticks, enough for a player that skips too eagerly to
  // show it.
  RunFor(1.2);
  EXPECT_EQ(player_->Core().CurSongIndex(), 0) << "moved on before its time";
  EXPECT_EQ(Label(player_->ui->PlayTimeLabel), "00:00");
  // Moves the recorded start 16 seconds into the past instead of waiting: one more than the limit
  // of 15, as the time is in whole seconds. The next tick should then skip the song.
  player_->Core().Engine()->setM_StartTime(static_cast<std::int32_t>(std::time(nullptr)) - 16);
  ASSERT_TRUE(RunUntil([&] { return player_->Core().CurSongIndex() == 1; }, 3));
}

// The screen tells the truth: the indicator turns over the photo while the song waits for its data,
// and stops once it plays; over silence the pause button offers to play.
TEST_F(PlayerController, WaitingSongShowsTheActivityIndicatorAndSilenceShowsPlay) {
  PlayerViewController* p = StartPlayer();
  PlayList({SongUrl(0, "delay=3000"), SongUrl(1)});
  ASSERT_TRUE(RunUntil([&] { return p->Core().Engine()->state() == SonarelState::WaitingForData; }, 10));
  EXPECT_TRUE(p->loadingIndicator->IsAnimating());
  EXPECT_TRUE(p->loadingIndicator->isVisible());
  // The image names tell the state and not the action: app_play.png is shown while a song plays or
  // is about to and draws the pause sign, app_stop.png is shown over silence and draws the play
  // sign.
  EXPECT_EQ(p->ui->PauseButton->ImageName(ui::ImageButton::Normal), "app_play.png") << "about to play: ‖";
  ASSERT_TRUE(WaitPlaying());
  // Waited for, because the indicator may stop a little after the engine reports that it plays.
  EXPECT_TRUE(RunUntil([&] { return !p->loadingIndicator->IsAnimating(); }, 5));

  PlayList({});
  EXPECT_EQ(p->ui->PauseButton->ImageName(ui::ImageButton::Normal), "app_stop.png") << "nothing plays: ▶";
  EXPECT_FALSE(p->loadingIndicator->IsAnimating());
}

TEST_F(PlayerController, EmptyListNonMp3AddressAndMissingAddress) {
  PlayerViewController* p = StartPlayer();
  ASSERT_TRUE(WaitPlaying());
  // Kept to show below that a song which can't be played leaves this same engine object in place
  // and makes no new one.
  const auto previous = p->Core().Engine();

  PlayList({});
  EXPECT_EQ(Label(p->ui->SongLabel), "没有歌曲");
  EXPECT_FALSE(p->ui->m_PhotoView->HasImage());

  PlayList({Base() + "/audio/123.ogg"});
  EXPECT_EQ(Label(p->ui->PlayTimeLabel), "非MP3数据源");
  EXPECT_TRUE(p->Core().ShowErr());
  EXPECT_TRUE(Logged("not mp3 " + Base() + "/audio/123.ogg"));
  EXPECT_EQ(p->Core().Engine(), previous) << "the stopped engine stays";
  // Long enough for two ticks, each of which would otherwise write the time over the error text.
  RunFor(1.1);
  EXPECT_EQ(Label(p->ui->PlayTimeLabel), "非MP3数据源") << "the tick leaves the error text alone";

  PassStartGuard();
  // A song with neither address nor singer: the label shows the bare title, without the " - " that
  // joins the two.
  p->Core().PlaySongList("<playlist><music id=\"1\" name=\"only title\" /></playlist>");
  EXPECT_EQ(Label(p->ui->SongLabel), "only title");
  EXPECT_EQ(p->Core().Engine(), previous);
}

// The stream comes from the address as stored, capital letters and all; only the test for ".mp3"
// ignores letter case.
TEST_F(PlayerController, StreamAddressKeepsItsLetterCase) {
  StartPlayer();
  const std::string url = Base() + "/file/" + "Upper/Song.MP3";
  PlayList({url});
  ASSERT_TRUE(player_->Core().Engine());
  // Compared right after the start, so the result doesn't depend on any data arriving from that
  // address.
  EXPECT_EQ(player_->Core().Engine()->url(), url);
  EXPECT_FALSE(player_->Core().ShowErr());
}

TEST_F(PlayerController, StartGuardIgnoresASecondStartWithinItsWindow) {
  PlayerViewController* p = StartPlayer();
  PassStartGuard();
  p->Core().PlaySongList(SongListDocument({SongUrl(0), SongUrl(1)}));
  struct Case {
    std::uint32_t before;  // how far back the last start lies, in microseconds
    bool starts;
  };
  // The clock moves only as the test moves it.
  FreezeClock();
  // The window is 18 ms: starts 0 and 10 ms after the last one are ignored, and one after 40 ms
  // goes through.
  for (const Case c : {Case{0, false}, Case{10000, false}, Case{40000, true}}) {
    SCOPED_TRACE(c.before);
    // Clears the guard so that PlaySong(0) surely starts and becomes the last start the offset is
    // measured from.
    PassStartGuard();
    p->Core().PlaySong(0);
    ASSERT_EQ(Label(p->ui->SongLabel), "t1 - s1");
    // A marker: an ignored start leaves it standing, while one that goes through replaces it with
    // the song's title.
    p->ui->SongLabel->setText("unchanged");
    clockOffsetUs_ += c.before;
    p->Core().PlaySong(1);
    EXPECT_EQ(Label(p->ui->SongLabel) == "t2 - s2", c.starts);
  }
  ThawClock();
}

// The guard's clock wraps every 71.6 minutes; the time since the last start is still what counts, so a
// player left on keeps starting songs, and two starts within 18 ms are still one.
TEST_F(PlayerController, StartGuardHoldsAcrossTheClocksWrap) {
  // 5 ms before a 32-bit count of microseconds wraps, so the first steps already lie on the other
  // side.
  const std::uint64_t t0 = (std::uint64_t{1} << 32) - 5000;
  std::uint64_t now = t0;
  PlayerEnvironment env = Environment();
  env.clock = [&now] { return now; };
  PlayerViewController* p = StartPlayer(std::move(env));
  p->Core().PlaySongList(SongListDocument({SongUrl(0), SongUrl(1)}));
  struct Step {
    std::uint64_t at;  // microseconds on the player's clock
    bool starts;
  };
  const std::uint64_t hours = std::uint64_t{2} * 3600 * 1000000;
  // At t0 + 10000 the 32-bit clock reads 5000, and the unsigned difference from 2^32 - 5000 is
  // still 10000, so the start is ignored. Exactly 18000 is let through and 17999 is not. The later
  // steps lie hours on, past further wraps. Times count from the last start that went through, not
  // from the last attempt.
  const Step steps[] = {{t0 + 10000, false},        {t0 + 17999, false},        {t0 + 18000, true},
                        {t0 + 18000 + 5000, false}, {t0 + hours, true},         {t0 + hours + 17000, false},
                        {t0 + 3 * hours, true},     {t0 + 3 * hours + 18000, true}};
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "at " << step.at);
    now = step.at;
    p->ui->SongLabel->setText("unchanged");
    // Asks for the song that isn't current, so a start that goes through changes the title: with
    // index 0 it asks for song 1, "t2 - s2".
    p->Core().PlaySong(1 - index);
    const std::string expected = p->Core().CurSongIndex() == 0 ? "t1 - s1" : "t2 - s2";
    EXPECT_EQ(Label(p->ui->SongLabel), step.starts ? expected : "unchanged");
    // An ignored start must not move index, or the next step would ask for the wrong song.
    if (step.starts) index = p->Core().CurSongIndex();
  }
}

TEST_F(PlayerController, PauseButtonTogglesTheEngineAndItsImages) {
  PlayerViewController* p = StartPlayer();
  ASSERT_TRUE(WaitPlaying());
  p->PauseButtonPressed();
  EXPECT_EQ(p->Core().Engine()->state(), SonarelState::Paused);
  EXPECT_EQ(p->ui->PauseButton->ImageName(ui::ImageButton::Normal), "app_stop.png");
  EXPECT_EQ(p->ui->PauseButton->ImageName(ui::ImageButton::Highlighted), "app_stop2.png");
  p->PauseButtonPressed();
  EXPECT_EQ(p->Core().Engine()->state(), SonarelState::Playing);
  EXPECT_EQ(p->ui->PauseButton->ImageName(ui::ImageButton::Normal), "app_play.png");
  EXPECT_EQ(p->ui->PauseButton->ImageName(ui::ImageButton::Highlighted), "app_play2.png");
}

TEST_F(PlayerController, VolumeSliderSetsTheEngineAndEveryNewSongStartsAtIt) {
  PlayerViewController* p = StartPlayer();
  ASSERT_TRUE(WaitPlaying());
  QSlider* slider = p->ui->VolumeSlider;
  // Works out a quarter from the slider's own limits, so the test holds for any range; the
  // tolerance below covers the rounding to whole steps.
  slider->setValue(slider->minimum() + (slider->maximum() - slider->minimum()) / 4);
  const float quarter = p->Core().Engine()->volume();
  EXPECT_NEAR(quarter, 0.25f, 0.02f);
  // Without this the skip could fall within the start guard and no new song would begin, leaving
  // the old volume to pass the check.
  PassStartGuard();
  p->SkipButtonPressed();
  // Compared exactly, because the new song should take over the same value.
  EXPECT_EQ(p->Core().Engine()->volume(), quarter);
}

TEST_F(PlayerController, NextAndPreviousWrapAroundAndLogOnlyValidSongs) {
  PlayerViewController* p = StartPlayer();
  struct Case {
    int count, from;
    bool next;
    int to;
    bool logs;
  };
  // From the last of three songs, next goes to 0, and from the first, previous goes to 2. An empty
  // list gives -1 for previous, which is count - 1, and 0 for next. Index 7 of three is no song,
  // so next goes to 0 and sends no log.
  const Case cases[] = {
      {3, 2, true, 0, true}, {3, 0, false, 2, true}, {3, 1, true, 2, true},
      {0, 0, false, -1, false}, {0, 0, true, 0, false}, {3, 7, true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " songs, from " << c.from << (c.next ? " next" : " previous"));
    std::vector<std::string> urls;
    // The delay keeps the songs from playing and ending, so index and log count change only
    // through the call under test.
    for (int i = 0; i < c.count; ++i) urls.push_back(Base() + "/fault/delay=60000/audio/" + std::to_string(i) + ".mp3");
    PassStartGuard();
    p->Core().PlaySongList(SongListDocument(urls));
    PassStartGuard();
    // Sets the starting index, even one outside the list such as 7.
    p->Core().PlaySong(c.from);
    PassStartGuard();
    const std::size_t logsBefore = Count("/radio.ashx", "playlog");
    c.next ? p->Core().PlayNextSong() : p->Core().PlayPrevSong();
    EXPECT_EQ(p->Core().CurSongIndex(), c.to);
    if (c.count == 0) {
      EXPECT_EQ(Label(p->ui->SongLabel), "没有歌曲");
    }
    // When no log is expected this is true at once, so the short run after it gives an unwanted
    // log time to turn up before the exact count.
    ASSERT_TRUE(RunUntil([&] { return Count("/radio.ashx", "playlog") >= logsBefore + (c.logs ? 1 : 0); }, 5));
    RunFor(0.1);
    EXPECT_EQ(Count("/radio.ashx", "playlog"), logsBefore + (c.logs ? 1 : 0));
  }
}

TEST_F(PlayerController, ChangeChannelWrapsOnceAndShowsTheRing) {
  PlayerViewController* p = StartPlayer();
  struct Case {
    std::vector<std::string> names;
    int index, current;
    std::string left, middle, right;
  };
  // The document's channels are taken as they come, with the first at index 0. Of three, -1
  // becomes 2, 3 becomes 0 and 5 becomes 2. A single channel is its own neighbour on both sides.
  const Case cases[] = {
      {{"A", "音乐盒", "B"}, 1, 1, "A", "音乐盒", "B"},
      {{"A", "B", "C"}, -1, 2, "B", "C", "A"},
      {{"A", "B", "C"}, 3, 0, "C", "A", "B"},
      {{"A", "B", "C"}, 5, 2, "B", "C", "A"},
      {{"Solo"}, 1, 0, "Solo", "Solo", "Solo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    std::string doc = "<channels>";
    for (std::size_t i = 0; i < c.names.size(); ++i)
      doc += "<channel id=\"" + std::to_string(i + 10) + "\" name=\"" + c.names[i] + "\" />";
    p->Core().ReceiveChannelList(doc + "</channels>");
    p->Core().ChangeChannel(c.index);
    EXPECT_EQ(p->Core().CurChannelIndex(), c.current);
    EXPECT_EQ(Label(p->ui->ChannelLabel1), c.left);
    EXPECT_EQ(Label(p->ui->ChannelLabel2), c.middle);
    EXPECT_EQ(Label(p->ui->ChannelLabel3), c.right);
  }
  // No channels: nothing changes.
  p->Core().ReceiveChannelList("<channels/>");
  // The index stays 0 and the label "Solo", both left from the last case above.
  p->Core().ChangeChannel(0);
  EXPECT_EQ(p->Core().CurChannelIndex(), 0);
  EXPECT_EQ(Label(p->ui->ChannelLabel2), "Solo");
}

TEST_F(PlayerController, FavouritesChannelPlaysTheFavouritesWithoutARequest) {
  PlayerViewController* p = StartPlayer();
  ASSERT_TRUE(WaitPlaying());
  // Fills the favourites directly with one song, so playing them needs nothing from the service
  // but the audio.
  PlayerCoreTestPeer::Favourites(p->Core()).ParseData(SongListDocument({SongUrl(1)}), false);
  const std::size_t songLists = Count("/handlerfm.ashx");
  // The favourites are a list of their own; the server channel's songs must still be there, in the
  // same number, after the switch.
  const int serverSongs = p->Core().SongList().Count();
  PassStartGuard();
  p->Core().ChangeChannel(0);
  p->Core().GetSongList();
  EXPECT_TRUE(WaitForSongList());
  EXPECT_TRUE(p->Core().PlayFav());
  EXPECT_EQ(p->Core().CurSongIndex(), 0);
  EXPECT_EQ(Label(p->ui->SongLabel), "t1 - s1");
  EXPECT_EQ(p->ui->FavButton->ImageName(ui::ImageButton::Normal), "app_del.png");
  EXPECT_EQ(p->ui->FavButton->ImageName(ui::ImageButton::Highlighted), "app_del2.png");
  EXPECT_EQ(Count("/handlerfm.ashx"), songLists);
  EXPECT_EQ(p->Core().SongList().Count(), serverSongs);
  // Back to a server channel: its list is fetched and the button offers adding again.
  PassStartGuard();
  // Index 2 is the service's second channel, hence Channels()[1] below.
  p->Core().ChangeChannel(2);
  p->Core().GetSongList();
  EXPECT_TRUE(WaitForSongList());
  EXPECT_FALSE(p->Core().PlayFav());
  EXPECT_EQ(Count("/handlerfm.ashx"), songLists + 1);
  EXPECT_EQ(p->Core().SongList().Count(), Channels()[1].songs);
  EXPECT_EQ(p->ui->FavButton->ImageName(ui::ImageButton::Normal), "app_link.png");
}

TEST_F(PlayerController, ChooserMarksTheCurrentRowAndTheChangeComesThreeTicksLater) {
  PlayerViewController* p = StartPlayer();
  ASSERT_TRUE(WaitPlaying());
  p->OnSelectChannel();
  ChannellistsViewController* chooser = p->channelChooser();
  ASSERT_NE(chooser, nullptr);
  ASSERT_EQ(chooser->tableView()->count(), 4);
  // Only the row of the current channel, 1 after start-up, may carry the mark.
  for (int row = 0; row < 4; ++row) EXPECT_EQ(chooser->IsRowMarked(row), row == 1) << row;
  const std::size_t songLists = Count("/handlerfm.ashx");
  // A tap on the third row: the labels change at once, the songs about 1.5 s later.
  QListWidgetItem* row = chooser->tableView()->item(2);
  // Sends the list's own signal in place of a mouse click, so the row needn't be laid out or
  // visible.
  emit chooser->tableView()->itemClicked(row);
  EXPECT_EQ(Label(p->ui->ChannelLabel2), Channels()[1].name);
  EXPECT_TRUE(p->Core().ChannelChangePending());
  // With ticks every 0.5 s the third comes between 1.0 and 1.5 s after the tap, so at 0.8 s no
  // fetch may have happened yet.
  RunFor(0.8);
  EXPECT_EQ(Count("/handlerfm.ashx"), songLists) << "fetched too early";
  ASSERT_TRUE(RunUntil([&] { return Count("/handlerfm.ashx") == songLists + 1; }, 3));
  EXPECT_FALSE(p->Core().ChannelChangePending());
  // The fetch must be for the channel tapped, not for the one that was playing.
  EXPECT_EQ(Requests("/handlerfm.ashx").back().query.at("channel"), ChannelId(2));
  EXPECT_TRUE(RunUntil([&] { return p->channelChooser() == nullptr; }, 3)) << "the chooser stays open";
}

TEST_F(PlayerController, ChooserCancelChangesNothing) {
  PlayerViewController* p = StartPlayer();
  p->OnSelectChannel();
  ASSERT_NE(p->channelChooser(), nullptr);
  p->channelChooser()->BackButtonPressed();
  EXPECT_EQ(p->Core().CurChannelIndex(), 1);
  EXPECT_FALSE(p->Core().ChannelChangePending());
  EXPECT_TRUE(RunUntil([&] { return p->channelChooser() == nullptr; }, 3));
}

TEST_F(PlayerController, FirstStartWithoutAServiceSaysSoAndKeepsRunning) {
  networkStatus_ = [](const std::string&) { return 0; };
  // A port nothing listens on.
  const std::string closed = "127.0.0.1:" + std::to_string(service_->Port());
  service_->Stop();
  PlayerViewController* p = StartPlayer(Environment(closed));
  EXPECT_EQ(p->Core().ChannelList().NameArr().size(), 0u);
  EXPECT_EQ(Label(p->ui->SongLabel), "无法连接到服务，正在重试…");
  EXPECT_EQ(p->ui->PauseButton->ImageName(ui::ImageButton::Normal), "app_stop.png") << "nothing plays";
  EXPECT_EQ(p->m_NetworkStatus, 0);
  // Lets two ticks pass, which must neither end the player nor disturb the message.
  RunFor(1.1);
  // Asks for songs and for a channel although the channel list is empty: both must return without
  // trouble and leave the message as it is.
  p->Core().GetSongList();
  EXPECT_TRUE(WaitForSongList());
  p->Core().ChangeChannel(1);
  EXPECT_EQ(Label(p->ui->SongLabel), "无法连接到服务，正在重试…");
  EXPECT_TRUE(Logged("m_SongList Count 0"));
}

}  // namespace
}  // namespace lumitune::test

namespace lumitune::test {
namespace {

TEST_F(PlayerController, LongTitleEndsInAnEllipsisWithTheWholeTitleInItsTooltip) {
  PlayerViewController* p = StartPlayer();
  const std::string title = "一首名字非常非常长的歌曲，长得一行根本放不下，还要再长一些才行";
  PassStartGuard();
  // The song has no address, so only the label is at work here and no stream is opened.
  p->Core().PlaySongList("<playlist><music id=\"1\" name=\"" + title + "\" userName=\"歌手\" /></playlist>");
  const QString shown = p->ui->SongLabel->text();
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  // The text is cut by its width in pixels and not by a number of characters, so the check uses
  // the label's own font.
  EXPECT_LE(p->ui->SongLabel->fontMetrics().horizontalAdvance(shown), p->ui->SongLabel->width());
  // The tooltip is markup that shows the text exactly as it is.
  QTextDocument tip;
  // Reading the tooltip back through a document undoes its markup and leaves the text a user would
  // see, which must be the uncut title and singer.
  tip.setHtml(p->ui->SongLabel->toolTip());
  EXPECT_EQ(tip.toPlainText().toStdString(), title + " - 歌手");
}

}  // namespace
}  // namespace lumitune::test
