#pragma once
#include <string>

namespace lumitune {

// Where the service lives and the key of the user-name encoding. Hosts are "host[:port]".
struct ServiceConfig {
  std::string apiHost;    // the mobile API host: the radio interface, song lists, logs
  std::string siteHost;   // the main site host: the login handler
  std::string probeHost;  // the host the reachability check asks about
  std::string desKey;     // eight ASCII characters shared with the service

  // The build settings with their environment overrides; the probe host defaults to the API host.
  static ServiceConfig FromSettings();
};

}  // namespace lumitune
