#include "player/PlayerMpris.h"

#include <QApplication>
#include <QSlider>
#include <algorithm>
#include <cmath>

#include "engine/Sonarel.h"
#include "player/PlayerViewController.h"
#include "ui_PlayerViewController.h"

namespace lumitune {

PlayerMpris::PlayerMpris(PlayerViewController& controller, QWidget* window, QString coverDirectory, QObject* parent)
    : QObject(parent), controller_(controller), window_(window), covers_(std::move(coverDirectory)), service_(*this) {
  // The song on the screen now was started before us.
  songEngine_ = controller_.m_Player;
  TakeShownSong();
  connect(&controller_, &PlayerViewController::songChanged, this, &PlayerMpris::OnSongChanged);
  connect(&controller_, &PlayerViewController::coverArrived, this, &PlayerMpris::OnCoverArrived);
  if (controller_.ui) connect(controller_.ui->VolumeSlider, &QSlider::valueChanged, this, &PlayerMpris::ScheduleRefresh);
  stateObserver_ = NotificationCenter::Default().AddObserver(
      SonarelStatusChangedNotification, nullptr, [this](const std::string&, const void*) { ScheduleRefresh(); });
  lengthWatch_.setInterval(1000);
  connect(&lengthWatch_, &QTimer::timeout, this, [this] { service_.Refresh(); });
}

PlayerMpris::~PlayerMpris() { NotificationCenter::Default().RemoveObserver(stateObserver_); }

bool PlayerMpris::Start(QDBusConnection connection) {
  if (!service_.Start(connection)) return false;
  lengthWatch_.start();
  return true;
}

void PlayerMpris::OnSongChanged(bool playing) {
  ++songNumber_;
  songEngine_ = playing ? controller_.m_Player : std::shared_ptr<Sonarel>();
  artUrl_.clear();
  TakeShownSong();
  ScheduleRefresh();
}

// What the screen shows, taken when it is shown: a skip within the start guard moves the index but
// leaves the song on the screen, and the desktop should show the same.
void PlayerMpris::TakeShownSong() {
  shown_ = MprisTrack();
  const CSongList* list = controller_.m_PlayFav ? controller_.m_FavList.get() : controller_.m_SongList.get();
  if (list == nullptr) return;
  const std::int32_t index = controller_.m_CurSongIndex;
  if (index < 0 || index >= list->Count()) return;
  const CSong* song = list->GetSong(static_cast<std::uint32_t>(index));
  shown_.present = true;
  if (song->name) shown_.title = QString::fromStdString(*song->name);
  if (song->username) shown_.artist = QString::fromStdString(*song->username);
}

void PlayerMpris::OnCoverArrived(const QByteArray& image) {
  artUrl_ = covers_.Write(image);
  ScheduleRefresh();
}

void PlayerMpris::ScheduleRefresh() {
  if (refreshPending_) return;
  refreshPending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        refreshPending_ = false;
        service_.Refresh();
      },
      Qt::QueuedConnection);
}

void PlayerMpris::Raise() {
  if (!window_) return;
  if (window_->isMinimized()) window_->showNormal();
  window_->show();
  window_->raise();
  window_->activateWindow();
}

// After the reply has gone out: quitting ends the event loop, and applicationWillTerminate sends the
// usage log on the way out.
void PlayerMpris::Quit() { QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection); }

void PlayerMpris::PlayPause() { controller_.PauseButtonPressed(); }

void PlayerMpris::Play() {
  if (controller_.m_Player && controller_.m_Player->state() == SonarelState::Paused) controller_.PauseButtonPressed();
}

void PlayerMpris::Pause() {
  if (controller_.m_Player && controller_.m_Player->state() == SonarelState::Playing) controller_.PauseButtonPressed();
}

void PlayerMpris::Next() { controller_.SkipButtonPressed(); }

void PlayerMpris::Previous() { controller_.PlayPrevSong(); }

MprisPlaybackStatus PlayerMpris::PlaybackStatus() {
  if (!controller_.m_Player) return MprisPlaybackStatus::Stopped;
  switch (controller_.m_Player->state()) {
    case SonarelState::Paused:
      return MprisPlaybackStatus::Paused;
    case SonarelState::Idle:
    case SonarelState::Stopping:
    case SonarelState::Stopped:
      return MprisPlaybackStatus::Stopped;
    default:
      // Starting, waiting for data and buffering count as playing: the song is on its way.
      return MprisPlaybackStatus::Playing;
  }
}

MprisTrack PlayerMpris::Track() {
  MprisTrack track = shown_;
  if (!track.present) return track;
  track.number = songNumber_;
  track.artUrl = artUrl_;
  if (const std::shared_ptr<Sonarel> engine = songEngine_.lock(); engine && engine->bitRate() > 0) {
    // Whole seconds, as the time label shows it: the estimate moves by fractions while it plays.
    const double seconds = std::floor(engine->duration());
    if (seconds > 0) track.lengthUs = static_cast<qint64>(seconds) * 1000000;
  }
  return track;
}

double PlayerMpris::Volume() {
  if (!controller_.ui) return 1.0;
  const QSlider* slider = controller_.ui->VolumeSlider;
  return static_cast<double>(slider->value()) / static_cast<double>(slider->maximum());
}

void PlayerMpris::SetVolume(double volume) {
  if (!controller_.ui || std::isnan(volume)) return;
  QSlider* slider = controller_.ui->VolumeSlider;
  // The slider's valueChanged sets the engine, as a drag of the slider does.
  slider->setValue(static_cast<int>(std::lround(std::clamp(volume, 0.0, 1.0) * slider->maximum())));
}

qint64 PlayerMpris::PositionUs() {
  const std::shared_ptr<Sonarel> engine = songEngine_.lock();
  if (!engine) return 0;
  return static_cast<qint64>(engine->progress() * 1e6);
}

}  // namespace lumitune
