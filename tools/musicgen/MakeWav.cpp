/*
 * Wraps the synthesised PCM in a 44-byte RIFF/WAVE header, built byte by byte so the result is
 * little-endian on any host. WriteWav saves that buffer and treats an empty one as failure.
 */
#include <string_view>

#include "base/FileUtil.h"
#include "tools/musicgen/MusicGen.h"

namespace lumitune::musicgen {
namespace {

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Low half first: 44100 (0xAC44) becomes 44 AC 00 00.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

}  // namespace

std::vector<std::uint8_t> MakeWav(double seconds, int sampleRate, int channels, std::uint32_t seed) {
  if (sampleRate <= 0 || channels < 1 || channels > 2 || !(seconds > 0)) return {};
  // No more than a RIFF size can say, checked before any of it is made.
  if (seconds * sampleRate * channels * 2 > double(0xFFFFFFFFull - 36)) return {};
  const std::vector<std::int16_t> pcm = Synthesize(seconds, sampleRate, channels, seed);
  const std::uint64_t dataBytes = std::uint64_t(pcm.size()) * 2;
  std::vector<std::uint8_t> out;
  out.reserve(44 + std::size_t(dataBytes));
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size counts what follows it: the 44-byte header less its first 8 bytes, plus the
  // samples.
  Put32(out, std::uint32_t(36 + dataBytes));
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(out, 16);
  Put16(out, 1);  // PCM
  Put16(out, std::uint32_t(channels));
  Put32(out, std::uint32_t(sampleRate));
  // Bytes per second, then bytes per sample frame: 44100 Hz stereo gives 176400 and 4.
  Put32(out, std::uint32_t(sampleRate * channels * 2));
  Put16(out, std::uint32_t(channels * 2));
  Put16(out, 16);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  Put32(out, std::uint32_t(dataBytes));
  // The cast keeps the two's-complement bits, so -2 is stored as FE FF.
  for (std::int16_t s : pcm) Put16(out, std::uint16_t(s));
  return out;
}

bool WriteWav(const std::string& path, double seconds, int sampleRate, int channels, std::uint32_t seed) {
  const std::vector<std::uint8_t> wav = MakeWav(seconds, sampleRate, channels, seed);
  if (wav.empty()) return false;
  return WriteFileAtomically(path, std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()));
}

}  // namespace lumitune::musicgen
