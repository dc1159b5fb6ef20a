#pragma once
#include <cstdint>

// MPEG audio frame headers (MPEG-1, 2 and 2.5; Layers I, II and III), as the stream parser reads them.
namespace lumitune {

struct MpegHeader {
  int version = 0;  // 1 = MPEG-1, 2 = MPEG-2, 25 = MPEG-2.5
  int layer = 0;    // 1, 2 or 3
  int sampleRate = 0;
  int bitrateKbps = 0;
  bool padding = false;
  bool crc = false;
  int channels = 0;
  std::uint32_t length = 0;   // bytes, header and padding included
  std::uint32_t samples = 0;  // per channel
};

enum class MpegHeaderKind { Invalid, FreeFormat, Valid };

// Reads the four bytes at p. FreeFormat: a well-formed header without a bit rate, which we do not play.
MpegHeaderKind ParseMpegHeader(const std::uint8_t* p, MpegHeader* out);

// Whether two headers can belong to one stream (version, layer, sample rate, mono or not).
bool SameMpegStream(const MpegHeader& a, const MpegHeader& b);

// Bytes of Layer III side information after the header (and its CRC).
std::uint32_t SideInfoSize(const MpegHeader& h);

// The longest frame, padding included, that this version, layer and sample rate allow.
std::uint32_t MaxMpegFrameLength(const MpegHeader& h);
// The shortest frame, without padding, that this version, layer and sample rate allow.
std::uint32_t MinMpegFrameLength(const MpegHeader& h);

}  // namespace lumitune
