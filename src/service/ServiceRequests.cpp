/*
 * Composes the service's GET addresses as plain strings: Address joins a host's base with a path
 * and query, and each builder encodes its values before joining them. Nothing is sent and no state
 * is kept, so the functions may be called in any order.
 */
#include "service/ServiceRequests.h"

#include <cstring>

#include "base/UrlEscape.h"

namespace lumitune {
namespace {

std::string Address(const std::string& host, std::string_view pathAndQuery) {
  std::string out = ServiceConfig::AddressBase(host);
  out += pathAndQuery;
  return out;
}

}  // namespace

std::string UserTextValue(std::string_view text) { return PercentEncodeComponent(text); }

// "12,34," passes unchanged, while "1&d=2" becomes "1%26d%3D2". Since "%" is escaped too, encoding
// a value twice changes it: "%20" would turn into "%2520".
std::string IdValue(std::string_view id) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(id.size());
  // Unsigned, so that bytes from 0x80 up give an index of 8 to 15 into kHex; a negative char would
  // index before the table.
  for (unsigned char c : id) {
    // Separators of the query, the escape character itself, and what no URL may hold unescaped.
    bool escape = c <= 0x20 || c >= 0x7F || std::strchr("&=#+%\"<>\\^`{|}", c) != nullptr;
    if (escape) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string ChannelListUrl(const ServiceConfig& cfg) {
  return Address(cfg.apiHost, "/radio.ashx?act=baidu&type=xml&ver=new");
}

std::string SongListUrl(const ServiceConfig& cfg, std::string_view channelId) {
  return Address(cfg.apiHost, "/handlerfm.ashx?channel=" + IdValue(channelId) + "&ver=new");
}

std::string SyncAddUrl(const ServiceConfig& cfg, std::string_view user, std::string_view d, std::string_view ycid,
                       std::string_view fcid) {
  // Both lists are sent even when empty: the parameter then stands with no value.
  return Address(cfg.apiHost, "/radio.ashx?act=sync&username=" + UserTextValue(user) + "&d=" + std::string(d) +
                                  "&ycid=" + IdValue(ycid) + "&fcid=" + IdValue(fcid));
}

std::string SyncDelUrl(const ServiceConfig& cfg, std::string_view user, std::string_view d,
                       std::string_view ycdelid, std::string_view fcdelid) {
  // The act is the same as in SyncAddUrl; only the names ycdelid and fcdelid mark a removal.
  return Address(cfg.apiHost, "/radio.ashx?act=sync&username=" + UserTextValue(user) + "&d=" + std::string(d) +
                                  "&ycdelid=" + IdValue(ycdelid) + "&fcdelid=" + IdValue(fcdelid));
}

std::string LoginUrl(const ServiceConfig& cfg, std::string_view user, std::string_view password) {
  // The scheme of siteHost alone decides whether this goes over https; RegisterUrl depends on
  // apiHost instead.
  return Address(cfg.siteHost, "/handler.ashx?command=Login&username=" + UserTextValue(user) +
                                   "&password=" + UserTextValue(password));
}

std::string RegisterUrl(const ServiceConfig& cfg, std::string_view user, std::string_view pwd, std::string_view d,
                        std::string_view email) {
  return Address(cfg.apiHost, "/radio.ashx?act=reg&username=" + UserTextValue(user) + "&pwd=" + UserTextValue(pwd) +
                                  "&d=" + std::string(d) + "&email=" + UserTextValue(email) + "&m=iphone");
}

std::string PlayLogUrl(const ServiceConfig& cfg, std::string_view user, std::string_view d, std::string_view st,
                       std::string_view et, std::string_view type, std::string_view id, std::string_view did) {
  // st and et must skip IdValue, which would escape the "%" of their "%20" again.
  return Address(cfg.apiHost, "/radio.ashx?act=playlog&username=" + UserTextValue(user) + "&d=" + std::string(d) +
                                  "&p=lumitune&os=iphone&st=" + std::string(st) + "&et=" + std::string(et) +
                                  "&type=" + IdValue(type) + "&id=" + IdValue(id) + "&did=" + IdValue(did));
}

std::string UsageLogUrl(const ServiceConfig& cfg, std::string_view user, std::string_view d, std::string_view st,
                        std::string_view et) {
  return Address(cfg.apiHost, "/radio.ashx?act=log&username=" + UserTextValue(user) + "&d=" + std::string(d) +
                                  "&f=velmora&os=iphone&p=lumitune&st=" + std::string(st) + "&et=" + std::string(et));
}

}  // namespace lumitune
