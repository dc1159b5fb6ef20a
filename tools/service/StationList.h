#pragma once
#include <string>
#include <vector>

namespace lumitune::localservice {

// One internet radio station of a playlist file in the music folder.
struct Station {
  std::string title;  // the #EXTINF or TitleN text; the address when there is none
  std::string url;    // http:// or https:// only
};

enum class StationListKind { M3u, Pls };

// The stations of an M3U (#EXTINF titles) or PLS file, in their order. Entries that are not http or
// https addresses (local files, other schemes) are left out: the player is to open these addresses.
std::vector<Station> ParseStationList(const std::string& text, StationListKind kind);

}  // namespace lumitune::localservice
