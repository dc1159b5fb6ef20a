// The service's channel list on arbitrary bytes: names and ids always pair up.
#include <cstdint>
#include <string_view>

#include "model/CChannelList.h"
#include "ModelFuzzSupport.h"

using namespace lumitune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CChannelList channels;
  channels.ParseData(std::string_view(reinterpret_cast<const char*>(data), size));
  if (channels.NameArr().size() != channels.IDArr().size()) fuzz::Broken("names and ids differ in number");
  return 0;
}
