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

}  // namespace lumitune
