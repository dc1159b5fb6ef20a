#pragma once
#include <cstdint>

// ADTS frame headers (AAC in Audio Data Transport Stream frames, MPEG-2 and MPEG-4), as the stream
// parser reads them.
namespace lumitune {

struct AdtsHeader {
  bool mpeg2 = false;     // the ID bit: MPEG-2 rather than MPEG-4
  bool crc = false;       // a 16-bit CRC follows the 7 header bytes
  int objectType = 0;     // MPEG-4 audio object type: 1 Main, 2 LC, 3 SSR, 4 LTP
  int rateIndex = 0;      // sampling-frequency index, 0 to 12
  int sampleRate = 0;
  int channelConfig = 0;  // 1 to 7
  int channels = 0;       // 1 to 6, or 8 for configuration 7
  std::uint32_t length = 0;  // bytes, header included
};

constexpr std::uint32_t kAdtsHeaderBytes = 7;
constexpr std::uint32_t kAdtsFramesPerPacket = 1024;
// The decoder's input buffer holds 6144 bits (768 bytes) per channel, but encoders do write longer
// frames now and then (ffmpeg's, at low rates): twice that is still far below what a header can say,
// and keeps the engine's buffers small.
constexpr std::uint32_t kAdtsMaxBytesPerChannel = 2 * 768;

// Reads the 7 bytes at p. False for anything but a header we can take: sync, layer 0, a sampling
// frequency of the table, channels given by the header (not by a program config element), one raw data
// block per frame, and a length that fits the header and the decoder's buffer.
bool ParseAdtsHeader(const std::uint8_t* p, AdtsHeader* out);

// Whether two headers can belong to one stream (ID, object type, sampling frequency, channels).
bool SameAdtsStream(const AdtsHeader& a, const AdtsHeader& b);

// The longest frame a stream with this header's channels can have.
std::uint32_t MaxAdtsFrameLength(const AdtsHeader& h);

// The sampling frequency of an index, 0 for a reserved one; and the index of a frequency, -1 if none.
int AdtsSampleRate(int rateIndex);
int AdtsRateIndex(int sampleRate);

}  // namespace lumitune
