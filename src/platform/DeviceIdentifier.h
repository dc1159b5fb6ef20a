#pragma once
#include <QString>

namespace lumitune {

// A stable text that identifies this device to the service without giving away the machine id: an
// HMAC-SHA256 of the machine id under a key of this program, 32 lower-case hex digits. Where the machine
// has no id, a random one made once and kept as "device-id" in dataDirectory (if that file cannot be
// written, a new one each call: ask once at start).
QString DeviceIdentifier(const QString& dataDirectory,
                         const QString& machineIdPath = QStringLiteral("/etc/machine-id"));

}  // namespace lumitune
