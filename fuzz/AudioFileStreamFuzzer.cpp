// The stream parser (MP3 and ADTS AAC) on arbitrary bytes, cut into arbitrary pieces, with discontinuities, seeks and
// property reads in between: it must neither crash nor hand out a packet outside the data it passes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <vector>

#include "engine/AudioFileStream.h"
#include "engine/MpegHeader.h"

using namespace lumitune;

namespace {

void OnProperty(void*, AudioFileStreamID stream, AudioFileStreamPropertyID id, std::uint32_t*) {
  std::uint8_t value[128];
  std::uint32_t size = 0;
  bool writable = false;
  if (AudioFileStreamGetPropertyInfo(stream, id, &size, &writable) == noErr && size <= sizeof value) {
    AudioFileStreamGetProperty(stream, id, &size, value);
  }
}

void OnPackets(void*, std::uint32_t bytes, std::uint32_t count, const void* data,
               AudioStreamPacketDescription* descs) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (descs[i].mStartOffset < 0 || descs[i].mStartOffset + descs[i].mDataByteSize > bytes) std::abort();
    // Touch the packet's first and last bytes so that the sanitizer checks they are readable.
    if (descs[i].mDataByteSize > 0) {
      sum += p[descs[i].mStartOffset] + p[descs[i].mStartOffset + descs[i].mDataByteSize - 1];
    }
  }
  (void)sum;
}

// Random bytes rarely form two agreeing frame headers; half of the inputs are therefore read as a recipe
// for a stream of real frame headers, MPEG and ADTS (with tags, Info frames and junk among them), to reach
// the deeper paths: the lock on a first frame, SBR probing by the AAC decoder, resynchronisation.
std::vector<std::uint8_t> BuildStream(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out;
  std::size_t at = 0;
  while (at + 3 <= size && out.size() < (1 << 20)) {
    const std::uint8_t kind = data[at];
    const std::uint8_t b2 = data[at + 1];
    const std::uint8_t b3 = data[at + 2];
    at += 3;
    if ((kind & 0xF0) == 0xF0) {  // a piece of raw input: junk, or a tag's text
      const std::size_t n = std::size_t(kind & 0x0F) * 7;
      for (std::size_t i = 0; i < n && at < size; ++i) out.push_back(data[at++]);
      continue;
    }
    if ((kind & 0xF0) == 0xD0) {  // an ADTS frame: ID, CRC, object type, rate and channels from the input
      const bool crc = (kind & 4) != 0;
      const std::size_t length = 7 + (crc ? 2 : 0) + std::size_t(b3 & 0x3F) * 8 + 1;
      const std::uint8_t header[7] = {0xFF,
                                      std::uint8_t(0xF0 | (kind & 0x08) | (crc ? 0 : 1)),
                                      b2,
                                      std::uint8_t((b3 & 0xC0) | (length >> 11)),
                                      std::uint8_t(length >> 3),
                                      std::uint8_t(((length & 7) << 5) | 0x1F),
                                      0xFC};
      out.insert(out.end(), header, header + 7);
      for (std::size_t i = 7; i < length; ++i) out.push_back(at < size ? data[at++] : 0);
      continue;
    }
    if ((kind & 0xF0) == 0xE0) {  // an ID3v2 header claiming b2..b3
      const std::uint8_t tag[10] = {'I', 'D', '3', 4, 0, std::uint8_t(kind & 0x10), 0, 0, std::uint8_t(b2 & 0x7F),
                                    std::uint8_t(b3 & 0x7F)};
      out.insert(out.end(), tag, tag + 10);
      continue;
    }
    const std::uint8_t header[4] = {0xFF, std::uint8_t(0xE0 | (kind & 0x1F)), b2, b3};
    MpegHeader h;
    if (ParseMpegHeader(header, &h) != MpegHeaderKind::Valid) {
      out.insert(out.end(), header, header + 4);
      continue;
    }
    const std::size_t start = out.size();
    out.insert(out.end(), header, header + 4);
    out.resize(start + h.length, 0);
    // A Xing or Info tag where the side information ends, with whatever fields the input gives it.
    if (kind & 0x80) {
      const std::size_t xing = start + 4 + (h.crc ? 2 : 0) + SideInfoSize(h);
      if (xing + 120 <= out.size()) {
        std::memcpy(&out[xing], (kind & 0x40) ? "Xing" : "Info", 4);
        for (std::size_t i = 4; i < 120 && at < size; ++i) out[xing + i] = data[at++];
      }
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first bytes steer the cutting and the file-type hint; the rest is the stream.
  std::uint8_t steer[8] = {};
  const std::size_t steerBytes = size < sizeof steer ? size : sizeof steer;
  std::memcpy(steer, data, steerBytes);
  static constexpr std::uint32_t kHints[4] = {kAudioFileMP3Type, kAudioFileAAC_ADTSType, kAudioFileWAVEType, 0};
  AudioFileStreamID stream = nullptr;
  if (AudioFileStreamOpen(nullptr, OnProperty, OnPackets, kHints[(steer[0] >> 1) & 3], &stream) != noErr) return 0;
  data += steerBytes;
  size -= steerBytes;
  std::vector<std::uint8_t> built;
  if (steer[0] & 1) {
    built = BuildStream(data, size);
    data = built.data();
    size = built.size();
  }
  std::size_t at = 0;
  unsigned round = 0;
  while (at < size) {
    const std::uint8_t s = steer[round % sizeof steer];
    std::size_t n = std::size_t(s % 64) * (s & 0x40 ? 97 : 1) + 1;
    if (n > size - at) n = size - at;
    // Copy each piece into a buffer of its own, so that reads past it are caught.
    auto* piece = static_cast<std::uint8_t*>(std::malloc(n));
    std::memcpy(piece, data + at, n);
    const std::uint32_t flags = (s & 0x80) && (round % 5 == 4) ? kAudioFileStreamParseFlag_Discontinuity : 0;
    const OSStatus status = AudioFileStreamParseBytes(stream, std::uint32_t(n), piece, flags);
    std::free(piece);
    if (status != noErr) break;
    if (round % 7 == 3) {
      std::int64_t offset = 0;
      std::uint32_t seekFlags = 0;
      AudioFileStreamSeek(stream, std::int64_t(s) * 3, &offset, &seekFlags);
    }
    at += n;
    ++round;
  }
  AudioFileStreamClose(stream);
  return 0;
}
