#include "player/PlayerMpris.h"

#include <QApplication>
#include <QImage>
#include <algorithm>
#include <cmath>

#include "engine/Sonarel.h"
#include "platform/DecodeImage.h"
#include "platform/DisplayText.h"
#include "player/core/PlayerCore.h"

namespace lumitune {

PlayerMpris::PlayerMpris(PlayerCore& core, QWidget* window, QString coverDirectory, QObject* parent)
    : QObject(parent), core_(core), window_(window), covers_(std::move(coverDirectory)), service_(*this) {
  // The song on the screen now was started before us.
  songEngine_ = core_.Engine();
  TakeShownSong();
  // Its cover too, when it came before us: no second one is on its way for this song.
  if (core_.State().photo == PhotoContent::Cover) OnCoverArrived(core_.State().cover);
  connect(&core_, &PlayerCore::songChanged, this, &PlayerMpris::OnSongChanged);
  connect(&core_, &PlayerCore::coverArrived, this, &PlayerMpris::OnCoverArrived);
  // A station names what it plays as it goes: the same station (the same track id), a new title,
  // announced at once so that titles arriving in a burst are each told in turn.
  connect(&core_, &PlayerCore::songTextChanged, this, [this] {
    TakeShownSong();
    service_.Refresh();
  });
  connect(&core_, &PlayerCore::volumeChanged, this, &PlayerMpris::ScheduleRefresh);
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
  songEngine_ = playing ? core_.Engine() : std::shared_ptr<Sonarel>();
  artUrl_.clear();
  TakeShownSong();
  ScheduleRefresh();
}

// What the screen shows, taken when it is shown: a skip within the start guard moves the index but
// leaves the song on the screen, and the desktop should show the same.
void PlayerMpris::TakeShownSong() {
  shown_ = MprisTrack();
  const CSongList& list = core_.ActiveList();
  const std::int32_t index = core_.CurSongIndex();
  if (index < 0 || index >= list.Count()) return;
  const CSong* song = list.GetSong(static_cast<std::uint32_t>(index));
  shown_.present = true;
  const PlayerState& state = core_.State();
  if (!state.station.isEmpty()) {
    // What the station says it plays is the title; the station is the album it comes from.
    shown_.title = state.streamTitle.isEmpty() ? state.station : state.streamTitle;
    shown_.album = state.station;
    return;
  }
  // The desktop shows them as plain one-line texts of a bounded length, as the screen does.
  if (song->name) shown_.title = DisplayText(QString::fromStdString(*song->name));
  if (song->username) shown_.artist = DisplayText(QString::fromStdString(*song->username));
}

void PlayerMpris::OnCoverArrived(const QByteArray& image) {
  // Only a picture is offered to the desktop; an error page in its place is not.
  if (DecodeImage(image).isNull()) return;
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

void PlayerMpris::PlayPause() { core_.PlayPause(); }

// Whatever the pause button offers to play: a paused song, one the sleep timer held, a retry.
void PlayerMpris::Play() {
  if (core_.Engine() && core_.State().paused) core_.PlayPause();
}

// A song waiting for the network after a suspend counts as playing: pausing it keeps it from starting.
void PlayerMpris::Pause() {
  if ((core_.Engine() && core_.Engine()->state() == SonarelState::Playing) ||
      (core_.Hold() != SongHold::None && !core_.State().paused))
    core_.PlayPause();
}

void PlayerMpris::Next() { core_.PlayNextSong(); }

void PlayerMpris::Previous() { core_.PlayPrevSong(); }

MprisPlaybackStatus PlayerMpris::PlaybackStatus() {
  const std::shared_ptr<Sonarel> engine = core_.Engine();
  if (!engine) return MprisPlaybackStatus::Stopped;
  switch (engine->state()) {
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

double PlayerMpris::Volume() { return core_.State().volume; }

void PlayerMpris::SetVolume(double volume) {
  if (std::isnan(volume)) return;
  // In the slider's steps of 1/100, so that the desktop and the slider say the same.
  core_.SetVolume(static_cast<double>(std::lround(std::clamp(volume, 0.0, 1.0) * 100)) / 100.0);
}

qint64 PlayerMpris::PositionUs() {
  const std::shared_ptr<Sonarel> engine = songEngine_.lock();
  if (!engine) return 0;
  return static_cast<qint64>(engine->progress() * 1e6);
}

}  // namespace lumitune
