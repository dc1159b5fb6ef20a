// lumitune-play for URLs: the engine alone on a plain main loop, printing what it does.
#include "play/UrlPlayback.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "base/MainQueue.h"
#include "base/NotificationCenter.h"
#include "base/UrlEscape.h"
#include "engine/AudioOutput.h"
#include "engine/Sonarel.h"

namespace lumitune::play {
namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<bool> g_alerted{false};

void OnInterrupt(int) { g_interrupted.store(true); }

const char* StateName(SonarelState state) {
  switch (state) {
    case SonarelState::Idle: return "Idle";
    case SonarelState::StartingThread: return "StartingThread";
    case SonarelState::WaitingForData: return "WaitingForData";
    case SonarelState::FlushingAtEnd: return "FlushingAtEnd";
    case SonarelState::WaitingForQueueStart: return "WaitingForQueueStart";
    case SonarelState::Playing: return "Playing";
    case SonarelState::Buffering: return "Buffering";
    case SonarelState::Stopping: return "Stopping";
    case SonarelState::Stopped: return "Stopped";
    case SonarelState::Paused: return "Paused";
  }
  return "?";
}

// The bit rate stays at this mark until enough packets have been seen to estimate it.
constexpr double kBitRateUnknown = 4294967295.0;

// What to call the stream: the station's name when it gives one, else the last part of the address.
std::string StreamTitle(const std::string& url, const SonarelHeaders& headers) {
  if (auto name = headers.find("icy-name"); name != headers.end() && !name->second.empty()) return name->second;
  std::string path = url.substr(0, url.find_first_of("?#"));
  while (!path.empty() && path.back() == '/') path.pop_back();
  const auto slash = path.rfind('/');
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  return PercentDecode(last.empty() ? url : last);
}

}  // namespace

