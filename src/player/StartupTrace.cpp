/*
 * Logs start-up milestones against a monotonic origin taken at construction. The window's paint
 * arrives through an event filter on the main thread, while a second thread polls the engine's
 * progress. Both end in Report, which only reads the origin.
 */
#include "player/StartupTrace.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "base/Log.h"
#include "engine/Sonarel.h"

namespace lumitune {
namespace {

double MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // 2 s and 500,000,000 ns give 2500.0 ms.
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace

std::unique_ptr<StartupTrace> StartupTrace::FromEnvironment() {
  const char* value = std::getenv("LUMITUNE_STARTUP_TRACE");
  // Unset, empty and exactly "0" mean off; any other value, even "false", turns the trace on.
  if (value == nullptr || *value == '\0' || std::string_view(value) == "0") return nullptr;
  return std::make_unique<StartupTrace>();
}

StartupTrace::StartupTrace() : mainMs_(MonotonicMs()) {
  Log(StringPrintf("startup trace: main 0.0 ms (monotonic %.3f ms)", mainMs_));
}

StartupTrace::~StartupTrace() {
  // Clearing the flag first lets the join return after about one poll instead of up to 30 s;
  // destroying a joinable thread would terminate the program.
  watching_.store(false);
  if (audioWatch_.joinable()) audioWatch_.join();
  if (window_ != nullptr) window_->removeEventFilter(this);
}

void StartupTrace::Report(const char* what) const {
  const double now = MonotonicMs();
  Log(StringPrintf("startup trace: %s %.1f ms (monotonic %.3f ms)", what, now - mainMs_, now));
}

void StartupTrace::WatchWindow(QWidget* window) {
  window_ = window;
  window_->installEventFilter(this);
}

void StartupTrace::LaunchFinished() { Report("launch finished"); }

bool StartupTrace::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Paint) {
    window_->removeEventFilter(this);
    window_ = nullptr;
    // The window's paint comes first in its pass; the pass (children, flush to the screen) is over
    // when the event loop turns again.
    QTimer::singleShot(0, this, [this] { Report("first paint"); });
  }
  // False passes the paint on, so the window still draws.
  return false;
}

void StartupTrace::WatchEngine(std::shared_ptr<Sonarel> engine) {
  // A finished thread stays joinable until joined, so only the first engine is ever watched.
  if (!engine || audioWatch_.joinable()) return;
  engine_ = std::move(engine);
  watching_.store(true);
  // A first song that never sounds (no songs, not an MP3) is not watched for ever.
  audioWatch_ = std::thread([this] {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (watching_.load() && std::chrono::steady_clock::now() < giveUp) {
      if (engine_->progress() > 0) {
        Report("first audio");
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
}

}  // namespace lumitune
