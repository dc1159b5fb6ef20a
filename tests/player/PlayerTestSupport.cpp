/*
 * Gives each player test its own running service, loader, cache and data folder, while the Qt
 * application and the generated music are made once and shared by the suites. Environment ties
 * these together for the player: its callbacks lead back into the fixture, so a test can change
 * the clock or network status while the player runs. StartPlayer and StartCore take such an
 * environment and, unless told not to, wait for the first lists. Waiting goes through RunUntil,
 * which keeps the Qt event loop turning so that replies can arrive. TearDown takes the pieces down
 * in order of dependence.
 */
#include "PlayerTestSupport.h"

#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "base/Log.h"
#include "engine/AudioOutput.h"
#include "platform/QtMainQueue.h"
#include "support/TempDir.h"
#include "tools/musicgen/MusicGen.h"

namespace lumitune::test {
namespace {

QApplication* gApp = nullptr;
QtMainQueue* gMainQueue = nullptr;

}  // namespace

std::string PlayerTest::musicDir_;

// Because of that extra channel, Channels()[1] is index 2 in the core's list. The third folder has
// no songs, for tests of an empty channel.
const std::vector<TestChannel>& PlayerTest::Channels() {
  // Sorted by folder name, after the service's own favourites channel at index 0.
  static const std::vector<TestChannel> channels = {{"1 晨曲", 3, 4}, {"2 夜曲", 2, 4}, {"3 空", 0, 4}};
  return channels;
}

void PlayerTest::SetUpTestSuite() {
  if (gApp == nullptr) {
    // Qt picks its platform plugin while QApplication is constructed, so this has to be set first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps referring to argc and argv for as long as it lives, so they are static.
    static int argc = 1;
    static char name[] = "player_tests";
    static char* argv[] = {name, nullptr};
    gApp = new QApplication(argc, argv);
    gMainQueue = new QtMainQueue();
    MainQueue::Set(gMainQueue);
  }
  if (musicDir_.empty()) {
    musicDir_ = TempDir("player-music").string();
    // Counts on across the channels, so the five songs get seeds 1 to 5 and no two share one.
    int seed = 1;
    for (const TestChannel& channel : Channels()) {
      const auto dir = std::filesystem::path(musicDir_) / channel.name;
      std::filesystem::create_directories(dir);
      for (int i = 0; i < channel.songs; ++i) {
        musicgen::Mp3Spec spec;
        spec.seconds = channel.seconds;
        spec.seed = static_cast<std::uint32_t>(seed++);
        // substr takes one byte, which works because folder names start with an ASCII digit: "1
        // 晨曲" gives the artist "歌手1". Tests compare these tags with the song text on screen.
        spec.id3v2 = musicgen::Id3v2Tag{"歌" + std::to_string(i + 1), "歌手" + channel.name.substr(0, 1), {}};
        const auto file = dir / ("song" + std::to_string(i + 1) + (i == 0 ? ".yc.mp3" : ".mp3"));
        ASSERT_TRUE(musicgen::WriteMp3(file.string(), spec));
      }
    }
  }
}

// Empty because the application and the music folder are kept for the next suite.
void PlayerTest::TearDownTestSuite() {}

void PlayerTest::SetUp() {
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  dataDir_ = TempDir("player-" + name).string();
  localservice::ServiceOptions options;
  options.musicDir = musicDir_;
  // RestartService uses the same folder, so what the service stored there is still in place after
  // a restart.
  options.stateDir = dataDir_ + "/service";
  service_ = std::make_unique<localservice::MusicService>(options);
  std::string error;
  ASSERT_TRUE(service_->Start(&error)) << error;
  QtUrlLoader::Options loaderOptions;
  loaderOptions.cacheDirectory = QString::fromStdString(dataDir_ + "/cache");
  loader_ = std::make_unique<QtUrlLoader>(loaderOptions);
  // Fast enough for songs to end within a test, slow enough for the tick to see them play.
  AudioOutputConfig output;
  output.kind = AudioOutputConfig::Kind::Offline;
  output.speed = 2;
  SetAudioOutputConfig(output);
  networkStatus_ = [](const std::string&) { return 1; };
  // The sink captures this test and may be called from engine threads, hence the lock here and the
  // removal first thing in TearDown.
  SetLogSink([this](const std::string& line) {
    std::lock_guard lock(logMutex_);
    logLines_.push_back(line);
  });
}

// The core and the player go before the loader, to which their environment holds a plain pointer.
// The player also goes before the window, because a Qt parent deletes its children and would take
// the view with it.
void PlayerTest::TearDown() {
  SetLogSink({});
  core_.reset();
  player_.reset();
  window_.reset();
  loader_.reset();
  if (service_) service_->Stop();
  service_.reset();
  std::filesystem::remove_all(dataDir_);
}

PlayerEnvironment PlayerTest::Environment(const std::string& apiHost) {
  PlayerEnvironment env;
  env.loader = loader_.get();
  // The host may carry a path after the port, as the slow-service tests do with
  // "/fault/delay=1500". All three hosts get the same value.
  const std::string host = apiHost.empty() ? "127.0.0.1:" + std::to_string(service_->Port()) : apiHost;
  env.config.apiHost = host;
  env.config.siteHost = host;
  env.config.probeHost = host;
  env.config.desKey = "lmtn2026";
  env.deviceId = "0123456789abcdef0123456789abcdef";
  env.documentsDirectory = dataDir_ + "/documents";
  std::filesystem::create_directories(env.documentsDirectory);
  // Looks up networkStatus_ at each call, so a test can replace it after the player has started.
  env.networkStatus = [this](const std::string& h) { return networkStatus_(h); };
  env.exitProcess = [this](int status) { exits_.push_back(status); };
  env.clock = [this] { return ClockNow(); };
  return env;
}

PlayerViewController* PlayerTest::StartPlayer(PlayerEnvironment environment) {
  window_ = std::make_unique<QWidget>();
  window_->resize(320, 480);
  player_ = std::make_unique<PlayerViewController>(std::move(environment));
  // Set before view() is called, since loading the view runs the whole start-up.
  player_->SetPresentationHost(window_.get());
  QWidget* view = player_->view();
  view->setParent(window_.get());
  view->setGeometry(0, 20, 320, 460);
  window_->show();
  // The start-up's requests answer on the event loop; tests begin once the lists are in.
  EXPECT_TRUE(RunUntil([&] { return !player_->Core().ListLoading(); }, 45)) << "the start-up did not end";
  return player_.get();
}

// FreezeClock stores the time without the offset, so adding the offset here makes no jump: with
// real time 1000000 and offset 20000 it stores 1000000, and the clock still reads 1020000. A later
// PassStartGuard moves it to 1040000.
std::uint64_t PlayerTest::ClockNow() const {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const auto real = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
  return (frozen_ ? frozenAt_.load() : real) + clockOffsetUs_.load();
}

// The condition is tested before the time, so one that already holds succeeds at once and one met
// in the last round still counts. A slow event handler can overrun the limit.
bool PlayerTest::RunUntil(const std::function<bool()>& done, double seconds) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > seconds * 1000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
  return true;
}

