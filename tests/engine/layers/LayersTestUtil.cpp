#include "LayersTestUtil.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace lumitune::test {
namespace {

struct Collector {
  AudioFileStreamID stream = nullptr;
  ParseResult result;
};

void OnProperty(void* client, AudioFileStreamID stream, AudioFileStreamPropertyID id, std::uint32_t*) {
  auto* c = static_cast<Collector*>(client);
  c->result.properties.push_back(id);
  std::uint32_t size = 0;
  if (id == kAudioFileStreamProperty_DataFormat) {
    size = sizeof c->result.format;
    AudioFileStreamGetProperty(stream, id, &size, &c->result.format);
  } else if (id == kAudioFileStreamProperty_DataOffset) {
    size = 8;
    AudioFileStreamGetProperty(stream, id, &size, &c->result.dataOffset);
  } else if (id == kAudioFileStreamProperty_AudioDataByteCount) {
    size = 8;
    AudioFileStreamGetProperty(stream, id, &size, &c->result.byteCount);
  }
}

void OnPackets(void* client, std::uint32_t numberBytes, std::uint32_t numberPackets, const void* data,
               AudioStreamPacketDescription* descs) {
  auto* c = static_cast<Collector*>(client);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::uint32_t i = 0; i < numberPackets; ++i) {
    // Every description must lie inside the data handed over with it.
    if (descs[i].mStartOffset < 0 || descs[i].mStartOffset + descs[i].mDataByteSize > numberBytes) {
      c->result.status = kAudioFileStreamError_InvalidPacketOffset;
      return;
    }
    c->result.packets.emplace_back(bytes + descs[i].mStartOffset,
                                   bytes + descs[i].mStartOffset + descs[i].mDataByteSize);
  }
}

}  // namespace

ParseResult ParseInChunks(const std::vector<std::uint8_t>& bytes, const std::function<std::size_t()>& nextChunk) {
  Collector c;
  if (AudioFileStreamOpen(&c, OnProperty, OnPackets, kAudioFileMP3Type, &c.stream) != noErr) {
    c.result.status = kAudioFileStreamError_UnspecifiedError;
    return c.result;
  }
  std::size_t at = 0;
  while (at < bytes.size() && c.result.status == noErr) {
    const std::size_t n = std::min(std::max<std::size_t>(1, nextChunk()), bytes.size() - at);
    // Each chunk lives in a buffer of its own, as a download would hand it over.
    std::vector<std::uint8_t> chunk(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + n));
    const OSStatus status = AudioFileStreamParseBytes(c.stream, std::uint32_t(n), chunk.data(), 0);
    if (status != noErr && c.result.status == noErr) c.result.status = status;
    at += n;
  }
  AudioFileStreamClose(c.stream);
  return c.result;
}

ParseResult ParseWhole(const std::vector<std::uint8_t>& bytes) {
  const std::size_t size = bytes.size();
  return ParseInChunks(bytes, [size] { return size; });
}

std::string ScratchDir() {
  static const std::string dir = [] {
    const char* base = std::getenv("LUMITUNE_TEST_TMP");
    std::string d = std::string(base && *base ? base : "/tmp") + "/layers-" + std::to_string(getpid());
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

std::vector<std::int16_t> ReadWavSamples(const std::string& path, int* channels, int* rate) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0) {
    return {};
  }
  std::size_t at = 12;
  while (at + 8 <= file.size()) {
    std::uint32_t size = 0;
    std::memcpy(&size, file.data() + at + 4, 4);
    const char* id = file.data() + at;
    if (std::memcmp(id, "fmt ", 4) == 0 && at + 24 <= file.size()) {
      std::uint16_t ch = 0;
      std::uint32_t sr = 0;
      std::memcpy(&ch, file.data() + at + 10, 2);
      std::memcpy(&sr, file.data() + at + 12, 4);
      if (channels) *channels = ch;
      if (rate) *rate = int(sr);
    } else if (std::memcmp(id, "data", 4) == 0) {
      const std::size_t n = std::min<std::size_t>(size, file.size() - at - 8) / 2;
      std::vector<std::int16_t> samples(n);
      std::memcpy(samples.data(), file.data() + at + 8, n * 2);
      return samples;
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

}  // namespace lumitune::test
