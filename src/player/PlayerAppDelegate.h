#pragma once
#include <QObject>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "player/PlayerViewController.h"

namespace lumitune {

class PlayerKeys;
class PlayerMpris;
class SleepWatcher;
class SuspendInhibitor;

namespace ui {
class PhoneWindow;
class StatusStrip;
}

// The application shell: the window and the player controller, the audio set-up, holding off suspend
// while the player plays and telling it of suspends, and the end-of-use report when the application is
// about to quit. Main thread only.
class PlayerAppDelegate : public QObject {
  Q_OBJECT
 public:
  // The outcome of choosing the audio output, made before any song starts (empty when it went well).
  struct AudioSetup {
    std::string categoryError;
    bool deviceOutput = true;
  };

  PlayerAppDelegate(PlayerEnvironment environment, AudioSetup audio, QObject* parent = nullptr);
  ~PlayerAppDelegate() override;

  void applicationDidFinishLaunching();
  void applicationDidEnterBackground();
  void applicationWillTerminate();

  ui::PhoneWindow* window() const { return window_.get(); }
  PlayerViewController* viewController() const { return viewController_.get(); }
  ui::StatusStrip* statusStrip() const { return statusStrip_; }
  // The desktop's media controls (MPRIS); present once launched, started or not.
  PlayerMpris* mpris() const { return mpris_.get(); }

  std::uint32_t bgTask = 0;

 private:
  // Gives the inhibition back while the process can still say so: at quit, and before the menu's
  // immediate exit, which runs no destructor.
  void ReleaseSuspendInhibitor();

  AudioSetup audio_;
  std::unique_ptr<ui::PhoneWindow> window_;
  ui::StatusStrip* statusStrip_ = nullptr;
  std::unique_ptr<PlayerViewController> viewController_;
  std::unique_ptr<PlayerKeys> keys_;
  std::unique_ptr<PlayerMpris> mpris_;
  std::unique_ptr<SuspendInhibitor> inhibitor_;
  std::unique_ptr<SleepWatcher> sleepWatcher_;
  bool terminated_ = false;
};

}  // namespace lumitune
