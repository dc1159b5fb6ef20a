#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace lumitune {

class PlayerCore;

// The keyboard in the player's window, each key through the operation of the control it stands for,
// so that logs and images come out as for a tap:
//   Space, Play, Play/Pause      the pause button (pause or resume)
//   Pause, Stop                  the pause button, when a song is playing
//   Right, Next                  the skip button
//   Left, Previous               the previous song
//   Up / Down                    the previous / next channel, as a swipe of the channel band does
// Keys go to whatever is in front: while an alert, the options menu or the chooser shows, they are
// theirs. Held keys do not repeat, so a held arrow changes the channel once. Main thread only; the
// core, the player's view and the window outlive it.
class PlayerKeys : public QObject {
  Q_OBJECT

 public:
  PlayerKeys(PlayerCore& core, QWidget* playerView, QWidget* window, QObject* parent = nullptr);
  ~PlayerKeys() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  static bool IsOurs(int key);
  void Handle(int key);
  bool IsForPlayer(QWidget* receiver) const;

  PlayerCore& core_;
  QPointer<QWidget> view_;
  QPointer<QWidget> window_;
};

}  // namespace lumitune
