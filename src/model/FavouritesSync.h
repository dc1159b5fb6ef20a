#pragma once
#include <cstdint>
#include <string_view>

#include "model/CSongList.h"

namespace lumitune {

// The most favourites a user keeps, whatever the service's reply holds.
constexpr std::int32_t kFavouritesLimit = 100;

// Whether a sync reply is the service's song list rather than the error document, an error page or a
// cut-off reply: only such a reply may change the favourites or count as sent. A list with no songs is
// known by its root element.
bool IsSongListDocument(std::string_view reply);

// Removes the oldest songs (the first of the list) until at most limit remain; how many went.
std::int32_t KeepNewestSongs(CSongList& list, std::int32_t limit = kFavouritesLimit);

enum class SyncMerge {
  Replace,  // the reply is the whole list: it replaces the favourites
  AddNew,   // songs of the reply whose id the favourites lack are added at the end
};

struct SyncOutcome {
  bool accepted = false;     // the reply was a song list; false: nothing changed, ids stay pending
  std::int32_t added = 0;    // songs added (AddNew) or read (Replace)
  std::int32_t dropped = 0;  // oldest songs removed to keep within the limit (logged)
};

// The rule for a favourites sync reply: a reply that is no song list changes nothing; otherwise the
// favourites take it in as merge says and then keep their newest limit songs.
SyncOutcome ApplySyncReply(CSongList& favourites, std::string_view reply, SyncMerge merge,
                           std::int32_t limit = kFavouritesLimit);

}  // namespace lumitune
