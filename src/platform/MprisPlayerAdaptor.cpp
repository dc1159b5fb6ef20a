#include "platform/MprisPlayerAdaptor.h"

#include <QDBusError>
#include <cmath>

#include "platform/MprisService.h"

namespace lumitune {

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService* service) : QDBusAbstractAdaptor(service), service_(service) {}

QString MprisPlayerAdaptor::PlaybackStatus() const {
  return MprisService::StatusText(service_->Control().PlaybackStatus());
}

QVariantMap MprisPlayerAdaptor::Metadata() const { return MprisService::MetadataMap(service_->Control().Track()); }

double MprisPlayerAdaptor::Volume() const { return service_->Control().Volume(); }

void MprisPlayerAdaptor::SetVolume(double volume) {
  if (std::isnan(volume)) return;
  service_->Control().SetVolume(volume);
  // The change is announced at once, also to the client that made it.
  service_->Refresh();
}

qlonglong MprisPlayerAdaptor::Position() const { return service_->Control().PositionUs(); }

void MprisPlayerAdaptor::Next() { service_->Control().Next(); }
void MprisPlayerAdaptor::Previous() { service_->Control().Previous(); }
void MprisPlayerAdaptor::Pause() { service_->Control().Pause(); }
void MprisPlayerAdaptor::PlayPause() { service_->Control().PlayPause(); }
// A radio stream cannot be rewound, so stopping is pausing.
void MprisPlayerAdaptor::Stop() { service_->Control().Pause(); }
void MprisPlayerAdaptor::Play() { service_->Control().Play(); }

// CanSeek is false, and MPRIS then wants both to do nothing.
void MprisPlayerAdaptor::Seek(qlonglong) {}
void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath&, qlonglong) {}

void MprisPlayerAdaptor::OpenUri(const QString&) {
  // The player plays its service's channels only; say so rather than pretend to have opened it.
  service_->RefuseCall(QDBusError::errorString(QDBusError::NotSupported),
                       QStringLiteral("Lumitune plays the channels of its music service only"));
}

}  // namespace lumitune
