/*
 * Reads the text of a playlist file into titled station addresses. Lines splits and trims the
 * text, ParseStationList interprets the lines in one pass according to kind, and StationAddress
 * decides which addresses are kept. M3U stations are added as they are read, while PLS entries are
 * gathered by number first, because a title and its address may be lines apart.
 */
#include "tools/service/StationList.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>

#include "tools/service/ServiceText.h"

namespace lumitune::localservice {
namespace {

std::string Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool StationAddress(const std::string& url) {
  const std::string lower = Lower(url.substr(0, 8));
  const bool scheme = lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
  // No spaces or control characters: they would change what the address means to whoever opens it.
  return scheme && url.size() <= 2048 &&
         std::none_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; });
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  // A leading UTF-8 byte order mark is skipped, or it would hide the # or the key of the first
  // line.
  std::size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (at < text.size()) {
    // CR LF yields an extra empty line, which both formats skip.
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(Trim(std::string_view(text).substr(at, end - at)));
    at = end + 1;
  }
  return lines;
}

}  // namespace

std::vector<Station> ParseStationList(const std::string& text, StationListKind kind) {
  std::vector<Station> out;
  if (kind == StationListKind::M3u) {
    std::string title;
    for (const std::string& line : Lines(text)) {
      if (line.empty()) continue;
      if (line[0] == '#') {
        // "#EXTINF:-1,Title": the title follows the first comma.
        if (Lower(line.substr(0, 8)) == "#extinf:") {
          std::size_t comma = line.find(',');
          title = comma == std::string::npos ? "" : Trim(std::string_view(line).substr(comma + 1));
        }
        continue;
      }
      if (StationAddress(line)) out.push_back({title.empty() ? line : SanitizeUtf8(title), line});
      // Cleared even when the entry was left out, so its title can't pass to the next station.
      title.clear();
    }
    return out;
  }
  // PLS: FileN=, TitleN= in any order, entries sorted by N.
  std::map<int, Station> entries;
  for (const std::string& line : Lines(text)) {
    // Splitting at the first = keeps later ones, as in a query string, inside the value.
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Lower(Trim(std::string_view(line).substr(0, eq)));
    const std::string value = Trim(std::string_view(line).substr(eq + 1));
    // The whole rest of the key must be a number: file12 gives 12, while file, filename or an
    // overflowing number give -1 and the line is ignored.
    auto number = [&key](std::size_t prefix) {
      int n = -1;
      auto [end, ec] = std::from_chars(key.data() + prefix, key.data() + key.size(), n);
      return ec == std::errc() && end == key.data() + key.size() ? n : -1;
    };
    // Indexing creates the entry, so a title without an address leaves an empty url, which the
    // loop below drops; a repeated key overwrites the earlier value.
    if (key.rfind("file", 0) == 0 && number(4) >= 0) entries[number(4)].url = value;
    if (key.rfind("title", 0) == 0 && number(5) >= 0) entries[number(5)].title = SanitizeUtf8(value);
  }
  for (auto& [n, station] : entries) {
    if (!StationAddress(station.url)) continue;
    if (station.title.empty()) station.title = station.url;
    out.push_back(std::move(station));
  }
  return out;
}

}  // namespace lumitune::localservice