bool PlayerTest::AwaitAccount(const std::function<void(std::function<void(bool)>)>& start) {
  struct Answers {
    int count = 0;
    bool accepted = false;
  };
  // Shared with the callback, which may still be called after a time-out has ended this function.
  auto answers = std::make_shared<Answers>();
  start([answers](bool accepted) {
    ++answers->count;
    answers->accepted = accepted;
  });
  // Past the request's own 20 s limit, so that a time-out is an answer too.
  if (!RunUntil([&] { return answers->count > 0; }, 30)) {
    ADD_FAILURE() << "no answer to the login or registration";
    return false;
  }
  EXPECT_EQ(answers->count, 1) << "answered twice";
  return answers->accepted;
}

void PlayerTest::RunFor(double seconds) {
  RunUntil([] { return false; }, seconds);
}

// An empty act means no filter; otherwise a request without an act is left out. The path needs
// only to contain pathPart.
std::vector<localservice::RecordedRequest> PlayerTest::Requests(const std::string& pathPart,
                                                                const std::string& act) const {
  std::vector<localservice::RecordedRequest> out;
  for (const auto& r : service_->Requests()) {
    if (r.path.find(pathPart) == std::string::npos) continue;
    if (!act.empty()) {
      auto it = r.query.find("act");
      if (it == r.query.end() || it->second != act) continue;
    }
    out.push_back(r);
  }
  return out;
}

// Returns a copy made under the lock, so callers can search it while other threads go on logging.
std::vector<std::string> PlayerTest::LogLines() {
  std::lock_guard lock(logMutex_);
  return logLines_;
}

bool PlayerTest::Logged(const std::string& line) {
  const auto lines = LogLines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

PlayerCore* PlayerTest::StartCore(PlayerEnvironment environment, bool wait) {
  core_ = std::make_unique<PlayerCore>(std::move(environment));
  core_->Start();
  if (wait) {
    EXPECT_TRUE(RunUntil([&] { return !core_->ListLoading(); }, 45)) << "the start-up did not end";
  }
  return core_.get();
}

void PlayerTest::RestartService() {
  // Read before the old service object is replaced below. The old one is stopped first so that the
  // port is free for the new one.
  const int port = service_->Port();
  service_->Stop();
  localservice::ServiceOptions options;
  options.musicDir = musicDir_;
  options.stateDir = dataDir_ + "/service";
  options.port = port;
  service_ = std::make_unique<localservice::MusicService>(options);
  std::string error;
  ASSERT_TRUE(service_->Start(&error)) << error;
}

bool PlayerTest::WaitForSongList() {
  return RunUntil([&] { return !player_->Core().ListLoading(); }, 30);
}

// Needs a player from StartPlayer, not StartCore. An index outside the list makes at() throw.
std::string PlayerTest::ChannelId(int index) const {
  return player_->Core().ChannelList().IDArr().at(static_cast<std::size_t>(index));
}

}  // namespace lumitune::test
