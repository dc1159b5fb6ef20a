#include "play/FilePlayback.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/Log.h"
#include "engine/AudioFileStream.h"
#include "engine/AudioQueue.h"

namespace lumitune::play {
namespace {

constexpr int kBufferCount = 16;
constexpr int kStartThreshold = 15;
constexpr std::uint32_t kMaxPacketDescs = 512;
constexpr std::size_t kReadSize = 8192;

std::string Code(OSStatus status) {
  const auto u = std::uint32_t(status);
  char c[4] = {char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
  for (char ch : c) {
    if (ch < 32 || ch > 126) return std::to_string(status);
  }
  return "'" + std::string(c, 4) + "'";
}

// The engine's buffering in miniature: packets are copied into 16 queue buffers, the queue starts when
// 15 are queued, and the reader waits whenever the next buffer is still playing.
class FilePlayer {
 public:
  explicit FilePlayer(std::int64_t firstPacket) : firstPacket_(firstPacket) {}

  ~FilePlayer() {
    if (queue_) AudioQueueDispose(queue_, true);
    if (parser_) AudioFileStreamClose(parser_);
  }

  bool Run(std::FILE* file, const std::string& name) {
    if (OSStatus s = AudioFileStreamOpen(this, &OnProperty, &OnPackets, kAudioFileMP3Type, &parser_); s != noErr) {
      return Fail("cannot open the stream parser (" + Code(s) + ")");
    }
    std::vector<std::uint8_t> chunk(kReadSize);
    for (;;) {
      const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file);
      if (n == 0) break;
      if (OSStatus s = AudioFileStreamParseBytes(parser_, std::uint32_t(n), chunk.data(), 0); s != noErr) {
        return Fail(name + ": not playable MPEG audio (" + Code(s) + ")");
      }
      if (!error_.empty()) return false;
    }
    if (std::ferror(file)) return Fail(name + ": read error");
    if (!queue_) return Fail(name + ": no audio data found");
    if (bytesFilled_ > 0) Enqueue();
    if (!error_.empty()) return false;
    if (!started_ && !Start()) return false;
    AudioQueueFlush(queue_);
    if (OSStatus s = AudioQueueStop(queue_, false); s != noErr) return Fail("audio queue stop failed (" + Code(s) + ")");
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return stopped_; });
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  bool Fail(const std::string& message) {
    if (error_.empty()) error_ = message;
    return false;
  }

  static void OnProperty(void* client, AudioFileStreamID parser, AudioFileStreamPropertyID id, std::uint32_t*) {
    auto* self = static_cast<FilePlayer*>(client);
    if (id != kAudioFileStreamProperty_DataFormat) return;
    std::uint32_t size = sizeof self->format_;
    if (AudioFileStreamGetProperty(parser, id, &size, &self->format_) != noErr) self->Fail("cannot read the format");
  }

  static void OnPackets(void* client, std::uint32_t, std::uint32_t count, const void* data,
                        AudioStreamPacketDescription* descs) {
    static_cast<FilePlayer*>(client)->HandlePackets(static_cast<const std::uint8_t*>(data), count, descs);
  }

  bool CreateQueue() {
    if (OSStatus s = AudioQueueNewOutput(&format_, &OnBufferDone, this, nullptr, nullptr, 0, &queue_); s != noErr) {
      queue_ = nullptr;
      return Fail("audio queue creation failed (" + Code(s) + ")");
    }
    AudioQueueAddPropertyListener(queue_, kAudioQueueProperty_IsRunning, &OnRunning, this);
    std::uint32_t size = 4;
    if (AudioFileStreamGetProperty(parser_, kAudioFileStreamProperty_PacketSizeUpperBound, &size, &bufferSize_) !=
            noErr ||
        bufferSize_ == 0) {
      bufferSize_ = 8192;
    }
    for (auto& b : buffers_) {
      if (AudioQueueAllocateBuffer(queue_, bufferSize_, &b) != noErr) return Fail("audio buffer allocation failed");
    }
    return true;
  }

  void HandlePackets(const std::uint8_t* data, std::uint32_t count, const AudioStreamPacketDescription* descs) {
    if (!error_.empty()) return;
    if (!queue_ && !CreateQueue()) return;
    for (std::uint32_t i = 0; i < count && error_.empty(); ++i) {
      if (packetIndex_++ < firstPacket_) continue;
      const std::uint32_t size = descs[i].mDataByteSize;
      if (size > bufferSize_) {
        Fail("a packet is larger than the queue's buffers");
        return;
      }
      if (size > bufferSize_ - bytesFilled_ || packetsFilled_ == kMaxPacketDescs) Enqueue();
      if (!error_.empty()) return;
      AudioQueueBufferRef b = buffers_[fillIndex_];
      std::memcpy(static_cast<std::uint8_t*>(b->mAudioData) + bytesFilled_, data + descs[i].mStartOffset, size);
      descs_[packetsFilled_] = descs[i];
      descs_[packetsFilled_].mStartOffset = bytesFilled_;
      bytesFilled_ += size;
      ++packetsFilled_;
    }
  }

