// favlist.txt and config.txt as a damaged disk may leave them: the first byte picks which file the rest
// becomes (or the save journal); loading must not crash, and what was loaded saves and loads again as
// the same favourites and settings.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "base/FileUtil.h"
#include "model/UserFiles.h"
#include "ModelFuzzSupport.h"

using namespace lumitune;

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    // Each save syncs its files and folder: in memory (/dev/shm) that costs nothing.
    const char* tmp = std::getenv("TMPDIR");
    const char* base = tmp && *tmp ? tmp : ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string templ = std::string(base) + "/lumitune-fuzz-favlist-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    return templ;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::QuietLog();
  if (size == 0) return 0;
  const std::string& folder = Folder();
  UserFiles files(folder);
  const char* names[] = {UserFiles::kFavlistName, UserFiles::kConfigName, UserFiles::kJournalName};
  for (const char* name : names) ::unlink((folder + "/" + name).c_str());
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (!WriteFileAtomically(folder + "/" + names[data[0] % 3], bytes)) std::abort();

  CSongList favourites;
  CStringDict config;
  files.Load(favourites, config);
  if (!files.Save(favourites, config)) std::abort();
  CSongList favourites2;
  CStringDict config2;
  files.Load(favourites2, config2);
  if (fuzz::Songs(favourites2) != fuzz::Songs(favourites)) fuzz::Broken("favourites changed in a save");
  if (config2.FileText() != config.FileText()) fuzz::Broken("settings changed in a save");
  return 0;
}
