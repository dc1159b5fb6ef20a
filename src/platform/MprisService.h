#pragma once
#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <optional>

#include "platform/MprisControl.h"

namespace lumitune {

// The player on the session bus as an MPRIS 2 media player (org.mpris.MediaPlayer2 and its .Player
// interface at /org/mpris/MediaPlayer2), so that media keys, the desktop's sound menu, the lock screen
// and playerctl can see and steer it. Main thread only; the control outlives the service.
class MprisService : public QObject, protected QDBusContext {
  Q_OBJECT

 public:
  static constexpr char kServiceName[] = "org.mpris.MediaPlayer2.lumitune";
  static constexpr char kObjectPath[] = "/org/mpris/MediaPlayer2";
  static constexpr char kPlayerInterface[] = "org.mpris.MediaPlayer2.Player";

  explicit MprisService(MprisControl& control, QObject* parent = nullptr);
  ~MprisService() override;  // gives the name back

  // Exports the object and takes the name. Without a bus, or when another program holds the name,
  // writes one log line and returns false: the player then simply runs without desktop controls.
  [[nodiscard]] bool Start(QDBusConnection connection);
  bool IsStarted() const { return connection_.has_value(); }

  // Reads the control again and sends one PropertiesChanged with whatever differs from what the bus
  // was last told (status, metadata, volume). Cheap when nothing changed.
  void Refresh();

  MprisControl& Control() { return control_; }
  // Answers the bus call being handled (by an adaptor) with this error instead of a reply.
  void RefuseCall(const QString& errorName, const QString& message);

  // The property values as they go on the bus.
  static QString StatusText(MprisPlaybackStatus status);
  static QVariantMap MetadataMap(const MprisTrack& track);

 private:
  MprisControl& control_;
  std::optional<QDBusConnection> connection_;
  MprisPlaybackStatus lastStatus_ = MprisPlaybackStatus::Stopped;
  MprisTrack lastTrack_;
  double lastVolume_ = 0;
};

}  // namespace lumitune
