#pragma once
#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "base/NotificationCenter.h"
#include "platform/CoverArtFile.h"
#include "platform/MprisControl.h"
#include "platform/MprisService.h"

namespace lumitune {

class PlayerCore;
class Sonarel;

// The player behind the desktop's media controls: each MPRIS request goes to the core's operation that
// the screen's own control uses (the pause button, the skip button, the volume slider), and each change
// of song, state, cover or volume is announced on the bus. Main thread only.
//
// It may be made at any time: it takes the song and the cover that the screen shows then. The core and
// the window outlive it.
class PlayerMpris : public QObject, public MprisControl {
  Q_OBJECT

 public:
  PlayerMpris(PlayerCore& core, QWidget* window, QString coverDirectory, QObject* parent = nullptr);
  ~PlayerMpris() override;

  // On the session bus; false (logged once) without a bus or when the name is taken.
  [[nodiscard]] bool Start(QDBusConnection connection = QDBusConnection::sessionBus());
  MprisService& Service() { return service_; }

  void Raise() override;
  void Quit() override;
  void PlayPause() override;
  void Play() override;
  void Pause() override;
  void Next() override;
  void Previous() override;
  MprisPlaybackStatus PlaybackStatus() override;
  MprisTrack Track() override;
  double Volume() override;
  void SetVolume(double volume) override;
  qint64 PositionUs() override;

 private:
  void OnSongChanged(bool playing);
  void OnCoverArrived(const QByteArray& image);
  void TakeShownSong();
  // Changes often come in bursts (a song ends, the next starts): one announcement after the burst.
  void ScheduleRefresh();

  PlayerCore& core_;
  QPointer<QWidget> window_;
  CoverArtFile covers_;
  MprisService service_;
  quint64 songNumber_ = 1;
  MprisTrack shown_;                   // title and singer of the song on the screen
  std::weak_ptr<Sonarel> songEngine_;  // the engine playing the song shown; none when it did not start
  QString artUrl_;
  NotificationCenter::Token stateObserver_ = 0;
  bool refreshPending_ = false;
  QTimer lengthWatch_;  // the engine learns a song's length while it plays, without a notification
};

}  // namespace lumitune
