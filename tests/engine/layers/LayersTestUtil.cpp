#include "LayersTestUtil.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

namespace lumitune::test {
namespace {

// Headless by default, also when a test is run without the environment CTest gives it.
const bool kHeadlessAudio = [] { return setenv("SDL_AUDIODRIVER", "dummy", 0) == 0; }();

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

musicgen::Mp3Spec Spec(musicgen::RateControl rate, int sampleRate, int channels, bool info) {
  musicgen::Mp3Spec s;
  s.seconds = 1.5;
  s.rate = rate;
  s.sampleRate = sampleRate;
  s.channels = channels;
  s.infoHeader = info;
  s.kbps = sampleRate >= 32000 ? 128 : 64;
  return s;
}

static musicgen::Mp3Spec WithTags(musicgen::Mp3Spec s, bool id3v2, bool id3v1) {
  if (id3v2) s.id3v2 = musicgen::Id3v2Tag{"标题", "歌手", musicgen::MakeCoverPng("L", 0x3366CC, 64)};
  s.id3v1 = id3v1;
  return s;
}

std::vector<Variant> Variants() {
  return {
      {"cbr_44100_stereo_info", Spec(musicgen::RateControl::CBR, 44100, 2, true)},
      {"cbr_48000_mono_noinfo", Spec(musicgen::RateControl::CBR, 48000, 1, false)},
      {"cbr_32000_stereo_noinfo", Spec(musicgen::RateControl::CBR, 32000, 2, false)},
      {"cbr_22050_mono_info", Spec(musicgen::RateControl::CBR, 22050, 1, true)},
      {"cbr_16000_stereo_info", Spec(musicgen::RateControl::CBR, 16000, 2, true)},
      {"cbr_8000_mono_noinfo", Spec(musicgen::RateControl::CBR, 8000, 1, false)},
      {"vbr_44100_stereo_info", Spec(musicgen::RateControl::VBR, 44100, 2, true)},
      {"vbr_48000_stereo_noinfo", Spec(musicgen::RateControl::VBR, 48000, 2, false)},
      {"vbr_22050_stereo_info", Spec(musicgen::RateControl::VBR, 22050, 2, true)},
      {"vbr_8000_mono_info", Spec(musicgen::RateControl::VBR, 8000, 1, true)},
      {"abr_32000_mono_info", Spec(musicgen::RateControl::ABR, 32000, 1, true)},
      {"abr_16000_stereo_noinfo", Spec(musicgen::RateControl::ABR, 16000, 2, false)},
      {"abr_44100_stereo_info", Spec(musicgen::RateControl::ABR, 44100, 2, true)},
      {"id3v2_cover_cbr", WithTags(Spec(musicgen::RateControl::CBR, 44100, 2, true), true, false)},
      {"id3v1_vbr", WithTags(Spec(musicgen::RateControl::VBR, 44100, 2, true), false, true)},
      {"id3v2_id3v1_noinfo", WithTags(Spec(musicgen::RateControl::CBR, 22050, 2, false), true, true)},
  };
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

namespace lumitune::test {

QueueHarness::~QueueHarness() { Dispose(); }

OSStatus QueueHarness::Make(const AudioStreamBasicDescription& format, const AudioOutputConfig& output, int count,
                            std::uint32_t bytes) {
  SetAudioOutputConfig(output);
  OSStatus status = AudioQueueNewOutput(&format, &QueueHarness::OnBuffer, this, nullptr, nullptr, 0, &queue);
  if (status != noErr) return status;
  status = AudioQueueAddPropertyListener(queue, kAudioQueueProperty_IsRunning, &QueueHarness::OnRunning, this);
  if (status != noErr) return status;
  for (int i = 0; i < count; ++i) {
    AudioQueueBufferRef b = nullptr;
    status = AudioQueueAllocateBuffer(queue, bytes, &b);
    if (status != noErr) return status;
    buffers.push_back(b);
  }
  return noErr;
}

OSStatus QueueHarness::Enqueue(int index, const std::vector<std::vector<std::uint8_t>>& packets, std::size_t first,
                               std::size_t n) {
  AudioQueueBufferRef b = buffers[std::size_t(index)];
  std::vector<AudioStreamPacketDescription> descs;
  std::uint32_t at = 0;
  for (std::size_t i = first; i < first + n && i < packets.size(); ++i) {
    const auto& p = packets[i];
    if (at + p.size() > b->mAudioDataBytesCapacity) break;
    std::memcpy(static_cast<std::uint8_t*>(b->mAudioData) + at, p.data(), p.size());
    descs.push_back(AudioStreamPacketDescription{at, 0, std::uint32_t(p.size())});
    at += std::uint32_t(p.size());
  }
  b->mAudioDataByteSize = at;
  return AudioQueueEnqueueBuffer(queue, b, std::uint32_t(descs.size()), descs.data());
}

bool QueueHarness::PlayAll(const std::vector<std::vector<std::uint8_t>>& packets, std::size_t perBuffer) {
  const int count = int(buffers.size());
  std::size_t next = 0;
  int given = 0;
  bool started = false;
  while (next < packets.size()) {
    const int index = given % count;
    // Buffer `index` is free once it has come back as often as it was given out.
    if (!WaitFor([&](const std::vector<std::string>& e) {
          return std::count(e.begin(), e.end(), "B" + std::to_string(index)) >= given / count;
        })) {
      return false;
    }
    if (Enqueue(index, packets, next, perBuffer) != noErr) return false;
    next += perBuffer;
    ++given;
    if (!started && given == count - 1) {
      started = true;
      if (AudioQueueStart(queue, nullptr) != noErr) return false;
    }
  }
  if (!started && AudioQueueStart(queue, nullptr) != noErr) return false;
  if (AudioQueueFlush(queue) != noErr || AudioQueueStop(queue, false) != noErr) return false;
  return WaitFor([](const std::vector<std::string>& e) { return !e.empty() && e.back() == "R0"; });
}

void QueueHarness::Dispose() {
  if (!queue) return;
  AudioQueueDispose(queue, true);
  disposed_.store(true);
  queue = nullptr;
}

bool QueueHarness::WaitFor(const std::function<bool(const std::vector<std::string>&)>& done, double seconds) {
  // Polls as well, for conditions on the queue's time, which changes without a callback.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::unique_lock lock(mutex_);
  while (!done(events_)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    cv_.wait_for(lock, std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<std::string> QueueHarness::Events() {
  std::lock_guard lock(mutex_);
  return events_;
}

double QueueHarness::SampleTime(OSStatus* status) {
  AudioTimeStamp t{};
  const OSStatus s = AudioQueueGetCurrentTime(queue, nullptr, &t, nullptr);
  if (status) *status = s;
  return s == noErr ? t.mSampleTime : -1;
}

int QueueHarness::ReturnedCount(int index) {
  const auto e = Events();
  return int(std::count(e.begin(), e.end(), "B" + std::to_string(index)));
}

void QueueHarness::OnBuffer(void* self, AudioQueueRef, AudioQueueBufferRef buffer) {
  auto* h = static_cast<QueueHarness*>(self);
  if (h->disposed_.load()) h->callbacksAfterDispose.fetch_add(1);
  std::lock_guard lock(h->mutex_);
  const auto it = std::find(h->buffers.begin(), h->buffers.end(), buffer);
  h->events_.push_back("B" + std::to_string(it - h->buffers.begin()));
  h->cv_.notify_all();
}

void QueueHarness::OnRunning(void* self, AudioQueueRef queue, AudioQueuePropertyID id) {
  auto* h = static_cast<QueueHarness*>(self);
  if (h->disposed_.load()) h->callbacksAfterDispose.fetch_add(1);
  std::uint32_t running = 0;
  std::uint32_t size = 4;
  AudioQueueGetProperty(queue, id, &running, &size);
  std::lock_guard lock(h->mutex_);
  h->events_.push_back(running ? "R1" : "R0");
  h->cv_.notify_all();
}

}  // namespace lumitune::test
