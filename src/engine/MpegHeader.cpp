/*
 * Decodes the bit fields of a four-byte MPEG audio header and derives the frame's size from them.
 * ParseMpegHeader rejects reserved field values first, so the table lookups after it stay in
 * range. The other functions take a header it has filled in: they index by its layer and divide by
 * its sample rate.
 */
#include "engine/MpegHeader.h"

namespace lumitune {
namespace {

// kbit/s by [MPEG-1 or not][layer - 1][index]; index 0 is free format, 15 is forbidden.
constexpr int kBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
constexpr int kSampleRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

std::uint32_t FrameLength(int version, int layer, int bitrateKbps, int sampleRate, bool padding) {
  const std::uint32_t bps = std::uint32_t(bitrateKbps) * 1000;
  const std::uint32_t pad = padding ? 1 : 0;
  if (layer == 1) return (12 * bps / std::uint32_t(sampleRate) + pad) * 4;
  if (layer == 3 && version != 1) return 72 * bps / std::uint32_t(sampleRate) + pad;
  return 144 * bps / std::uint32_t(sampleRate) + pad;
}

}  // namespace

MpegHeaderKind ParseMpegHeader(const std::uint8_t* p, MpegHeader* out) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return MpegHeaderKind::Invalid;
  const int versionBits = (p[1] >> 3) & 3;
  const int layerBits = (p[1] >> 1) & 3;
  const int bitrateIndex = p[2] >> 4;
  const int rateIndex = (p[2] >> 2) & 3;
  if (versionBits == 1 || layerBits == 0 || bitrateIndex == 15 || rateIndex == 3) return MpegHeaderKind::Invalid;
  MpegHeader h;
  h.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
  h.layer = 4 - layerBits;
  const int rateRow = h.version == 1 ? 0 : h.version == 2 ? 1 : 2;
  h.sampleRate = kSampleRates[rateRow][rateIndex];
  // The bit is inverted: 0 means a CRC follows the header.
  h.crc = (p[1] & 1) == 0;
  h.padding = ((p[2] >> 1) & 1) != 0;
  h.channels = (p[3] >> 6) == 3 ? 1 : 2;
  h.samples = h.layer == 1 ? 384 : (h.layer == 3 && h.version != 1) ? 576 : 1152;
  // bitrateKbps and length stay 0 here, so callers must not step ahead by length.
  if (bitrateIndex == 0) {
    *out = h;
    return MpegHeaderKind::FreeFormat;
  }
  h.bitrateKbps = kBitrates[h.version == 1 ? 0 : 1][h.layer - 1][bitrateIndex];
  h.length = FrameLength(h.version, h.layer, h.bitrateKbps, h.sampleRate, h.padding);
  *out = h;
  return MpegHeaderKind::Valid;
}

bool SameMpegStream(const MpegHeader& a, const MpegHeader& b) {
  return a.version == b.version && a.layer == b.layer && a.sampleRate == b.sampleRate &&
         (a.channels == 1) == (b.channels == 1);
}

std::uint32_t SideInfoSize(const MpegHeader& h) {
  if (h.version == 1) return h.channels == 1 ? 17 : 32;
  return h.channels == 1 ? 9 : 17;
}

// For MPEG-1 Layer III at 44100 Hz the answer is 1045 bytes, from 320 kbit/s with padding.
std::uint32_t MaxMpegFrameLength(const MpegHeader& h) {
  std::uint32_t longest = 0;
  for (int index = 1; index < 15; ++index) {
    const int kbps = kBitrates[h.version == 1 ? 0 : 1][h.layer - 1][index];
    const std::uint32_t length = FrameLength(h.version, h.layer, kbps, h.sampleRate, true);
    if (length > longest) longest = length;
  }
  return longest;
}

std::uint32_t MinMpegFrameLength(const MpegHeader& h) {
  const int kbps = kBitrates[h.version == 1 ? 0 : 1][h.layer - 1][1];
  return FrameLength(h.version, h.layer, kbps, h.sampleRate, false);
}

}  // namespace lumitune
