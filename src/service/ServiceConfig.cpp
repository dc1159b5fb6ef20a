#include "service/ServiceConfig.h"

#include "base/Settings.h"

namespace lumitune {

ServiceConfig ServiceConfig::FromSettings() {
  ServiceConfig cfg;
  cfg.apiHost = ApiHost();
  cfg.siteHost = SiteHost();
  cfg.probeHost = ProbeHost();
  cfg.desKey = DesKey();
  return cfg;
}

}  // namespace lumitune
