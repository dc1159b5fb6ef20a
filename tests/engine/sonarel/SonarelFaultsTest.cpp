// The engine when things go wrong or are cut short: failed downloads, stalls, stops and pauses in
// every state, refused schemes, error recording, and many engines in a row.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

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
    ASSERT_GE(trace.size(), 3u);
    EXPECT_EQ(trace.back(), S::Idle);
    EXPECT_EQ(trace.front(), S::StartingThread);
    if (trace[1] == S::Stopped) {
      // The stop came before the worker ran: the worker only sets Idle.
      EXPECT_EQ(trace, (std::vector<S>{S::StartingThread, S::Stopped, S::Idle}));
    } else {
      // The worker had opened the download: the playback ends through Stopped all the same.
      EXPECT_EQ(trace[1], S::WaitingForData);
      EXPECT_EQ(trace[trace.size() - 2], S::Stopped);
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
                   EXPECT_TRUE(
                       t.RunUntil([&] { return SonarelTestAccess::WorkerWaitsForBuffer(*t.Engine()); }, 10));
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

// --- stop in the states that only the queue's report or the worker's next step ends, caught there.

TEST_F(SonarelFaults, StopWhileWaitingForTheQueueToStart) {
  // The queue is made on the first packets; its reports then go through the gate, so that the engine
  // stays WaitingForQueueStart until the stop has been asked for.
  UseOutput(1);
  Play("/start.mp3", {.stallAfterBytes = 6000});
  ASSERT_TRUE(RunUntil([&] { return engine->bitRate() != 0; }));
  ASSERT_TRUE(SonarelTestAccess::GateQueueReports(*engine, &reportGate));
  OnState([&](S state) {
    if (state == S::Stopping) reportGate.Open();
  });
  server.ResumeStalled();
  ASSERT_TRUE(WaitForState(S::WaitingForQueueStart));
  EXPECT_EQ(engine->state(), S::WaitingForQueueStart);
  engine->stop();
  EXPECT_TRUE(engine->isIdle());
  EXPECT_EQ(engine->errorCode(), SonarelErrorCode::NoError);
  EXPECT_EQ(engine->stopReason(), SonarelStopReason::StopByCaller);
  const auto trace = Trace();
  EXPECT_FALSE(TraceHas(S::Playing));
  ASSERT_GE(trace.size(), 3u);
  EXPECT_EQ((std::vector<S>(trace.end() - 4, trace.end())),
            (std::vector<S>{S::WaitingForQueueStart, S::Stopping, S::Stopped, S::Idle}));
}

TEST_F(SonarelFaults, StopWhilePlayingOutAtTheEnd) {
  // The download has ended and the queue plays out what it holds; its report that it has stopped is
  // held back, so the stop comes while the engine is still Stopping.
  LogCapture log;
  UseOutput(1);
  server.Serve("/end.mp3", MakeSong({.seconds = 3, .kbps = 128, .seed = 27}));
  engine = NewEngine();
  engine->PlayURL(server.Url("/end.mp3"));
  ASSERT_TRUE(WaitForState(S::Playing));
  ASSERT_TRUE(SonarelTestAccess::GateQueueReports(*engine, &reportGate));
  OnState([&](S state) {
    if (state == S::Stopped) reportGate.Open();
  });
  ASSERT_TRUE(WaitForState(S::Stopping));
  EXPECT_EQ(engine->state(), S::Stopping);
  EXPECT_EQ(engine->stopReason(), SonarelStopReason::StopAtEnd);
  engine->stop();
  EXPECT_TRUE(engine->isIdle());
  EXPECT_EQ(engine->errorCode(), SonarelErrorCode::NoError);
  EXPECT_EQ(engine->stopReason(), SonarelStopReason::StopByCaller);
  const auto trace = Trace();
  ASSERT_GE(trace.size(), 3u);
  EXPECT_EQ((std::vector<S>(trace.end() - 3, trace.end())), (std::vector<S>{S::Stopping, S::Stopped, S::Idle}));
}

TEST_F(SonarelFaults, StopWhileFlushingAtTheEnd) {
  // A short song ends before the queue started; the stop comes right as the engine enters
  // FlushingAtEnd, before the partial buffer is handed over.
  const std::string shortSong = MakeSong({.seconds = 0.15, .kbps = 64, .seed = 3});
  server.Serve("/flush.mp3", shortSong);
  engine = NewEngine();
  OnState([&](S state) {
    if (state == S::FlushingAtEnd) SonarelTestAccess::RequestStop(*engine);
  });
  engine->PlayURL(server.Url("/flush.mp3"));
  ASSERT_TRUE(WaitIdle());
  engine->stop();
  EXPECT_EQ(engine->errorCode(), SonarelErrorCode::NoError);
  EXPECT_EQ(engine->stopReason(), SonarelStopReason::StopByCaller);
  EXPECT_EQ(Trace(), (std::vector<S>{S::StartingThread, S::WaitingForData, S::FlushingAtEnd, S::Stopped, S::Idle}))
      << "a stopped playback hands nothing more to the queue and never starts it";
}

// --- The end of the download while the host has paused.

TEST_F(SonarelFaults, EndOfTheDownloadWhilePausedWaitsForTheResume) {
  // 16 frames behind a padding tag that brings the file just over the near-end mark: each frame goes
  // out in a buffer of its own and 15 start the queue. Once two have played, the 16th and the end of
  // the download find room without waiting for the queue.
  const std::string frames = MakeSong({.seconds = 1, .kbps = 128, .infoHeader = false, .seed = 29});
  const auto starts = FrameStarts(frames);
  ASSERT_GE(starts.size(), 17u);
  const std::string audio = frames.substr(0, starts[16]);
  const std::string song = PaddingTag(24384 + 200 - audio.size()) + audio;
  const std::string wav = ScratchDir("paused-end") + "/out.wav";
  UseOutput(1, wav);
  // The server holds the 16th frame back until the playback is paused.
  server.Serve("/paused-end.mp3", song,
               {.stallAfterBytes = static_cast<std::int64_t>(song.size() - audio.size() + starts[15] + 10)});
  engine = NewEngine();
  engine->PlayURL(server.Url("/paused-end.mp3"));
  ASSERT_TRUE(WaitForState(S::Playing));
  ASSERT_TRUE(RunUntil([&] { return SonarelTestAccess::BuffersUsed(*engine) <= 13; }, 10));
  engine->pause();
  ASSERT_EQ(engine->state(), S::Paused);
  const double held = engine->progress();
  server.ResumeStalled();
  ASSERT_TRUE(RunUntil([&] { return server.OpenConnections() == 0; }, 10)) << "the download did not end";
  RunUntil([] { return false; }, 0.5);
  EXPECT_EQ(engine->state(), S::Paused) << "the end of the download must not undo the pause";
  EXPECT_NEAR(engine->progress(), held, 0.15);
  engine->pause();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(engine->errorCode(), SonarelErrorCode::NoError);
  EXPECT_EQ(engine->stopReason(), SonarelStopReason::StopAtEnd);
  const auto trace = Trace();
  ASSERT_GE(trace.size(), 5u);
  EXPECT_EQ((std::vector<S>(trace.end() - 5, trace.end())),
            (std::vector<S>{S::Paused, S::Playing, S::Stopping, S::Stopped, S::Idle}));
  engine->stop();
  const auto played = ReadWav(wav);
  ASSERT_TRUE(played.has_value());
  EXPECT_EQ(played->samples.size(), DecodeMp3(audio).samples.size()) << "every frame is played after the resume";
  std::filesystem::remove_all(std::filesystem::path(wav).parent_path());
}

// --- A seek while the worker waits for a free buffer is carried out without waiting for the queue.

TEST_F(SonarelFaults, SeekEndsTheWaitForAFreeBuffer) {
  // Paused, the queue gives nothing back: the worker's wait would last as long as the pause.
  server.Serve("/seek-wait.mp3", MakeSong({.seconds = 12, .kbps = 128, .seed = 33}));
  UseOutput(1);
  engine = NewEngine();
  engine->PlayURL(server.Url("/seek-wait.mp3"));
  ASSERT_TRUE(WaitForState(S::Playing));
  ASSERT_TRUE(RunUntil([&] { return engine->calculatedBitRate() < 4294967295.0; }));
  engine->pause();
  ASSERT_TRUE(RunUntil([&] { return SonarelTestAccess::WorkerWaitsForBuffer(*engine); }, 10));
  const std::size_t mark = Trace().size();
  engine->seekToTime(8.0);
  ASSERT_TRUE(WaitForState(S::WaitingForData, mark, 10)) << "the seek waited for the paused queue";
  ASSERT_TRUE(WaitForState(S::Playing, mark, 10));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].fields.count("range"), 1u);
  EXPECT_EQ(engine->errorCode(), SonarelErrorCode::NoError);
  EXPECT_GE(engine->progress(), 7.5);
}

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
    // Bytes still on their way to the queue when it first ran dry can make the engine play once more
    // before it waits for good; a pause then rightly pauses. Such a try is played again (a few times
    // at most), so the pause is seen in the waiting state itself.
    bool pausedWhileWaiting = false;
    for (int attempt = 0; attempt < 5 && !pausedWhileWaiting; ++attempt) {
      UseOutput(0);
      Play("/pause-waiting.mp3", faults);
      ASSERT_TRUE(WaitForState(waiting));
      const std::size_t changes = Trace().size();
      engine->pause();
      const std::vector<S> trace = Trace();
      const auto lastWait = std::find(trace.rbegin(), trace.rend(), waiting);
      const bool bounced = engine->state() == S::Paused &&
                           std::find(trace.rbegin(), lastWait, S::Playing) != lastWait;
      if (!bounced) {
        EXPECT_EQ(engine->state(), waiting);
        EXPECT_EQ(trace.size(), changes);
        pausedWhileWaiting = true;
      }
      engine->stop();
    }
    EXPECT_TRUE(pausedWhileWaiting) << "the engine never stayed in its waiting state for a pause";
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
      {"/song.m4a?type=.mp3", SonarelErrorCode::NoError},  // "m4a": only a hint, the MPEG frames still play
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
