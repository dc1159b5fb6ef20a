/*
 * Passes the desktop's raise and quit requests straight on to the control held by the service.
 */
#include "platform/MprisRootAdaptor.h"

#include "platform/MprisService.h"

namespace lumitune {

MprisRootAdaptor::MprisRootAdaptor(MprisService* service) : QDBusAbstractAdaptor(service), service_(service) {}

void MprisRootAdaptor::Raise() { service_->Control().Raise(); }

void MprisRootAdaptor::Quit() { service_->Control().Quit(); }

}  // namespace lumitune
