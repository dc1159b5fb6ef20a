/*
 * Unpacks the bit fields of an ADTS header, refusing those that cannot be used, and maps sampling
 * frequencies to and from their indexes. The result is copied out only after the last check, so a
 * failed parse leaves the caller's header as it was.
 */
#include "engine/AdtsHeader.h"

namespace lumitune {
namespace {

constexpr int kSampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                  22050, 16000, 12000, 11025, 8000,  7350};

}  // namespace

int AdtsSampleRate(int rateIndex) { return rateIndex >= 0 && rateIndex < 13 ? kSampleRates[rateIndex] : 0; }

int AdtsRateIndex(int sampleRate) {
  for (int i = 0; i < 13; ++i) {
    if (kSampleRates[i] == sampleRate) return i;
  }
  return -1;
}

std::uint32_t MaxAdtsFrameLength(const AdtsHeader& h) {
  return kAdtsHeaderBytes + 2 + kAdtsMaxBytesPerChannel * std::uint32_t(h.channels);
}

bool ParseAdtsHeader(const std::uint8_t* p, AdtsHeader* out) {
  // The mask leaves out the ID and CRC bits, so a second byte of F0, F1, F8 or F9 passes.
  if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return false;  // sync and layer 0
  AdtsHeader h;
  h.mpeg2 = (p[1] & 0x08) != 0;
  h.crc = (p[1] & 0x01) == 0;
  const int profile = p[2] >> 6;
  h.objectType = profile + 1;
  if (h.mpeg2 && h.objectType == 4) return false;  // MPEG-2 AAC has no LTP: the value is reserved
  h.rateIndex = (p[2] >> 2) & 0x0F;
  h.sampleRate = AdtsSampleRate(h.rateIndex);
  if (h.sampleRate == 0) return false;
  h.channelConfig = ((p[2] & 0x01) << 2) | (p[3] >> 6);
  if (h.channelConfig == 0) return false;
  h.channels = h.channelConfig == 7 ? 8 : h.channelConfig;
  // Thirteen bits over three bytes: 0x80, 0x2E, 0x7F give 0 + 46 * 8 + 3 = 371.
  h.length = (std::uint32_t(p[3] & 0x03) << 11) | (std::uint32_t(p[4]) << 3) | (p[5] >> 5);
  const int rawBlocks = (p[6] & 0x03) + 1;
  if (rawBlocks != 1) return false;
  const std::uint32_t headerBytes = kAdtsHeaderBytes + (h.crc ? 2 : 0);
  // The limit depends on h.channels, set above: 7 + 2 + 2 * 1536 = 3081 bytes for stereo. A frame
  // with nothing after its header is refused too.
  if (h.length <= headerBytes || h.length > MaxAdtsFrameLength(h)) return false;
  *out = h;
  return true;
}

bool SameAdtsStream(const AdtsHeader& a, const AdtsHeader& b) {
  return a.mpeg2 == b.mpeg2 && a.objectType == b.objectType && a.rateIndex == b.rateIndex &&
         a.channelConfig == b.channelConfig;
}

}  // namespace lumitune
