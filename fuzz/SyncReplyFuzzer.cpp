// The favourites sync rule on arbitrary replies: a reply that is no song list changes nothing, and the
// favourites never pass their limit after one that is, whichever way the reply is merged.
#include <cstdint>
#include <string>
#include <string_view>

#include "model/FavouritesSync.h"
#include "ModelFuzzSupport.h"

using namespace lumitune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::QuietLog();
  if (size == 0) return 0;
  // Empty, a few, one below the limit, or one past it (a list from before the limit held).
  static constexpr int kPreloaded[] = {0, 3, kFavouritesLimit - 1, kFavouritesLimit + 1};
  CSongList favourites;
  for (int i = 0; i < kPreloaded[data[0] % 4]; ++i)
    (void)favourites.AddSong(std::to_string(i), "t", "u", "http://h/a.mp3", "http://h/a.mp3", "p", "yc");
  const std::string before = favourites.FavouritesText();
  const SyncMerge merge = data[0] & 0x80 ? SyncMerge::Replace : SyncMerge::AddNew;
  const SyncOutcome outcome =
      ApplySyncReply(favourites, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), merge);
  if (!outcome.accepted && favourites.FavouritesText() != before) fuzz::Broken("a refused reply changed the favourites");
  if (outcome.accepted && favourites.Count() > kFavouritesLimit) fuzz::Broken("the favourites passed their limit");
  return 0;
}
