#pragma once
#include <string>
#include <string_view>

namespace lumitune {

// Where the service lives and the key of the user-name encoding. The API and site hosts are
// "host[:port]" (plain http) or an address base "http://host[:port]" or "https://host[:port]": over https
// the login and registration, which carry the password, are encrypted and the server's certificate is
// checked as the system checks any.
struct ServiceConfig {
  std::string apiHost;    // the mobile API host: the radio interface, song lists, logs
  std::string siteHost;   // the main site host: the login handler
  std::string probeHost;  // the host the reachability check asks about: "host[:port]", no scheme
  std::string desKey;     // eight ASCII characters shared with the service

  // The build settings with their environment overrides; the probe host defaults to the API host.
  static ServiceConfig FromSettings();

  // "http://host[:port]" for a bare host, the host itself when it names http or https (in any letter
  // case; a trailing "/" dropped): what the request catalogue puts before each path.
  static std::string AddressBase(std::string_view host);
  // The host[:port] of a host setting, without its scheme and any path.
  static std::string HostPart(std::string_view host);
};

}  // namespace lumitune
