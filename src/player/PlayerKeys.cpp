/*
 * Turns key presses in the player's window into operations of the core. An application-wide event
 * filter sees a press before its widget does and checks the event, the key and then the receiver.
 * A press that passes is consumed and, unless it is a repeat, carried out on the core; the rest go
 * on to their widget.
 */
#include "player/PlayerKeys.h"

#include <QApplication>
#include <QKeyEvent>

#include "engine/Sonarel.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/ModalPresentation.h"
#include "player/core/PlayerCore.h"

namespace lumitune {

PlayerKeys::PlayerKeys(PlayerCore& core, QWidget* playerView, QWidget* window, QObject* parent)
    : QObject(parent), core_(core), view_(playerView), window_(window) {
  // On the application rather than the window: a key reaches the focused child first, and the
  // player's keys must not depend on which control last took the focus.
  qApp->installEventFilter(this);
}

PlayerKeys::~PlayerKeys() {
  if (qApp != nullptr) qApp->removeEventFilter(this);
}

bool PlayerKeys::eventFilter(QObject* watched, QEvent* event) {
  // Qt also delivers key events to window objects that are not widgets; letting those through
  // keeps the cast to QWidget below valid.
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // The keypad flag is ignored so that keypad arrows count as arrows; with Ctrl, Shift or the like
  // the key stays with the widget.
  if ((key->modifiers() & ~Qt::KeypadModifier) != 0 || !IsOurs(key->key())) return false;
  if (!IsForPlayer(static_cast<QWidget*>(watched))) return false;
  // A held key acts once; its repeats are swallowed.
  if (!key->isAutoRepeat()) Handle(key->key());
  // Consumed, so that Space does not also click a focused button.
  return true;
}

// Handle needs a case for each key listed here; one it lacked would be swallowed without effect.
bool PlayerKeys::IsOurs(int key) {
  switch (key) {
    case Qt::Key_Space:
    case Qt::Key_MediaPlay:
    case Qt::Key_MediaTogglePlayPause:
    case Qt::Key_MediaPause:
    case Qt::Key_MediaStop:
    case Qt::Key_Right:
    case Qt::Key_MediaNext:
    case Qt::Key_Left:
    case Qt::Key_MediaPrevious:
    case Qt::Key_Up:
    case Qt::Key_Down:
      return true;
    default:
      return false;
  }
}

bool PlayerKeys::IsForPlayer(QWidget* receiver) const {
  if (!window_ || !view_ || receiver->window() != window_) return false;
  QWidget* view = view_;
  if (ui::ModalPresentation::PresentedScreen(view) != nullptr) return false;
  for (const ui::AlertView* alert : window_->findChildren<ui::AlertView*>())
    if (alert->isVisible()) return false;
  for (const ui::ActionSheet* sheet : window_->findChildren<ui::ActionSheet*>())
    if (sheet->isVisible()) return false;
  return receiver == window_ || receiver == view || view->isAncestorOf(receiver);
}

void PlayerKeys::Handle(int key) {
  PlayerCore& c = core_;
  switch (key) {
    case Qt::Key_Space:
    case Qt::Key_MediaPlay:  // most keyboards and headsets have one play key for both
    case Qt::Key_MediaTogglePlayPause:
      c.PlayPause();
      break;
    case Qt::Key_MediaPause:
    case Qt::Key_MediaStop:
      // PlayPause toggles, so without this test Pause on a paused song would resume it.
      if (c.Engine() && c.Engine()->state() == SonarelState::Playing) c.PlayPause();
      break;
    case Qt::Key_Right:
    case Qt::Key_MediaNext:
      c.PlayNextSong();
      break;
    case Qt::Key_Left:
    case Qt::Key_MediaPrevious:
      c.PlayPrevSong();
      break;
    case Qt::Key_Up:
      c.StepChannel(-1);
      break;
    case Qt::Key_Down:
      c.StepChannel(1);
      break;
    default:
      break;
  }
}

}  // namespace lumitune
