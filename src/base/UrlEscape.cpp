/*
 * Escapes text for URLs in two ways and undoes the escapes byte by byte. EscapeUrlText keeps valid
 * escapes, so a second pass changes nothing; PercentEncodeComponent encodes every '%', so a second
 * pass turns "%20" into "%2520".
 */
#include "base/UrlEscape.h"

#include <cctype>
#include <cstring>

namespace lumitune {
namespace {
const char kHex[] = "0123456789ABCDEF";

void AppendEscape(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string EscapeUrlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // An escape needs both hex digits inside the text: the '%' of "100%" becomes "%25", the one of
    // "a%20" stays.
    bool validEscape = c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0;
    if (c == '%' && !validEscape) {
      AppendEscape(out, c);
    } else if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", c) != nullptr) {
      AppendEscape(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string PercentEncodeComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
      out += static_cast<char>(c);
    else
      AppendEscape(out, c);
  }
  return out;
}

std::string PercentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // For "%41" this is 4 * 16 + 1 = 65, 'A'. The decoded byte is not looked at again, so
        // "%2541" gives "%41" and "%2B" stays a plus even with plusIsSpace.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (plusIsSpace && c == '+') ? ' ' : c;
  }
  return out;
}

}  // namespace lumitune
