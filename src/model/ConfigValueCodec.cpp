/*
 * Turns settings text into its stored form and back, each in a single pass driven by one shared
 * escape table.
 */
#include "model/ConfigValueCodec.h"

#include <utility>

namespace lumitune {
namespace {

// Each code must be three characters long, because decoding compares three and skips three.
constexpr std::pair<char, std::string_view> kEscapes[] = {{'%', "%25"}, {'=', "%3D"}, {'\r', "%0D"}, {'\n', "%0A"}};

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string EncodeConfigText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    std::string_view code;
    for (const auto& [plain, escaped] : kEscapes)
      if (c == plain) code = escaped;
    if (code.empty())
      out += c;
    else
      out += code;
  }
  return out;
}

std::string DecodeConfigText(std::string_view stored) {
  std::string out;
  out.reserve(stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    // 0 stands for "no code here", so NUL cannot be given an entry in the table.
    char plain = 0;
    if (stored[i] == '%') {
      for (const auto& [c, code] : kEscapes)
        if (SameIgnoringCase(stored.substr(i, 3), code)) plain = c;
    }
    if (plain != 0) {
      out += plain;
      // With the loop's ++i this passes the whole code, and output is not scanned again: "%253D"
      // gives "%3D", not "=".
      i += 2;
    } else {
      out += stored[i];
    }
  }
  return out;
}

}  // namespace lumitune
