#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/AudioFileStream.h"
#include "tools/musicgen/MusicGen.h"

namespace lumitune::test {

// What a parser handed out for one input: every packet's bytes, the properties in the order reported.
struct ParseResult {
  OSStatus status = noErr;  // the first error of ParseBytes, if any
  std::vector<std::vector<std::uint8_t>> packets;
  std::vector<AudioFileStreamPropertyID> properties;
  AudioStreamBasicDescription format{};
  std::int64_t dataOffset = -1;
  std::uint64_t byteCount = 0;
};

// Feeds `bytes` to a fresh MP3 parser in chunks of the sizes `nextChunk` returns.
ParseResult ParseInChunks(const std::vector<std::uint8_t>& bytes, const std::function<std::size_t()>& nextChunk);
ParseResult ParseWhole(const std::vector<std::uint8_t>& bytes);

// A scratch directory for this test process (created on first use).
std::string ScratchDir();

// Interleaved 16-bit samples of a PCM WAV file; empty when it cannot be read.
std::vector<std::int16_t> ReadWavSamples(const std::string& path, int* channels = nullptr, int* rate = nullptr);

}  // namespace lumitune::test
