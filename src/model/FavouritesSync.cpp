/*
 * Applies a favourites sync reply to the local list. ApplySyncReply first parses the reply only to
 * judge it, then parses it again into the favourites or into a temporary list to merge from, and
 * last trims the result from the front. Because new songs go to the end, position stands for age.
 */
#include "model/FavouritesSync.h"

#include <string>
#include <unordered_set>

#include "base/Log.h"
#include "model/XmlEventReader.h"

namespace lumitune {

bool IsSongListDocument(std::string_view reply) {
  std::string root;
  bool hasSong = false;
  XmlEventReader reader([&](std::string_view name, std::span<const XmlAttribute>) {
    if (root.empty()) root = std::string(name);
    if (name == "music") hasSong = true;
  });
  // A song seen before a parse error does not count: the reply must parse to its end.
  return reader.Parse(reply) && (hasSong || root == "playlist");
}

std::int32_t KeepNewestSongs(CSongList& list, std::int32_t limit) {
  // A negative limit counts as 0 and empties the list. With 103 songs and a limit of 100, over is
  // 3: indices 0 to 2 go, 3 to 102 stay.
  const std::int32_t over = list.Count() - std::max<std::int32_t>(limit, 0);
  if (over <= 0) return 0;
  // Rebuilt in one pass: removing from the front one song at a time would be quadratic in a long reply.
  CSongList kept;
  for (std::int32_t i = over; i < list.Count(); ++i) {
    const CSong& s = *list.GetSong(static_cast<std::uint32_t>(i));
    (void)kept.AddSong(s.songid, s.name, s.username, s.addres, s.cacheurl, s.photourl, s.type);
  }
  // This destroys the kept songs' old objects too, so pointers taken earlier from GetSong are no
  // longer valid.
  list.Clear();
  for (std::int32_t i = 0; i < kept.Count(); ++i) {
    const CSong& s = *kept.GetSong(static_cast<std::uint32_t>(i));
    (void)list.AddSong(s.songid, s.name, s.username, s.addres, s.cacheurl, s.photourl, s.type);
  }
  return over;
}

SyncOutcome ApplySyncReply(CSongList& favourites, std::string_view reply, SyncMerge merge, std::int32_t limit) {
  SyncOutcome outcome;
  if (!IsSongListDocument(reply)) return outcome;
  outcome.accepted = true;
  if (merge == SyncMerge::Replace) {
    favourites.ParseData(reply, false);
    outcome.added = favourites.Count();
  } else {
    CSongList incoming;
    incoming.ParseData(reply, false);
    // A set of the ids already there: a long reply checked song by song with Find would be quadratic.
    std::unordered_set<std::string> known;
    for (std::int32_t i = 0; i < favourites.Count(); ++i)
      if (const auto& id = favourites.GetSong(static_cast<std::uint32_t>(i))->songid) known.insert(*id);
    for (std::int32_t i = 0; i < incoming.Count(); ++i) {
      const CSong& song = *incoming.GetSong(static_cast<std::uint32_t>(i));
      // A successful insert records the id, so its repeat within the same reply is skipped too.
      // Songs without an id cannot be compared and are added.
      if (song.songid && !known.insert(*song.songid).second) continue;
      (void)favourites.AddSong(song.songid, song.name, song.username, song.addres, song.cacheurl, song.photourl,
                               song.type);
      ++outcome.added;
    }
  }
  outcome.dropped = KeepNewestSongs(favourites, limit);
  if (outcome.dropped > 0)
    Log(LogLevel::Warning, "favourites",
        StringPrintf("the sync reply passes the limit of %d songs: the %d oldest are not kept", limit,
                     outcome.dropped));
  return outcome;
}

}  // namespace lumitune
