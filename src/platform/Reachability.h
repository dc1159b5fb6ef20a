#pragma once
#include <QString>

namespace lumitune {

// The network reachability monitor the start-up check asks once: whether the host can be reached now,
// and through what kind of link. Blocks while the host name is resolved.
class Reachability {
 public:
  enum Status : int {
    NotReachable = 0,      // the name does not resolve, or there is no route to it
    ReachableViaWiFi = 1,  // through a non-cellular interface: Wi-Fi, Ethernet, loopback
    ReachableViaWWAN = 2,  // through a cellular interface
  };

  // hostName: "host", "host:port" or "[v6]:port". sysfsNetRoot: where the interfaces are described.
  explicit Reachability(QString hostName, QString sysfsNetRoot = QStringLiteral("/sys/class/net"));

  Status CurrentStatus() const;

  // The interface that traffic to the host leaves through (a connected UDP socket; nothing is sent);
  // empty when the host does not resolve or has no route.
  QString OutgoingInterface() const;
  // Cellular when the interface's uevent says DEVTYPE=wwan, its type is PPP, or it is a ppp/wwan link.
  static Status ClassifyInterface(const QString& interfaceName, const QString& sysfsNetRoot);

 private:
  QString host_;
  QString sysfsNetRoot_;
};

}  // namespace lumitune
