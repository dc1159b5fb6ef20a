// The engine when things go wrong or are cut short: failed downloads, stalls, stops and pauses in
// every state, refused schemes, error recording, and many engines in a row.
#include <gtest/gtest.h>

#include <algorithm>

#include "SonarelSupport.h"
#include "base/LogCapture.h"

namespace lumitune::test {
namespace {

using S = SonarelState;

#ifdef SONAREL_TESTS_UNDER_SANITIZER
constexpr int kSoakEngines = 100;
#else
constexpr int kSoakEngines = 1000;
#endif

class SonarelFaults : public EngineTest {
 protected:
  const std::string song = MakeSong({.seconds = 6, .kbps = 128, .seed = 21});
  const std::int64_t size = static_cast<std::int64_t>(song.size());

  void Play(const std::string& path, ServeFaults faults = {}) {
    server.Serve(path, song, faults);
    engine = NewEngine();
    engine->PlayURL(server.Url(path));
  }
};

// --- Downloads that fail end with NoAudioData, whatever the state was.

struct FailedDownload {
  const char* name;
  ServeFaults (*faults)(std::int64_t size);
};

void PrintTo(const FailedDownload& c, std::ostream* out) { *out << c.name; }

class FailedDownloads : public SonarelFaults, public ::testing::WithParamInterface<FailedDownload> {};

TEST_P(FailedDownloads, EndWithNoAudioData) {
  LogCapture log;
  Play("/broken.mp3", GetParam().faults(size));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(engine->errorCode(), SonarelErrorCode::NoAudioData);
  EXPECT_TRUE(log.Contains("No audio data found."));
  EXPECT_EQ(Trace().back(), S::Idle);
}

INSTANTIATE_TEST_SUITE_P(
    Sonarel, FailedDownloads,
    ::testing::Values(
        FailedDownload{"NotFoundPage", [](std::int64_t) { return ServeFaults{.notFoundHtml = true}; }},
        FailedDownload{"ClosedMidSong", [](std::int64_t n) { return ServeFaults{.closeAfterBytes = n / 2}; }},
        FailedDownload{"ResetMidSong", [](std::int64_t n) { return ServeFaults{.resetAfterBytes = n / 2}; }},
        FailedDownload{"ResetBeforeAudio", [](std::int64_t) { return ServeFaults{.resetAfterBytes = 0}; }},
        FailedDownload{"RedirectToLocalFile",
                       [](std::int64_t) { return ServeFaults{.redirectTo = "file:///etc/hostname"}; }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- stop returns and leaves Idle in every state it can meet.

class StopInEveryState;
struct StopCase {
  const char* name;
  void (*reach)(StopInEveryState& test);
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class StopInEveryState : public SonarelFaults, public ::testing::WithParamInterface<StopCase> {
 public:
  using EngineTest::RunUntil;
  using EngineTest::UseOutput;
  using SonarelFaults::Play;
  std::shared_ptr<Sonarel>& Engine() { return engine; }
  std::int64_t Size() const { return size; }

  // Plays at the given output speed until the state has been reached.
  void Reach(SonarelState state, ServeFaults faults, double speed) {
    UseOutput(speed);
    Play("/stop.mp3", faults);
    ASSERT_TRUE(WaitForState(state));
  }
};

TEST_P(StopInEveryState, ReturnsIdle) {
  LogCapture log;
  GetParam().reach(*this);
  const bool started = engine->state() != S::Idle;
  engine->stop();
  EXPECT_TRUE(engine->isIdle());
  EXPECT_EQ(engine->errorCode(), SonarelErrorCode::NoError);
  EXPECT_FALSE(log.Contains("### Not starting audio thread"));
  if (started) {
    EXPECT_EQ(engine->stopReason(), SonarelStopReason::StopByCaller);
    const auto trace = Trace();
    EXPECT_EQ(trace.back(), S::Idle);
    // When the stop came before the worker ran, the worker only sets Idle.
    if (trace.size() > 1 && trace[1] == S::Stopped) {
      EXPECT_EQ(trace, (std::vector<S>{S::StartingThread, S::Stopped, S::Idle}));
    }
  } else {
    loop.RunPending();
    EXPECT_TRUE(notified.empty()) << "stop of an engine never started posts nothing";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sonarel, StopInEveryState,
    ::testing::Values(
        StopCase{"NeverStarted", [](StopInEveryState& t) { t.Engine() = Sonarel::Create(); }},
        StopCase{"RightAfterStart", [](StopInEveryState& t) { t.Play("/stop.mp3"); }},
        StopCase{"WaitingForData", [](StopInEveryState& t) { t.Reach(S::WaitingForData, {.stallAfterBytes = 0}, 0); }},
        StopCase{"PlayingWithWorkerWaitingForABuffer",
                 [](StopInEveryState& t) {
                   t.Reach(S::Playing, {}, 1);
                   // The download is far ahead of real time: the worker sits waiting for a free buffer.
                   t.RunUntil([] { return false; }, 0.3);
                   EXPECT_TRUE(t.Engine()->isPlaying());
                 }},
        StopCase{"Paused",
                 [](StopInEveryState& t) {
                   t.Reach(S::Playing, {}, 1);
                   t.Engine()->pause();
                   EXPECT_TRUE(t.Engine()->isPaused());
                 }},
        StopCase{"Buffering",
                 [](StopInEveryState& t) { t.Reach(S::Buffering, {.stallAfterBytes = t.Size() / 2}, 0); }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- pause toggles between Playing and Paused only.

TEST_F(SonarelFaults, PauseTogglesOnlyBetweenPlayingAndPaused) {
  UseOutput(1);
  Play("/pause.mp3");
  ASSERT_TRUE(WaitForState(S::Playing));
  engine->pause();
  EXPECT_EQ(engine->state(), S::Paused);
  const double held = engine->progress();
  RunUntil([] { return false; }, 0.6);
  EXPECT_EQ(engine->state(), S::Paused);
  // The output may still take the one block it was fetching; playing on would be 0.6 s.
  EXPECT_NEAR(engine->progress(), held, 0.15) << "a paused queue does not advance";
  engine->pause();
  EXPECT_EQ(engine->state(), S::Playing);
  engine->pause();
  engine->start();  // start resumes a paused playback
  EXPECT_EQ(engine->state(), S::Playing);
  engine->start();  // and does nothing while playing
  EXPECT_EQ(engine->state(), S::Playing);
  engine->stop();

  for (auto [faults, waiting] : {std::pair{ServeFaults{.stallAfterBytes = 0}, S::WaitingForData},
                                 std::pair{ServeFaults{.stallAfterBytes = size / 2}, S::Buffering}}) {
    UseOutput(0);
    Play("/pause-waiting.mp3", faults);
    ASSERT_TRUE(WaitForState(waiting));
    const std::size_t changes = Trace().size();
    engine->pause();
    EXPECT_EQ(engine->state(), waiting);
    EXPECT_EQ(Trace().size(), changes);
    engine->stop();
  }
}

// --- Only http and https are opened.

class RefusedSchemes : public SonarelFaults, public ::testing::WithParamInterface<const char*> {};

TEST_P(RefusedSchemes, EndIdleWithTheAlertAndReadNothing) {
  std::vector<std::string> alerts;
  Sonarel::SetAlertHook([&](const std::string& title, const std::string& message, const std::string& button) {
    EXPECT_TRUE(loop.IsMainThread());
    alerts.push_back(title + "|" + message + "|" + button);
  });
  std::string url = GetParam();
  if (auto at = url.find("PORT"); at != std::string::npos) url.replace(at, 4, std::to_string(server.Port()));
  engine = NewEngine();
  engine->PlayURL(url);
  ASSERT_TRUE(WaitIdle());
  RunUntil([&] { return !alerts.empty(); }, 10);
  EXPECT_EQ(alerts, std::vector<std::string>{"File Error|Unable to configure network read stream.|OK"});
  EXPECT_EQ(engine->errorCode(), SonarelErrorCode::NoError);
  EXPECT_EQ(Trace(), (std::vector<S>{S::StartingThread, S::WaitingForData, S::Idle}));
  EXPECT_TRUE(server.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Sonarel, RefusedSchemes,
                         ::testing::Values("file:///etc/hostname", "ftp://127.0.0.1:PORT/song.mp3",
                                           "gopher://127.0.0.1:PORT/song.mp3", "dict://127.0.0.1:PORT/song.mp3",
                                           "127.0.0.1:PORT/song.mp3", ""));

TEST_F(SonarelFaults, RedirectionsAreFollowed) {
  server.Serve("/moved.mp3", "", {.redirectTo = "/target.mp3"});
  server.Serve("/target.mp3", MakeSong({.seconds = 0.5}));
  engine = NewEngine();
  engine->PlayURL(server.Url("/moved.mp3"));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(engine->errorCode(), SonarelErrorCode::NoError);
  EXPECT_TRUE(TraceHas(S::Stopped));
  EXPECT_EQ(server.Requests().size(), 2u);
}

// --- The parser's file-type hint comes from the extension of the path alone.

TEST_F(SonarelFaults, FileTypeHintComesFromThePathsExtension) {
  const std::string shortSong = MakeSong({.seconds = 0.5});
  const std::vector<std::pair<std::string, SonarelErrorCode>> cases = {
      {"/plain", SonarelErrorCode::NoError},                       // no extension: the MP3 hint
      {"/dir.m4a/song.MP3", SonarelErrorCode::NoError},            // unknown spelling: the MP3 hint
      {"/song.m4a?type=.mp3", SonarelErrorCode::ParseBytesFailed},  // "m4a": our parser reads only MPEG
  };
  for (const auto& [target, expected] : cases) {
    SCOPED_TRACE(target);
    server.Serve(target.substr(0, target.find('?')), shortSong);
    engine = NewEngine();
    engine->PlayURL(server.Url(target));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(engine->errorCode(), expected);
  }
}

// --- Errors: the first one wins and is logged; PlayURL clears it.

TEST_F(SonarelFaults, FirstErrorWinsAndIsLoggedOnce) {
  LogCapture log;
  engine = NewEngine();
  SonarelTestAccess::Fail(*engine, SonarelErrorCode::ParseBytesFailed, static_cast<OSStatus>(FourCC("fmt?")));
  SonarelTestAccess::Fail(*engine, SonarelErrorCode::NoAudioData);
  EXPECT_EQ(engine->errorCode(), SonarelErrorCode::ParseBytesFailed);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"Sonarel: Parse bytes failed. err: fmt? 1718449215"});

  log.Clear();
  auto other = NewEngine();
  SonarelTestAccess::Fail(*other, SonarelErrorCode::QueuePauseFailed);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"Sonarel: Audio queue pause failed."});

  server.Serve("/again.mp3", MakeSong({.seconds = 0.5}));
  engine->PlayURL(server.Url("/again.mp3"));
  EXPECT_EQ(engine->errorCode(), SonarelErrorCode::NoError);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(engine->errorCode(), SonarelErrorCode::NoError);
}

TEST_F(SonarelFaults, AnErrorWhilePlayingStopsTheQueueAndEndsThePlayback) {
  UseOutput(1);
  Play("/error.mp3");
  ASSERT_TRUE(WaitForState(S::Playing));
  SonarelTestAccess::Fail(*engine, SonarelErrorCode::GetCurrentTimeFailed);
  EXPECT_EQ(engine->stopReason(), SonarelStopReason::StopOnError);
  EXPECT_TRUE(engine->isFinishing());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(engine->errorCode(), SonarelErrorCode::GetCurrentTimeFailed);
  // The worker leaves at the end of its turn; the queue's report that it stopped may come first or not.
  auto trace = Trace();
  trace.erase(std::remove(trace.begin(), trace.end(), S::Stopped), trace.end());
  ASSERT_GE(trace.size(), 3u);
  EXPECT_EQ((std::vector<S>(trace.end() - 3, trace.end())), (std::vector<S>{S::Playing, S::Stopping, S::Idle}));
}

// --- The tables.

TEST(SonarelTables, StringForErrorCode) {
  const std::vector<std::pair<int, const char*>> table = {
      {0, "No error."},
      {1, "Network connection failed"},
      {2, "File stream get property failed."},
      {3, "File stream seek failed."},
      {4, "Parse bytes failed."},
      {5, "Open audio file stream failed."},
      {6, "Close audio file stream failed."},
      {7, "No audio data found."},
      {8, "Audio queue creation failed."},
      {9, "Audio buffer allocation failed."},
      {10, "Queueing of audio buffer failed."},
      {11, "Audio queue add listener failed."},
      {12, "Audio queue remove listener failed."},
      {13, "Audio queue start failed."},
      {14, "Audio queue pause failed."},
      {15, "Audio queue buffers don't match."},
      {16, "Audio queue dispose failed."},
      {17, "Audio queue stop failed."},
      {18, "Audio queue flush failed."},
      {19, "Audio playback failed"},
      {20, "Audio queue get current time failed."},
      {21, "Audio packets are larger than kAQDefaultBufSize."},
      {22, "Audio playback failed"},
      {-1, "Audio playback failed"},
  };
  for (const auto& [code, message] : table) EXPECT_EQ(Sonarel::stringForErrorCode(code), message) << code;
}

TEST(SonarelTables, HintForFileExtension) {
  const std::vector<std::pair<const char*, const char*>> table = {
      {"mp3", "MPG3"}, {"wav", "WAVE"}, {"aifc", "AIFC"}, {"aiff", "AIFF"}, {"m4a", "m4af"}, {"mp4", "mp4f"},
      {"caf", "caff"}, {"aac", "adts"}, {"MP3", "MPG3"}, {"AAC", "MPG3"}, {"", "MPG3"},  {"ogg", "MPG3"},
  };
  for (const auto& [extension, type] : table) {
    const std::uint32_t code = Sonarel::hintForFileExtension(extension);
    const std::string text{char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
    EXPECT_EQ(text, type) << extension;
  }
}

// --- Many engines in a row leave no thread, descriptor or memory behind.

TEST_F(SonarelFaults, ManyEnginesInARowLeaveNothingBehind) {
  // Sped up, so that a paced output ends its pacing sleeps soon after a stop; long enough to be
  // caught playing.
  server.Serve("/soak.mp3", MakeSong({.seconds = 10, .kbps = 128, .seed = 31}));
  UseOutput(20);
  // True when the engine is gone once the host lets go of it.
  auto playOnce = [&](int how) {
    auto soaked = Sonarel::Create();
    soaked->PlayURL(server.Url("/soak.mp3"));
    if (how == 1) RunUntil([&] { return soaked->state() >= S::WaitingForData; }, 30);
    if (how == 2) {
      EXPECT_TRUE(RunUntil([&] { return soaked->isPlaying(); }, 30));
    }
    soaked->stop();
    EXPECT_TRUE(soaked->isIdle());
    loop.RunPending();
    server.ClearRequests();
    std::weak_ptr<Sonarel> weak = soaked;
    soaked.reset();
    return weak.expired();
  };
  playOnce(2);  // libcurl and the output set themselves up once per process
  auto settled = [&](int tasks, int fds) {
    return RunUntil([&] {
      // At most the baseline: a thread of the warm-up playback may still have been ending when it was taken.
      return server.OpenConnections() == 0 && CountEntries("/proc/self/task") <= tasks &&
             CountEntries("/proc/self/fd") <= fds;
    }, 30);
  };
  RunUntil([&] { return server.OpenConnections() == 0; }, 30);
  const int tasks = CountEntries("/proc/self/task");
  const int fds = CountEntries("/proc/self/fd");
  const std::size_t heap = HeapInUse();

  int lingering = 0;
  for (int i = 0; i < kSoakEngines; ++i) lingering += playOnce(i % 3) ? 0 : 1;

  EXPECT_EQ(lingering, 0) << "engines still alive after stop and release";
  EXPECT_TRUE(settled(tasks, fds)) << "threads " << CountEntries("/proc/self/task") << " (were " << tasks
                                   << "), descriptors " << CountEntries("/proc/self/fd") << " (were " << fds << ")";
#ifndef SONAREL_TESTS_UNDER_SANITIZER
  // An engine holds tens of kilobytes; a leak of each would show as megabytes here.
  EXPECT_LT(HeapInUse(), heap + 1024 * 1024) << "heap grew from " << heap << " to " << HeapInUse();
#else
  (void)heap;  // LeakSanitizer checks the memory at exit
#endif
}

}  // namespace
}  // namespace lumitune::test
