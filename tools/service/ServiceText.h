#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Text helpers of the music service: everything it writes into XML, JSON or its state files passes here.
namespace lumitune::localservice {

// Valid UTF-8 with every invalid byte replaced by U+FFFD and the control characters that XML 1.0
// forbids dropped (tab, line feed and carriage return stay).
std::string SanitizeUtf8(std::string_view text);

// An XML attribute value (without the quotes): sanitised, with & < > " escaped.
std::string XmlAttribute(std::string_view text);

// A JSON string literal, quotes included: sanitised, with " \ and control characters escaped.
std::string JsonString(std::string_view text);

std::string HexEncode(std::string_view bytes);
std::optional<std::string> HexDecode(std::string_view hex);

// 32-bit FNV-1a: stable across runs and machines, for ids made from names.
std::uint32_t Fnv1a32(std::string_view bytes);

}  // namespace lumitune::localservice
