/*
 * Turns the host settings into two forms: an address base to put before a path, and a bare
 * host[:port]. Both rest on one scheme test, so they agree on what counts as a scheme.
 */
#include "service/ServiceConfig.h"

#include "base/Settings.h"

namespace lumitune {

ServiceConfig ServiceConfig::FromSettings() {
  ServiceConfig cfg;
  cfg.apiHost = ApiHost();
  cfg.siteHost = SiteHost();
  cfg.probeHost = HostPart(ProbeHost());
  cfg.desKey = DesKey();
  return cfg;
}

namespace {

// The length of a leading "http://" or "https://" in any letter case; 0 when there is none.
std::size_t SchemeLength(std::string_view host) {
  auto startsWith = [host](std::string_view prefix) {
    if (host.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = host[i];
      // Only the host is folded to lower case, so the prefixes must be given in it.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  if (startsWith("http://")) return 7;
  if (startsWith("https://")) return 8;
  return 0;
}

}  // namespace

std::string ServiceConfig::AddressBase(std::string_view host) {
  if (SchemeLength(host) == 0) return "http://" + std::string(host);
  while (host.ends_with('/')) host.remove_suffix(1);
  return std::string(host);
}

std::string ServiceConfig::HostPart(std::string_view host) {
  host.remove_prefix(SchemeLength(host));
  return std::string(host.substr(0, host.find('/')));
}

}  // namespace lumitune
