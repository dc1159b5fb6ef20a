#include "player/PlayerAppDelegate.h"

#include "base/Log.h"
#include "engine/AudioOutput.h"
#include "platform/Directories.h"
#include "platform/SleepWatcher.h"
#include "platform/SuspendInhibitor.h"
#include "platform/ui/StatusStrip.h"
#include "platform/ui/PhoneWindow.h"
#include "player/PlayerKeys.h"
#include "player/PlayerMpris.h"

namespace lumitune {

PlayerAppDelegate::PlayerAppDelegate(PlayerEnvironment environment, AudioSetup audio, QObject* parent)
    : QObject(parent), audio_(std::move(audio)) {
  // The menu's "退出" ends the process at once: the inhibition goes first.
  environment.exitProcess = [this, exitProcess = std::move(environment.exitProcess)](int status) {
    ReleaseSuspendInhibitor();
    if (exitProcess) exitProcess(status);
  };
  window_ = std::make_unique<ui::PhoneWindow>();
  statusStrip_ = window_->Status();
  viewController_ = std::make_unique<PlayerViewController>(std::move(environment));
  viewController_->SetPresentationHost(window_.get());
}

PlayerAppDelegate::~PlayerAppDelegate() {
  // What watches the controller, then the controller, then the window.
  sleepWatcher_.reset();
  inhibitor_.reset();
  mpris_.reset();
  keys_.reset();
  viewController_.reset();
  window_.reset();
}

void PlayerAppDelegate::applicationDidFinishLaunching() {
  PlayerCore& core = viewController_->Core();
  // While a song plays the machine does not suspend (the screen may still blank and lock); a song let
  // go for a suspend plays again on the way up. Both before the start-up, which plays the first song.
  inhibitor_ = SuspendInhibitor::ForDesktop();
  connect(&core, &PlayerCore::playingChanged, inhibitor_.get(), [this](bool playing) {
    if (!inhibitor_) return;
    if (playing)
      inhibitor_->Inhibit();
    else
      inhibitor_->Release();
  });
  sleepWatcher_ = SleepWatcher::ForDesktop([&core](SleepPhase phase) {
    if (phase == SleepPhase::GoingDown)
      core.LetSongGo();
    else
      core.PickUpSong();
  });
  (void)sleepWatcher_->Start();
  // 1. The controller's view: its first use runs the whole start-up, the first song included.
  window_->SetRootView(viewController_->view());
  // 2.
  window_->show();
  window_->activateWindow();
  // The keyboard and the desktop's media controls; without a session bus the player runs as ever.
  keys_ = std::make_unique<PlayerKeys>(viewController_->Core(), viewController_->view(), window_.get());
  mpris_ = std::make_unique<PlayerMpris>(viewController_->Core(), window_.get(), CoverArtDirectory());
  (void)mpris_->Start();
  // 3. A desktop keeps playing behind other windows.
  Log("backgroundSupported[YES]");
  // 4, 5. The playback output was chosen before the first song; here it is checked and opened.
  if (!audio_.categoryError.empty()) Log(StringPrintf("Error setting audio category: %s", audio_.categoryError.c_str()));
  std::string error;
  if (audio_.deviceOutput && !ActivateAudioOutput(&error))
    Log(StringPrintf("Error setting audio active: %s", error.c_str()));
}

// Playback, the tick and requests simply go on; the desktop needs no background task.
void PlayerAppDelegate::applicationDidEnterBackground() { bgTask = 0; }

void PlayerAppDelegate::applicationWillTerminate() {
  if (terminated_) return;
  terminated_ = true;
  // The usage log may wait for its reply (within its time limit): the window is gone meanwhile.
  if (window_) window_->hide();
  ReleaseSuspendInhibitor();
  viewController_->Core().LogEnd();
}

void PlayerAppDelegate::ReleaseSuspendInhibitor() {
  // Its destructor waits (briefly) for the portal to take the release.
  inhibitor_.reset();
}

}  // namespace lumitune