  bool Start() {
    started_ = true;
    if (OSStatus s = AudioQueueStart(queue_, nullptr); s != noErr) return Fail("audio queue start failed (" + Code(s) + ")");
    return true;
  }

  void Enqueue() {
    {
      std::lock_guard lock(mutex_);
      inuse_[fillIndex_] = true;
      ++used_;
    }
    AudioQueueBufferRef b = buffers_[fillIndex_];
    b->mAudioDataByteSize = bytesFilled_;
    if (OSStatus s = AudioQueueEnqueueBuffer(queue_, b, packetsFilled_, descs_); s != noErr) {
      Fail("queueing an audio buffer failed (" + Code(s) + ")");
      return;
    }
    if (!started_ && ++queuedBeforeStart_ >= kStartThreshold && !Start()) return;
    fillIndex_ = (fillIndex_ + 1) % kBufferCount;
    bytesFilled_ = 0;
    packetsFilled_ = 0;
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return !inuse_[fillIndex_] || stopped_; });
  }

  static void OnBufferDone(void* client, AudioQueueRef, AudioQueueBufferRef buffer) {
    auto* self = static_cast<FilePlayer*>(client);
    std::lock_guard lock(self->mutex_);
    for (int i = 0; i < kBufferCount; ++i) {
      if (self->buffers_[i] == buffer) {
        self->inuse_[i] = false;
        --self->used_;
      }
    }
    self->cv_.notify_all();
  }

  static void OnRunning(void* client, AudioQueueRef queue, AudioQueuePropertyID id) {
    auto* self = static_cast<FilePlayer*>(client);
    std::uint32_t running = 1;
    std::uint32_t size = 4;
    AudioQueueGetProperty(queue, id, &running, &size);
    std::lock_guard lock(self->mutex_);
    if (!running && self->used_ == 0) self->stopped_ = true;
    self->cv_.notify_all();
  }

  const std::int64_t firstPacket_;
  AudioFileStreamID parser_ = nullptr;
  AudioQueueRef queue_ = nullptr;
  AudioStreamBasicDescription format_{};
  std::uint32_t bufferSize_ = 0;
  AudioQueueBufferRef buffers_[kBufferCount] = {};
  AudioStreamPacketDescription descs_[kMaxPacketDescs] = {};
  int fillIndex_ = 0;
  std::uint32_t bytesFilled_ = 0;
  std::uint32_t packetsFilled_ = 0;
  std::int64_t packetIndex_ = 0;
  int queuedBeforeStart_ = 0;
  bool started_ = false;
  std::string error_;

  std::mutex mutex_;
  std::condition_variable cv_;
  bool inuse_[kBufferCount] = {};
  int used_ = 0;
  bool stopped_ = false;
};

// The packet that holds `seconds`, from the stream's first frame header.
std::int64_t PacketAt(std::FILE* file, double seconds) {
  struct Probe {
    AudioStreamBasicDescription format{};
    static void OnProperty(void* c, AudioFileStreamID p, AudioFileStreamPropertyID id, std::uint32_t*) {
      if (id != kAudioFileStreamProperty_DataFormat) return;
      std::uint32_t size = sizeof(AudioStreamBasicDescription);
      AudioFileStreamGetProperty(p, id, &size, &static_cast<Probe*>(c)->format);
    }
    static void OnPackets(void*, std::uint32_t, std::uint32_t, const void*, AudioStreamPacketDescription*) {}
  } probe;
  AudioFileStreamID parser = nullptr;
  AudioFileStreamOpen(&probe, &Probe::OnProperty, &Probe::OnPackets, kAudioFileMP3Type, &parser);
  std::vector<std::uint8_t> chunk(kReadSize);
  while (probe.format.mSampleRate == 0) {
    const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file);
    if (n == 0 || AudioFileStreamParseBytes(parser, std::uint32_t(n), chunk.data(), 0) != noErr) break;
  }
  AudioFileStreamClose(parser);
  std::rewind(file);
  if (probe.format.mSampleRate <= 0 || probe.format.mFramesPerPacket == 0) return 0;
  return std::int64_t(seconds * probe.format.mSampleRate / probe.format.mFramesPerPacket);
}

}  // namespace

int PlayFile(const PlayOptions& options) {
  std::FILE* file = std::fopen(options.input.c_str(), "rb");
  if (!file) {
    std::fprintf(stderr, "lumitune-play: cannot open %s\n", options.input.c_str());
    return 1;
  }
  // A seek starts decoding at the packet that holds that time; the packets before it are parsed and dropped.
  const std::int64_t firstPacket = options.seekSeconds > 0 ? PacketAt(file, options.seekSeconds) : 0;
  int status = 0;
  {
    FilePlayer player(firstPacket);
    if (!player.Run(file, options.input)) {
      std::fprintf(stderr, "lumitune-play: %s\n", player.error().c_str());
      status = 1;
    }
  }
  std::fclose(file);
  return status;
}

}  // namespace lumitune::play
