// The settings store on arbitrary bytes: whatever it read, its file text reads back as the same entries,
// and no password entry survives a load.
#include <cstdint>
#include <string>
#include <string_view>

#include "model/CStringDict.h"
#include "ModelFuzzSupport.h"

using namespace lumitune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CStringDict dict;
  dict.LoadFromBuf(std::string_view(reinterpret_cast<const char*>(data), size));
  if (dict.Find(CStringDict::kDroppedName) >= 0) fuzz::Broken("a password entry was loaded");
  const std::string text = dict.FileText();
  if (text.size() > CStringDict::kReadLimit) return 0;  // past what the reader takes in
  CStringDict again;
  again.LoadFromBuf(text);
  if (again.Count() != dict.Count()) fuzz::Broken("the file text gave another number of entries");
  if (again.FileText() != text) fuzz::Broken("the entries read back differently");
  return 0;
}
