#pragma once
#include <QObject>
#include <atomic>
#include <memory>
#include <thread>

class QWidget;

namespace lumitune {

class Sonarel;

// LUMITUNE_STARTUP_TRACE=1: the program logs when main() began, when launching finished, when the
// window's first frame was drawn and when the first song's audio first reached the output, each in
// milliseconds since main() and as a CLOCK_MONOTONIC reading, so that the start-up benchmark, which
// knows when it started the process, measures from there. Main thread only, unless said otherwise.
class StartupTrace : public QObject {
 public:
  // Null unless the variable asks for the trace; call first thing in main().
  static std::unique_ptr<StartupTrace> FromEnvironment();
  StartupTrace();
  ~StartupTrace() override;

  // The first paint of `window` is reported once that paint pass (drawing and flush) is over.
  void WatchWindow(QWidget* window);
  void LaunchFinished();
  // Watches the engine's clock from a thread of its own, closely, until it leaves 0.
  void WatchEngine(std::shared_ptr<Sonarel> engine);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // From any thread.
  void Report(const char* what) const;

  double mainMs_ = 0;
  QWidget* window_ = nullptr;
  std::shared_ptr<Sonarel> engine_;
  std::atomic<bool> watching_{false};
  std::thread audioWatch_;
};

}  // namespace lumitune
