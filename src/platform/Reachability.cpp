/*
 * Finds the kind of link that traffic to a host would use, by asking the kernel for a route
 * instead of contacting the host. CurrentStatus takes the interface name from OutgoingInterface
 * and hands it to ClassifyInterface. The name comes from resolving the host, connecting a UDP
 * socket to a resolved address and looking up which interface owns the socket's local address. An
 * empty name stands for failure at any of these steps and becomes NotReachable.
 */
#include "platform/Reachability.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include <cstring>
#include <string>

namespace lumitune {
namespace {

struct HostPort {
  std::string host, port;
};

// "host", "host:port", "[v6]" or "[v6]:port"; a bare IPv6 address has no port.
HostPort SplitHost(const std::string& text) {
  HostPort out{text, "80"};
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find(']');
    if (close == std::string::npos) return out;
    // For "[::1]:8080" the bracket closes at index 4, so the host is the 3 characters "::1" and
    // the port starts at index 6.
    out.host = text.substr(1, close - 1);
    if (close + 1 < text.size() && text[close + 1] == ':') out.port = text.substr(close + 2);
  } else if (std::size_t colon = text.find(':'); colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
    out.host = text.substr(0, colon);
    out.port = text.substr(colon + 1);
  }
  // A trailing colon, as in "host:", leaves the port empty, so the default is put back.
  if (out.port.empty()) out.port = "80";
  return out;
}

// Compares address bytes only, because the socket's local address also carries a port that no
// interface entry has. The null check matters: getifaddrs may list an interface without an
// address.
bool SameAddress(const sockaddr* a, const sockaddr_storage& b) {
  if (!a || a->sa_family != b.ss_family) return false;
  if (a->sa_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in*>(&b)->sin_addr.s_addr;
  }
  if (a->sa_family == AF_INET6) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6*>(&b)->sin6_addr, sizeof(in6_addr)) == 0;
  }
  return false;
}

// The interface holding the local address; an address the kernel chose from a loopback range (say
// 127.0.0.2) is matched by network prefix.
QString InterfaceWithAddress(const sockaddr_storage& local) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  QString found;
  for (ifaddrs* i = list; i && found.isEmpty(); i = i->ifa_next)
    if (SameAddress(i->ifa_addr, local)) found = QString::fromLocal8Bit(i->ifa_name);
  for (ifaddrs* i = list; i && found.isEmpty(); i = i->ifa_next) {
    if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET || local.ss_family != AF_INET) continue;
    auto addr = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
    auto mask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
    auto mine = reinterpret_cast<const sockaddr_in*>(&local)->sin_addr.s_addr;
    if ((addr & mask) == (mine & mask)) found = QString::fromLocal8Bit(i->ifa_name);
  }
  ::freeifaddrs(list);
  return found;
}

QByteArray ReadSmallFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.read(4096);
}

}  // namespace

Reachability::Reachability(QString hostName, QString sysfsNetRoot)
    : host_(std::move(hostName)), sysfsNetRoot_(std::move(sysfsNetRoot)) {}

QString Reachability::OutgoingInterface() const {
  HostPort target = SplitHost(host_.trimmed().toStdString());
  if (target.host.empty()) return {};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &found) != 0) return {};
  QString name;
  // A host may resolve to several addresses, some without a route (IPv6 on an IPv4-only network,
  // say), so a failure moves on to the next one.
  for (addrinfo* a = found; a && name.isEmpty(); a = a->ai_next) {
    int fd = ::socket(a->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    // Connecting a UDP socket only picks the route and the local address; nothing is sent.
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
      name = InterfaceWithAddress(local);
    }
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return name;
}

Reachability::Status Reachability::ClassifyInterface(const QString& interfaceName, const QString& sysfsNetRoot) {
  if (interfaceName.startsWith(QLatin1String("ppp")) || interfaceName.startsWith(QLatin1String("wwan")))
    return ReachableViaWWAN;
  const QDir dir(QDir(sysfsNetRoot).filePath(interfaceName));
  for (const QByteArray& line : ReadSmallFile(dir.filePath(QStringLiteral("uevent"))).split('\n')) {
    if (line.trimmed() == "DEVTYPE=wwan") return ReachableViaWWAN;
  }
  bool isNumber = false;
  // A missing or unreadable file reads as empty, which toInt reports as not a number, so the
  // interface falls through to ReachableViaWiFi.
  const int type = ReadSmallFile(dir.filePath(QStringLiteral("type"))).trimmed().toInt(&isNumber);
  if (isNumber && type == ARPHRD_PPP) return ReachableViaWWAN;
  return ReachableViaWiFi;
}

Reachability::Status Reachability::CurrentStatus() const {
  const QString name = OutgoingInterface();
  return name.isEmpty() ? NotReachable : ClassifyInterface(name, sysfsNetRoot_);
}

}  // namespace lumitune
