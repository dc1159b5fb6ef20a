#include "service/UrlLoader.h"

namespace lumitune {

std::string ErrorDocument(std::string_view description) {
  std::string out = "<error string=\"";
  for (char c : description) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // Line breaks would be read back as spaces; controls are not allowed in XML 1.0 at all.
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      case '\t': out += "&#9;"; break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
  }
  out += "\"/>";
  return out;
}

bool IsErrorDocument(std::string_view reply) {
  constexpr std::string_view kStart = "<error string=\"", kEnd = "\"/>";
  if (reply.size() < kStart.size() + kEnd.size() || !reply.starts_with(kStart) || !reply.ends_with(kEnd)) return false;
  // ErrorDocument writes every quote of the description as an entity.
  return reply.substr(kStart.size(), reply.size() - kStart.size() - kEnd.size()).find('"') == std::string_view::npos;
}

}  // namespace lumitune
