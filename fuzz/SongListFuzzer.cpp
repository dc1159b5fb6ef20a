// A service's song list on arbitrary bytes: the reader keeps what it can, and the favourites file made
// from the songs reads back as the same songs (parse, save, parse again).
#include <cstdint>
#include <string_view>

#include "ModelFuzzSupport.h"

using namespace lumitune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::QuietLog();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CSongList list;
  list.ParseData(bytes, false);
  CSongList again;
  again.ParseData(list.FavouritesText(), false);
  if (fuzz::Songs(again) != fuzz::Songs(list)) fuzz::Broken("saved songs read back differently");
  const std::int32_t count = list.Count();
  list.ParseData(bytes, true);
  if (list.Count() != 2 * count) fuzz::Broken("appending the same document gave another count");
  return 0;
}
