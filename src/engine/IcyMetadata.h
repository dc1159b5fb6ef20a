#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// What a Shoutcast/Icecast station says it is playing, read from one in-band metadata block
// ("StreamTitle='Artist - Song';StreamUrl='http://...';", padded with NULs to a multiple of 16 bytes).
namespace lumitune {

// The length byte counts 16-byte units, so no block is longer than this.
inline constexpr std::size_t kIcyMaxBlockBytes = 255 * 16;

struct IcyMetadata {
  // UTF-8, none when the block does not name it. Text that is not UTF-8 is read as Latin-1; control
  // characters become spaces, so the text is safe to show or print as it is.
  std::optional<std::string> streamTitle;
  std::optional<std::string> streamUrl;
  bool operator==(const IcyMetadata&) const = default;
};

// None when the block is malformed: longer than kIcyMaxBlockBytes, a field that is not name='value';,
// a value that runs past the block, or anything but NUL padding after the last field. Fields other than
// StreamTitle and StreamUrl are passed over.
std::optional<IcyMetadata> ParseIcyMetadata(std::string_view block);

// Bytes as UTF-8 when they are valid UTF-8, else as Latin-1; C0 and C1 controls and DEL become spaces.
std::string IcyTextToUtf8(std::string_view bytes);

}  // namespace lumitune
