/*
 * Puts the player on D-Bus under the MPRIS interfaces and tells clients what has changed. Start
 * exports the object, claims the name and takes a first snapshot of status, track and volume.
 * Refresh compares the control's present values with that snapshot and sends the differences in
 * one signal; it has to be called after a change, since nothing here watches the control. The
 * player adaptor reads the control directly, so its answers do not depend on the snapshot.
 */
#include "platform/MprisService.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QStringList>

#include "base/Log.h"
#include "platform/MprisPlayerAdaptor.h"
#include "platform/MprisRootAdaptor.h"

namespace lumitune {

MprisService::MprisService(MprisControl& control, QObject* parent) : QObject(parent), control_(control) {
  // The adaptors belong to this object and are exported with it.
  new MprisRootAdaptor(this);
  new MprisPlayerAdaptor(this);
}

MprisService::~MprisService() {
  // connection_ is set only once both registrations have succeeded, so there is either nothing to
  // withdraw or both. The name goes first, the reverse of Start, so that it never stands without
  // its object.
  if (!connection_) return;
  connection_->unregisterService(QString::fromLatin1(kServiceName));
  connection_->unregisterObject(QString::fromLatin1(kObjectPath));
}

bool MprisService::Start(QDBusConnection connection) {
  // A second call registers nothing, even when given another connection.
  if (connection_) return true;
  if (!connection.isConnected()) {
    const QString why = connection.lastError().message();
    Log("desktop controls off: no session bus" + (why.isEmpty() ? std::string() : ": " + why.toStdString()));
    return false;
  }
  // The object first, so that a client that sees the name appear finds the player behind it.
  const QString path = QString::fromLatin1(kObjectPath);
  if (!connection.registerObject(path, this, QDBusConnection::ExportAdaptors)) {
    Log("desktop controls off: " + path.toStdString() + " is taken on the session bus");
    return false;
  }
  const QString name = QString::fromLatin1(kServiceName);
  const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = connection.interface()->registerService(
      name, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
  // With DontQueueService a name held by another player comes back as a valid reply with a
  // different value; an invalid reply means that the bus call itself failed.
  if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
    // Leaves nothing exported after a failure, so Start can be tried again.
    connection.unregisterObject(path);
    Log("desktop controls off: " + name.toStdString() + " is taken on the session bus" +
        (reply.isValid() ? std::string() : ": " + reply.error().message().toStdString()));
    return false;
  }
  connection_ = connection;
  // The starting point for Refresh: only what differs from these values is announced later.
  lastStatus_ = control_.PlaybackStatus();
  lastTrack_ = control_.Track();
  lastVolume_ = control_.Volume();
  return true;
}

// Position is not compared, as MPRIS has clients read it when they need it.
void MprisService::Refresh() {
  if (!connection_) return;
  QVariantMap changed;
  const MprisPlaybackStatus status = control_.PlaybackStatus();
  if (status != lastStatus_) {
    lastStatus_ = status;
    changed.insert(QStringLiteral("PlaybackStatus"), StatusText(status));
  }
  const MprisTrack track = control_.Track();
  // Any differing field sends the whole map again: when lengthUs goes from 0 to 180000000, title
  // and artist are repeated with it.
  if (!(track == lastTrack_)) {
    lastTrack_ = track;
    changed.insert(QStringLiteral("Metadata"), MetadataMap(track));
  }
  const double volume = control_.Volume();
  if (volume != lastVolume_) {
    lastVolume_ = volume;
    changed.insert(QStringLiteral("Volume"), volume);
  }
  if (changed.isEmpty()) return;
  QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kObjectPath),
                                                   QStringLiteral("org.freedesktop.DBus.Properties"),
                                                   QStringLiteral("PropertiesChanged"));
  // The last argument lists properties announced without a value; it is empty because each change
  // carries its own.
  signal << QString::fromLatin1(kPlayerInterface) << changed << QStringList();
  connection_->send(signal);
}

void MprisService::RefuseCall(const QString& errorName, const QString& message) {
  // QtDBus keeps the context of a call to an adaptor on the adaptor's parent, this object.
  if (calledFromDBus()) sendErrorReply(errorName, message);
}

QString MprisService::StatusText(MprisPlaybackStatus status) {
  switch (status) {
    case MprisPlaybackStatus::Playing:
      return QStringLiteral("Playing");
    case MprisPlaybackStatus::Paused:
      return QStringLiteral("Paused");
    case MprisPlaybackStatus::Stopped:
      break;
  }
  return QStringLiteral("Stopped");
}

QVariantMap MprisService::MetadataMap(const MprisTrack& track) {
  QVariantMap map;
  // An empty map is how clients learn that there is no song.
  if (!track.present) return map;
  // Our own path: MPRIS keeps the paths under /org/mpris for itself.
  map.insert(QStringLiteral("mpris:trackid"),
             QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/lumitune/Lumitune/track/%1").arg(track.number))));
  if (!track.title.isEmpty()) map.insert(QStringLiteral("xesam:title"), track.title);
  // MPRIS defines the artist as a list of strings, even for a single name.
  if (!track.artist.isEmpty()) map.insert(QStringLiteral("xesam:artist"), QStringList{track.artist});
  if (!track.album.isEmpty()) map.insert(QStringLiteral("xesam:album"), track.album);
  if (!track.artUrl.isEmpty()) map.insert(QStringLiteral("mpris:artUrl"), track.artUrl);
  // An unknown length is left out, so that clients do not take 0 for a real one.
  if (track.lengthUs > 0) map.insert(QStringLiteral("mpris:length"), static_cast<qlonglong>(track.lengthUs));
  return map;
}

}  // namespace lumitune
