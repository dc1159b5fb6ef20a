// Internet radio stations in the player: songs of type "st" from a local station server that sends
// in-band titles, with the real engine and the player's screen on the offscreen platform. A station
// plays until the user moves on, and one that drops, stalls or cannot be reached is tried again.
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTextDocumentFragment>
#include <filesystem>
#include <fstream>
#include <limits>

#include "PlayerTestSupport.h"
#include "engine/Sonarel.h"
#include "engine/sonarel/TestHttpServer.h"
#include "tools/musicgen/MusicGen.h"
#include "ui_PlayerViewController.h"

namespace lumitune::test {
namespace {

const QString kStationRetryStatus = QStringLiteral("无法连接到电台，正在重试…");

// A station's stream: frames only, no tag and no Info frame, as a station sends them.
std::string StationAudio(double seconds, std::uint32_t seed, int kbps = 128) {
  musicgen::Mp3Spec spec;
  spec.seconds = seconds;
  spec.seed = seed;
  spec.kbps = kbps;
  spec.infoHeader = false;
  const musicgen::Mp3File file = musicgen::MakeMp3(spec);
  return std::string(file.bytes.begin(), file.bytes.end());
}

struct Station {
  std::string name, url;
};

// A song list of stations as the service writes it: "addres" (the station's name) before "type".
std::string StationList(const std::vector<Station>& stations) {
  std::string doc = "<playlist version=\"2.0\" name=\"stations\">";
  for (std::size_t i = 0; i < stations.size(); ++i)
    doc += "<music id=\"" + std::to_string(900 + i) + "\" name=\"" + stations[i].name +
           "\" userName=\"127.0.0.1\" addres=\"" + stations[i].name + "\" userPhoto=\"\" url=\"" + stations[i].url +
           "\" type=\"st\" />";
  return doc + "</playlist>";
}

class Stations : public PlayerTest {
 protected:
  void TearDown() override {
    Sonarel::SetStallLimit(std::chrono::seconds(30));
    PlayerTest::TearDown();
  }
  bool WaitPlaying(PlayerCore& core, double seconds = 20) {
    return RunUntil([&] { return core.Engine() && core.Engine()->isPlaying() && core.Engine()->progress() > 0; },
                    seconds);
  }
  void Advance(double seconds) { clockOffsetUs_ += static_cast<std::uint64_t>(seconds * 1e6); }
  double SecondsToRetry(const PlayerCore& core) const {
    return (static_cast<double>(core.RetryAt()) - static_cast<double>(ClockNow())) / 1e6;
  }
  TestHttpServer stations_;
};

// The titles a station sends reach the song label in order, as "station — title": Latin-1 and markup
// as plain text, an overlong one cut with an ellipsis, an empty one leaving the station's name alone.
// The address has no ".mp3", and nothing moves on while the station plays.
TEST_F(Stations, TitlesReachTheSongLabelInOrder) {
  ServeFaults faults{.chunked = true, .endless = true, .icyMetaInt = 8192};
  std::string cjk;
  for (int i = 0; i < 300; ++i) cjk += "长";
  faults.icyBlocks = {
      IcyBlock("StreamTitle='第一首 - 歌手甲';StreamUrl='http://radio.example/1';"),
      std::string(1, '\0'),  // a block of length 0: nothing new
      IcyBlock("StreamTitle='<b>Caf\xe9</b> del Mar';"),
      IcyBlock("StreamTitle='" + cjk + "';"),
      IcyBlock("StreamTitle='';"),
      IcyBlock("StreamTitle='Last One';"),
  };
  stations_.Serve("/stream", StationAudio(6, 71), faults);

  PlayerViewController* p = StartPlayer();
  PlayerCore& core = p->Core();
  ASSERT_TRUE(WaitPlaying(core));
  std::vector<QString> texts;
  QObject::connect(&core, &PlayerCore::songTextChanged, &core, [&] { texts.push_back(core.State().songText); });
  QSignalSpy songs(&core, &PlayerCore::songChanged);
  PassStartGuard();
  core.PlaySongList(StationList({{"电台一", stations_.Url("/stream")}, {"电台二", stations_.Url("/other")}}));
  EXPECT_EQ(core.State().songText, QStringLiteral("电台一")) << "the station's name alone before it names a title";
  EXPECT_EQ(core.State().station, QStringLiteral("电台一"));
  ASSERT_TRUE(RunUntil([&] { return core.State().streamTitle == QStringLiteral("Last One"); }, 20));

  QString capped;
  for (int i = 0; i < 199; ++i) capped += QStringLiteral("长");
  capped += QChar(0x2026);
  const std::vector<QString> expected = {
      QStringLiteral("电台一 — 第一首 - 歌手甲"),
      QStringLiteral("电台一 — <b>Café</b> del Mar"),
      QStringLiteral("电台一 — ") + capped,
      QStringLiteral("电台一"),
      QStringLiteral("电台一 — Last One"),
  };
  EXPECT_EQ(texts, expected);
  EXPECT_TRUE(WaitPlaying(core)) << "the station was played without the .mp3 test";
  // The time it has played runs on, with no length beside it (" 0:07", where a song shows " 0:07 / 4:10").
  EXPECT_TRUE(RunUntil([&] {
    const QString time = core.State().timeText;
    return time != QStringLiteral(" 0:00") && QRegularExpression(QStringLiteral("^[ 1-9]\\d:\\d\\d$")).match(time).hasMatch();
  }, 10)) << core.State().timeText.toStdString();
  EXPECT_EQ(songs.count(), 1);
  EXPECT_EQ(core.CurSongIndex(), 0);

  // The screen shows what the core published.
  QLabel* label = p->ui->SongLabel;
  EXPECT_TRUE(label->text().startsWith(QStringLiteral("电台一 — Last"))) << label->text().toStdString();
}

// The whole road: lumitune-service reads a stations.m3u in its music folder and lists the stations as
// a channel of its own; the player starts on it, plays the first station from its address (no ".mp3")
// and shows what it plays.
TEST_F(Stations, AStationListOfTheServicePlaysWithItsTitles) {
  ServeFaults faults{.chunked = true, .endless = true, .icyMetaInt = 8192};
  faults.icyBlocks = {IcyBlock("StreamTitle='第一首 - 歌手甲';")};
  stations_.Serve("/stream", StationAudio(4, 76), faults);
  const std::string music = dataDir_ + "/station-music";
  std::filesystem::create_directories(music);
  {
    std::ofstream m3u(music + "/stations.m3u", std::ios::binary);
    m3u << "#EXTM3U\n#EXTINF:-1,测试电台\n" << stations_.Url("/stream") << "\n#EXTINF:-1,第二电台\n"
        << stations_.Url("/other") << "\n";
  }
  localservice::MusicService service(localservice::ServiceOptions(music, dataDir_ + "/station-state"));
  std::string error;
  ASSERT_TRUE(service.Start(&error)) << error;

  PlayerCore* core = StartCore(Environment("127.0.0.1:" + std::to_string(service.Port())));
  ASSERT_EQ(core->SongList().Count(), 2) << "the stations, none dropped by the .mp3 test";
  const CSong* first = core->SongList().GetSong(0);
  EXPECT_EQ(first->type, "st");
  EXPECT_EQ(first->cacheurl, stations_.Url("/stream"));
  ASSERT_TRUE(RunUntil([&] { return !core->State().streamTitle.isEmpty(); }, 20));
  EXPECT_EQ(core->State().songText, QStringLiteral("测试电台 — 第一首 - 歌手甲"));
  EXPECT_TRUE(WaitPlaying(*core));
  EXPECT_EQ(core->State().sourceText, QStringLiteral("歌曲来自测试电台"));
  core_.reset();
  service.Stop();
}

// A title far longer than the label: the label ends in an ellipsis within its width, and the tooltip
// carries the title as plain text.
TEST_F(Stations, ALongTitleIsElidedOnTheScreen) {
  ServeFaults faults{.chunked = true, .endless = true, .icyMetaInt = 8192};
  faults.icyBlocks = {IcyBlock("StreamTitle='<i>Ein sehr langer Titel</i> aus einer Sendung, die niemals endet';")};
  stations_.Serve("/stream", StationAudio(4, 72), faults);
  PlayerViewController* p = StartPlayer();
  PlayerCore& core = p->Core();
  PassStartGuard();
  core.PlaySongList(StationList({{"Radio Lumitune", stations_.Url("/stream")}}));
  ASSERT_TRUE(RunUntil([&] { return !core.State().streamTitle.isEmpty(); }, 20));
  const QString whole = QStringLiteral("Radio Lumitune — <i>Ein sehr langer Titel</i> aus einer Sendung, die niemals endet");
  EXPECT_EQ(core.State().songText, whole);
  QLabel* label = p->ui->SongLabel;
  EXPECT_TRUE(label->text().startsWith(QStringLiteral("Radio Lumitune — <i>Ein"))) << label->text().toStdString();
  EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
  EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
  EXPECT_EQ(QTextDocumentFragment::fromHtml(label->toolTip()).toPlainText(), whole);
}

// A station that goes away: the player says so, stays on it, and tries it again with the service's
// pauses, until it plays again or the user moves on.
struct StationFault {
  const char* name;
  ServeFaults faults;
  bool comesBack;  // the next try plays again
};

void PrintTo(const StationFault& c, std::ostream* out) { *out << c.name; }

class StationFaults : public Stations, public ::testing::WithParamInterface<StationFault> {};

TEST_P(StationFaults, AreTriedAgainNotSkipped) {
  Sonarel::SetStallLimit(std::chrono::milliseconds(1500));
  const StationFault& c = GetParam();
  stations_.Serve("/good", StationAudio(4, 73), {.chunked = true, .endless = true});
  if (std::string(c.name) != "Unreachable") stations_.Serve("/faulty", StationAudio(4, 74, 320), c.faults);
  PlayerCore* core = StartCore(Environment());
  ASSERT_TRUE(WaitPlaying(*core));
  QSignalSpy songs(core, &PlayerCore::songChanged);
  PassStartGuard();
  core->PlaySongList(StationList({{"电台一", stations_.Url("/faulty")}, {"电台二", stations_.Url("/good")}}));
  ASSERT_TRUE(RunUntil([&] { return core->Retrying() == RetryTarget::Song; }, 20));
  EXPECT_EQ(core->CurSongIndex(), 0) << "not skipped";
  EXPECT_EQ(songs.count(), 1);
  EXPECT_EQ(core->State().status, kStationRetryStatus);
  EXPECT_TRUE(core->State().paused);
  EXPECT_NEAR(SecondsToRetry(*core), 5, 0.5);

  Advance(5);
  ASSERT_TRUE(RunUntil([&] { return songs.count() == 2; }, 5)) << "the same station again";
  EXPECT_EQ(core->CurSongIndex(), 0);
  if (c.comesBack) {
    ASSERT_TRUE(RunUntil([&] { return core->Retrying() == RetryTarget::None; }, 20));
    EXPECT_TRUE(core->State().status.isEmpty());
    EXPECT_EQ(core->State().songText, QStringLiteral("电台一"));
    // It goes away again: the pauses start afresh, since it played in between.
    ASSERT_TRUE(RunUntil([&] { return core->Retrying() == RetryTarget::Song; }, 20));
    EXPECT_NEAR(SecondsToRetry(*core), 5, 0.5);
  } else {
    ASSERT_TRUE(RunUntil([&] { return core->RetryAt() != std::numeric_limits<std::uint64_t>::max() &&
                                      SecondsToRetry(*core) > 6; }, 20));
    EXPECT_NEAR(SecondsToRetry(*core), 10, 0.5);
  }
  EXPECT_EQ(core->CurSongIndex(), 0);

  // The user moves on: the next station plays at once and the status goes.
  PassStartGuard();
  core->PlayNextSong();
  ASSERT_TRUE(RunUntil([&] { return core->Retrying() == RetryTarget::None && core->Engine()->progress() > 0; }, 20));
  EXPECT_EQ(core->CurSongIndex(), 1);
  EXPECT_TRUE(core->State().status.isEmpty());
  EXPECT_EQ(core->State().songText, QStringLiteral("电台二"));
  EXPECT_FALSE(core->State().paused);
}

INSTANTIATE_TEST_SUITE_P(
    Player, StationFaults,
    ::testing::Values(
        // The connection ends after 4 s of audio: the engine plays it out and stops.
        StationFault{"Drops", {.closeAfterBytes = 160000, .chunked = true, .endless = true}, true},
        // Nothing more after 4 s of audio, more than the queue takes before it starts: the engine
        // plays what it has, and its stall limit ends the playback.
        StationFault{"Stalls", {.stallAfterBytes = 160000, .chunked = true, .endless = true}, true},
        StationFault{"Unreachable", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A station cut off while the network is gone is not tried against a dead network: it waits for the
// network, and plays again as soon as it is back.
TEST_F(Stations, ACutOffStationWaitsForTheNetworkAndPlaysAgain) {
  stations_.Serve("/stream", StationAudio(4, 77, 320), {.closeAfterBytes = 160000, .chunked = true, .endless = true});
  PlayerCore* core = StartCore(Environment());
  ASSERT_TRUE(WaitPlaying(*core));
  PassStartGuard();
  core->PlaySongList(StationList({{"电台一", stations_.Url("/stream")}, {"电台二", stations_.Url("/other")}}));
  ASSERT_TRUE(WaitPlaying(*core));
  const std::size_t requests = stations_.Requests().size();
  networkStatus_ = [](const std::string&) { return 0; };
  ASSERT_TRUE(RunUntil([&] { return core->Hold() == SongHold::SameSong; }, 20));
  EXPECT_EQ(core->Retrying(), RetryTarget::None);
  EXPECT_EQ(core->CurSongIndex(), 0);
  EXPECT_EQ(stations_.Requests().size(), requests) << "nothing is asked of a dead network";
  networkStatus_ = [](const std::string&) { return 1; };
  ASSERT_TRUE(RunUntil([&] { return core->Hold() == SongHold::None && stations_.Requests().size() > requests; }, 10));
  EXPECT_TRUE(WaitPlaying(*core));
  EXPECT_EQ(core->CurSongIndex(), 0);
  EXPECT_EQ(core->State().songText, QStringLiteral("电台一"));
}

// A song that is not a station but streams without a length plays until it ends, then the next one
// comes, as after any song; the end of a station is never that.
TEST_F(Stations, ASongWithoutALengthMovesOnOnceItHasEnded) {
  stations_.Serve("/first.mp3", StationAudio(3, 75), {.chunked = true});
  PlayerCore* core = StartCore(Environment());
  ASSERT_TRUE(WaitPlaying(*core));
  const std::string good = *core->SongList().GetSong(1)->cacheurl;
  PassStartGuard();
  core->PlaySongList("<playlist><music id=\"1\" name=\"t1\" url=\"" + stations_.Url("/first.mp3") +
                     "\" type=\"fc\" /><music id=\"2\" name=\"t2\" url=\"" + good + "\" type=\"fc\" /></playlist>");
  ASSERT_TRUE(WaitPlaying(*core));
  EXPECT_EQ(core->CurSongIndex(), 0);
  ASSERT_TRUE(RunUntil([&] { return core->CurSongIndex() == 1; }, 20)) << "silent after a song without a length";
  EXPECT_EQ(core->Retrying(), RetryTarget::None);
}

}  // namespace
}  // namespace lumitune::test
