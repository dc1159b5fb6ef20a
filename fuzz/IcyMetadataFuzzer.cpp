// A station's metadata on arbitrary bytes: the reader takes blocks out of a stream cut into arbitrary
// pieces, and the block parser reads each block and the raw input. Neither may crash; the audio must
// be the stream without its blocks, and every title plain, bounded UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/IcyMetadata.h"
#include "engine/IcyMetadataReader.h"

using namespace lumitune;

namespace {

// Well-formed UTF-8 without control characters, as the parser promises.
void CheckText(const std::string& text) {
  if (text.size() > 4 * kIcyMaxBlockBytes) std::abort();
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > text.size()) std::abort();
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) std::abort();
    if (b < 0x20 || b == 0x7F || (b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)) std::abort();
    i += n;
  }
}

void CheckBlock(std::string_view block) {
  if (const auto parsed = ParseIcyMetadata(block)) {
    if (parsed->streamTitle) CheckText(*parsed->streamTitle);
    if (parsed->streamUrl) CheckText(*parsed->streamUrl);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte chooses the interval, the second the piece size; the rest is the stream.
  const std::uint32_t metaInt = 1 + data[0] % 64;
  const std::size_t piece = 1 + data[1] % 97;
  const std::string_view wire(reinterpret_cast<const char*>(data) + 2, size - 2);
  CheckBlock(wire);

  // What the audio must be, read straight through: metaInt bytes, a length byte, that many blocks of 16.
  std::string expected;
  for (std::size_t at = 0; at < wire.size();) {
    const std::size_t n = std::min<std::size_t>(metaInt, wire.size() - at);
    expected.append(wire.substr(at, n));
    at += n;
    if (at < wire.size()) at += 1 + static_cast<std::size_t>(static_cast<unsigned char>(wire[at])) * 16;
  }

  IcyMetadataReader reader(metaInt);
  std::string audio;
  for (std::size_t at = 0; at < wire.size(); at += piece) {
    const bool taken = reader.Feed(
        wire.substr(at, piece),
        [&](std::string_view a) {
          if (a.empty()) std::abort();
          audio.append(a);
          return true;
        },
        [&](std::string_view block) {
          if (block.empty() || block.size() % 16 != 0 || block.size() > kIcyMaxBlockBytes) std::abort();
          CheckBlock(block);
        });
    if (!taken) std::abort();
  }
  if (audio != expected) std::abort();
  return 0;
}
