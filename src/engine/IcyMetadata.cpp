#include "engine/IcyMetadata.h"

#include <cstdint>
#include <vector>

#include "base/Utf8.h"

namespace lumitune {
namespace {

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A field starts at `at`: a name, "=" and an opening quote.
bool FieldStartsAt(std::string_view text, std::size_t at) {
  std::size_t i = at;
  while (i < text.size() && IsNameChar(text[i])) ++i;
  return i > at && i + 1 < text.size() && text[i] == '=' && text[i + 1] == '\'';
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF. False on the first fault.
bool DecodeUtf8(std::string_view bytes, std::vector<char32_t>* out) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    int extra = 0;
    char32_t cp = 0;
    char32_t least = 0;
    if (b0 < 0x80) {
      cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      extra = 1, cp = b0 & 0x1F, least = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      extra = 2, cp = b0 & 0x0F, least = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      extra = 3, cp = b0 & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (i + std::size_t(extra) >= bytes.size() && extra > 0) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto b = static_cast<unsigned char>(bytes[i + std::size_t(k)]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out->push_back(cp);
    i += 1 + std::size_t(extra);
  }
  return true;
}

}  // namespace

std::string IcyTextToUtf8(std::string_view bytes) {
  std::vector<char32_t> points;
  points.reserve(bytes.size());
  if (!DecodeUtf8(bytes, &points)) {
    // Older stations send their own 8-bit text; Latin-1 gives every byte a character.
    points.clear();
    for (char c : bytes) points.push_back(static_cast<unsigned char>(c));
  }
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char32_t cp : points) {
    // A title is one line of plain text: a control character could break a label or steer a terminal.
    const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    AppendUtf8(out, control ? U' ' : cp);
  }
  return out;
}

std::optional<IcyMetadata> ParseIcyMetadata(std::string_view block) {
  if (block.size() > kIcyMaxBlockBytes) return std::nullopt;
  std::string_view text = block;
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);

  IcyMetadata result;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nameEnd = at;
    while (nameEnd < text.size() && IsNameChar(text[nameEnd])) ++nameEnd;
    if (nameEnd == at || nameEnd + 1 >= text.size() || text[nameEnd] != '=' || text[nameEnd + 1] != '\'')
      return std::nullopt;
    const std::string_view name = text.substr(at, nameEnd - at);
    const std::size_t valueStart = nameEnd + 2;
    // Titles hold apostrophes ("Guns N' Roses"): a value ends at the quote that closes the block or that
    // is followed by ";" and the end or the next field.
    std::size_t close = std::string_view::npos;
    for (std::size_t q = text.find('\'', valueStart); q != std::string_view::npos; q = text.find('\'', q + 1)) {
      if (q + 1 == text.size() ||
          (text[q + 1] == ';' && (q + 2 == text.size() || FieldStartsAt(text, q + 2)))) {
        close = q;
        break;
      }
    }
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view value = text.substr(valueStart, close - valueStart);
    if (value.find('\0') != std::string_view::npos) return std::nullopt;
    if (name == "StreamTitle")
      result.streamTitle = IcyTextToUtf8(value);
    else if (name == "StreamUrl")
      result.streamUrl = IcyTextToUtf8(value);
    at = close + 1;
    if (at < text.size() && text[at] == ';') ++at;
  }
  return result;
}

}  // namespace lumitune