int RunUrlPlayback(const PlayOptions& options) {
  AudioOutputConfig output;
  if (!ParseAudioOutputSpec(options.output, options.speed, &output)) {
    std::fprintf(stderr, "lumitune-play: bad output \"%s\" (device, null or wav:FILE)\n", options.output.c_str());
    return 2;
  }
  SetAudioOutputConfig(output);

  LoopMainQueue loop;
  MainQueue::Set(&loop);
  Sonarel::SetAlertHook([](const std::string& title, const std::string& message, const std::string&) {
    g_alerted.store(true);
    std::printf("alert: %s: %s\n", title.c_str(), message.c_str());
    std::fflush(stdout);
  });

  const auto started = std::chrono::steady_clock::now();
  auto elapsedMs = [started] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  };
  auto engine = Sonarel::Create();
  engine->setStateObserver([elapsedMs](SonarelState state) {
    std::printf("%9.1f ms  state %d %s\n", elapsedMs(), static_cast<int>(state), StateName(state));
    std::fflush(stdout);
  });

  // LUMITUNE_PLAY_TIMING=1: report when the output first took audio (the queue's clock leaves 0),
  // watched closely from a thread of its own; for the start-up benchmark.
  std::atomic<bool> watching{std::getenv("LUMITUNE_PLAY_TIMING") != nullptr};
  std::thread firstAudioWatch;
  if (watching.load()) {
    firstAudioWatch = std::thread([&] {
      while (watching.load()) {
        if (engine->progress() > 0) {
          std::printf("%9.3f ms  first audio handed to the output\n", elapsedMs());
          std::fflush(stdout);
          return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
  }

  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  engine->PlayURL(options.input);

  // The seek is asked for as soon as the engine can estimate where it lands (a length and a bit rate),
  // watched from a thread of its own: an unpaced output can play a whole song between two ticks.
  std::atomic<bool> seekBeyondEnd{false};
  std::atomic<bool> watchingSeek{options.seekSeconds > 0};
  std::thread seekWatch;
  if (watchingSeek.load()) {
    seekWatch = std::thread([&] {
      while (watchingSeek.load()) {
        const double bitRate = engine->calculatedBitRate();
        if ((bitRate > 0 && bitRate < kBitRateUnknown) || engine->durationIsStated()) {
          const double length = engine->duration();
          if (length <= 0) {
            std::fprintf(stderr, "lumitune-play: --seek: the stream has no length, so it plays from its start\n");
          } else if (options.seekSeconds >= length) {
            std::fprintf(stderr, "lumitune-play: --seek %g is beyond the end of the song (%.1f s long)\n",
                         options.seekSeconds, length);
            seekBeyondEnd.store(true);
            loop.Post([&] {
              engine->stop();
              loop.Quit();
            });
          } else {
            std::printf("seek to %.1f s\n", options.seekSeconds);
            std::fflush(stdout);
            engine->seekToTime(options.seekSeconds);
          }
          return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
  }

  bool titleShown = false;
  SonarelErrorCode reported = SonarelErrorCode::NoError;
  // The engine's own log line (on stderr) already gives the message and its cause: only the code here.
  auto reportError = [&] {
    const SonarelErrorCode code = engine->errorCode();
    if (code == SonarelErrorCode::NoError || code == reported) return;
    reported = code;
    std::printf("error %d\n", static_cast<int>(code));
    std::fflush(stdout);
  };
  auto showTitle = [&] {
    if (titleShown) return;
    if (auto headers = engine->httpHeaders()) {
      titleShown = true;
      std::printf("title: %s\n", StreamTitle(engine->url(), *headers).c_str());
      std::fflush(stdout);
    }
  };
  auto tick = [&] {
    reportError();
    showTitle();
    if (g_interrupted.load()) {
      std::printf("interrupted, stopping\n");
      engine->stop();
      loop.Quit();
      return;
    }
    const double bitRate = engine->calculatedBitRate();
    const bool lengthKnown = bitRate < kBitRateUnknown || engine->durationIsStated();
    if (!engine->isIdle())
      std::printf("progress %.1f / %.1f s\n", engine->progress(), lengthKnown ? engine->duration() : 0.0);
    std::fflush(stdout);
  };
  // The main loop sleeps until a task comes: the engine's notifications, and a tick twice a second.
  const auto token = NotificationCenter::Default().AddObserver(
      SonarelStatusChangedNotification, engine.get(), [&](const std::string&, const void*) {
        reportError();
        showTitle();
        if (engine->isIdle()) loop.Quit();
      });
  // A station's "now playing": one line for each new title it names.
  std::optional<std::string> shownStreamTitle;
  const auto metadataToken = NotificationCenter::Default().AddObserver(
      SonarelMetadataChangedNotification, engine.get(), [&](const std::string&, const void*) {
        // The headers came before any block: name the station first, as an unpaced song may be over
        // (its headers let go) by the time its state changes reach this loop.
        showTitle();
        const std::optional<std::string> title = engine->streamTitle();
        if (!title || title == shownStreamTitle) return;
        shownStreamTitle = title;
        std::printf("now playing: %s\n", title->c_str());
        std::fflush(stdout);
      });
  std::mutex tickMutex;
  std::condition_variable tickWake;
  bool tickerDone = false;
  std::thread ticker([&] {
    std::unique_lock lock(tickMutex);
    while (!tickWake.wait_for(lock, std::chrono::milliseconds(500), [&] { return tickerDone; })) loop.Post(tick);
  });
  if (!engine->isIdle()) loop.Run();
  {
    std::lock_guard lock(tickMutex);
    tickerDone = true;
  }
  tickWake.notify_all();
  ticker.join();
  NotificationCenter::Default().RemoveObserver(token);
  watching.store(false);
  if (firstAudioWatch.joinable()) firstAudioWatch.join();
  watchingSeek.store(false);
  if (seekWatch.joinable()) seekWatch.join();
  loop.RunPending();
  NotificationCenter::Default().RemoveObserver(metadataToken);
  reportError();
  engine->setStateObserver(nullptr);
  engine.reset();
  Sonarel::SetAlertHook(nullptr);
  MainQueue::Set(nullptr);
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  // A download that could not be opened ends Idle without an error code, but only after an alert.
  const bool failed = reported != SonarelErrorCode::NoError || g_alerted.load() || seekBeyondEnd.load();
  return !failed && !g_interrupted.load() ? 0 : 1;
}

}  // namespace lumitune::play
