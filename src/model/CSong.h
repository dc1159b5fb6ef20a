#pragma once
#include <optional>
#include <string>

namespace lumitune {

// One song of a channel or of the favourites. A field is absent (nullopt) or a text, possibly empty.
class CSong {
 public:
  CSong();

  bool operator==(const CSong&) const = default;

  // An internet radio station: plays until the user moves on, and names what it plays as it goes.
  static bool IsStationType(const std::optional<std::string>& type) { return type && *type == "st"; }
  bool IsStation() const { return IsStationType(type); }

  std::optional<std::string> songid;    // the service's id; favourites and play logs use it
  std::optional<std::string> name;      // title
  std::optional<std::string> username;  // singer
  std::optional<std::string> addres;    // address of the MP3 at its source
  std::optional<std::string> photourl;  // singer's photo, the cover image
  std::optional<std::string> cacheurl;  // address the song is streamed from
  std::optional<std::string> type;      // category; "yc" is told apart, "st" is a station
};

}  // namespace lumitune
