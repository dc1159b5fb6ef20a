/*
 * Plays a local MP3 in two passes over the file: the first counts packets and learns the format,
 * the second feeds an audio queue. Knowing the length up front lets a seek past the end be
 * refused, and a time be turned into a packet number, before any sound. In the second pass the
 * parser's callbacks copy packets into a ring of buffers, and a full ring blocks the reading
 * thread until the queue gives a buffer back. The flags shared with the queue's callbacks are
 * guarded by one mutex.
 */
#include "play/FilePlayback.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/FileUtil.h"
#include "base/Log.h"
#include "engine/AudioFileStream.h"
#include "engine/AudioQueue.h"
#include "tools/service/Id3Reader.h"

namespace lumitune::play {
namespace {

constexpr int kBufferCount = 16;
// Must not exceed kBufferCount: Enqueue waits for the next buffer in the ring, and with all 16
// queued but the queue not started, none would ever come free.
constexpr int kStartThreshold = 15;
constexpr std::uint32_t kMaxPacketDescs = 512;
constexpr std::size_t kReadSize = 8192;
constexpr auto kTickInterval = std::chrono::milliseconds(500);

// Shows a status as its four packed characters when all are printable, else as a number:
// 0x666D743F gives 'fmt?', while -50 has a top byte of 0xFF and prints as "-50".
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
  // `tick` runs on the playing thread about twice a second, with the seconds played so far.
  FilePlayer(std::int64_t firstPacket, std::function<void(double)> tick)
      : firstPacket_(firstPacket), tick_(std::move(tick)), lastTick_(std::chrono::steady_clock::now()) {}

  // Either handle may still be null if Run failed early. Passing true asks for an immediate end
  // instead of playing out what is queued.
  ~FilePlayer() {
    if (queue_) AudioQueueDispose(queue_, true);
    if (parser_) AudioFileStreamClose(parser_);
  }

  // Blocks until the song has been played out or something fails; on false, error() has the
  // reason. The playing state is not reset, so a player serves for one run.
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
      // The parser's callbacks cannot return a failure, so they leave it in error_ and it is
      // picked up here after each chunk.
      if (!error_.empty()) return false;
      MaybeTick();
    }
    // fread returns 0 both at the end and on a failed read; only ferror tells them apart.
    if (std::ferror(file)) return Fail(name + ": read error");
    // HandlePackets creates the queue with the first packets, so a null queue here means that none
    // came.
    if (!queue_) return Fail(name + ": no audio data found");
    // The last buffer is sent even if only partly full, since no further packet will push it out.
    if (bytesFilled_ > 0) Enqueue();
    if (!error_.empty()) return false;
    // A short file fills fewer than 15 buffers and so never reached the start threshold in
    // Enqueue.
    if (!started_ && !Start()) return false;
    AudioQueueFlush(queue_);
    // Passing false lets the queued audio play out first; the wait below ends when OnRunning sets
    // stopped_.
    if (OSStatus s = AudioQueueStop(queue_, false); s != noErr) return Fail("audio queue stop failed (" + Code(s) + ")");
    std::unique_lock lock(mutex_);
    WaitTicking(lock, [this] { return stopped_; });
    return true;
  }

  const std::string& error() const { return error_; }

  // Seconds of the file played by the queue, from the start of the file.
  double Played() const {
    if (!queue_ || format_.mSampleRate <= 0) return 0;
    AudioTimeStamp time{};
    // When the clock cannot be read, the last known position is repeated, so progress does not
    // fall back to 0.
    if (AudioQueueGetCurrentTime(queue_, nullptr, &time, nullptr) != noErr) return lastPlayed_;
    // The queue's clock knows nothing of packets dropped for a seek, so their time is added: 100
    // packets of 1152 frames at 44100 Hz add about 2.6 s.
    lastPlayed_ = double(firstPacket_) * format_.mFramesPerPacket / format_.mSampleRate +
                  time.mSampleTime / format_.mSampleRate;
    return lastPlayed_;
  }

 private:
  void MaybeTick() {
    const auto now = std::chrono::steady_clock::now();
    if (!tick_ || now - lastTick_ < kTickInterval) return;
    lastTick_ = now;
    tick_(Played());
  }

  // Waits for `done` with the lock, ticking in between.
  template <typename Done>
  void WaitTicking(std::unique_lock<std::mutex>& lock, Done done) {
    // Wakes at least every 100 ms (a fifth of the tick interval) to see whether a tick is due; the
    // condition itself is tested with the lock held.
    while (!cv_.wait_for(lock, kTickInterval / 5, done)) {
      // The tick runs unlocked so that the queue's callbacks can take mutex_ while the position is
      // read and printed.
      lock.unlock();
      MaybeTick();
      lock.lock();
    }
  }

  bool Fail(const std::string& message) {
    // The first error is kept, as later ones tend to follow from it. The result is false in either
    // case, so callers can write "return Fail(...)".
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

  // Called on the first packets rather than in Run, because the queue needs the format the parser
  // has found by then.
  bool CreateQueue() {
    if (OSStatus s = AudioQueueNewOutput(&format_, &OnBufferDone, this, nullptr, nullptr, 0, &queue_); s != noErr) {
      // Keeps the destructor and Played from using a queue that was never made.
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
    // The parser may call again within the same chunk after a failure; those packets are dropped
    // until Run sees the error.
    if (!error_.empty()) return;
    if (!queue_ && !CreateQueue()) return;
    for (std::uint32_t i = 0; i < count && error_.empty(); ++i) {
      // The index counts dropped packets too: with firstPacket_ at 3, packets 0, 1 and 2 are
      // skipped and 3 is the first one copied.
      if (packetIndex_++ < firstPacket_) continue;
      const std::uint32_t size = descs[i].mDataByteSize;
      // Such a packet would not fit even an empty buffer, so sending the current one could not
      // make room for it.
      if (size > bufferSize_) {
        Fail("a packet is larger than the queue's buffers");
        return;
      }
      // Sends the buffer when either its bytes or its descriptions run out. With 8000 of 8192
      // bytes filled, a 418-byte packet does not fit the remaining 192 and opens the next buffer.
      // The subtraction cannot wrap, as bytesFilled_ never exceeds bufferSize_.
      if (size > bufferSize_ - bytesFilled_ || packetsFilled_ == kMaxPacketDescs) Enqueue();
      if (!error_.empty()) return;
      AudioQueueBufferRef b = buffers_[fillIndex_];
      std::memcpy(static_cast<std::uint8_t*>(b->mAudioData) + bytesFilled_, data + descs[i].mStartOffset, size);
      descs_[packetsFilled_] = descs[i];
      // The parser's offset is relative to its own data; the queue needs the offset within this
      // buffer.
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

  // Hands the current buffer to the queue, moves to the next one in the ring and blocks until that
  // one is free. This wait is what holds file reading to the pace of playback.
  void Enqueue() {
    {
      std::lock_guard lock(mutex_);
      // Marked before the hand-over, because OnBufferDone may run on another thread before the
      // enqueue call returns; marking afterwards could undo its clearing and leave the reader
      // waiting.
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
    // stopped_ also ends the wait, since a stopped queue may give no more buffers back.
    WaitTicking(lock, [this] { return !inuse_[fillIndex_] || stopped_; });
  }

  static void OnBufferDone(void* client, AudioQueueRef, AudioQueueBufferRef buffer) {
    auto* self = static_cast<FilePlayer*>(client);
    std::lock_guard lock(self->mutex_);
    for (int i = 0; i < kBufferCount; ++i) {
      // The callback gets only the buffer's pointer, so its slot in the ring is found by
      // comparison.
      if (self->buffers_[i] == buffer) {
        self->inuse_[i] = false;
        --self->used_;
      }
    }
    self->cv_.notify_all();
  }

  static void OnRunning(void* client, AudioQueueRef queue, AudioQueuePropertyID id) {
    auto* self = static_cast<FilePlayer*>(client);
    // Preset to running, so a failed property read is not taken for the end.
    std::uint32_t running = 1;
    std::uint32_t size = 4;
    AudioQueueGetProperty(queue, id, &running, &size);
    std::lock_guard lock(self->mutex_);
    // A stop counts as the end only when no buffer is still out; the change to running at the
    // start leaves stopped_ alone.
    if (!running && self->used_ == 0) self->stopped_ = true;
    self->cv_.notify_all();
  }

  const std::int64_t firstPacket_;
  std::function<void(double)> tick_;
  std::chrono::steady_clock::time_point lastTick_;
  mutable double lastPlayed_ = 0;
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

  // Guards inuse_, used_ and stopped_, which the queue's callbacks change while the playing thread
  // waits on them.
  std::mutex mutex_;
  std::condition_variable cv_;
  bool inuse_[kBufferCount] = {};
  int used_ = 0;
  bool stopped_ = false;
};

// The stream's format and its packet count, from the whole file parsed once (no decoding).
struct FileLayout {
  AudioStreamBasicDescription format{};
  std::uint64_t packets = 0;
  double Seconds() const {
    // For example, 1000 packets of 1152 frames at 44100 Hz last about 26.1 s. Without a sample
    // rate the length is 0, which avoids a division by zero.
    return format.mSampleRate > 0 ? double(packets) * format.mFramesPerPacket / format.mSampleRate : 0;
  }
};

// A parser that cannot be opened gives a layout with 0 packets, which PlayFile reports as no
// audio.
FileLayout ProbeFile(std::FILE* file) {
  struct Probe {
    FileLayout layout;
    static void OnProperty(void* c, AudioFileStreamID p, AudioFileStreamPropertyID id, std::uint32_t*) {
      if (id != kAudioFileStreamProperty_DataFormat) return;
      std::uint32_t size = sizeof(AudioStreamBasicDescription);
      if (AudioFileStreamGetProperty(p, id, &size, &static_cast<Probe*>(c)->layout.format) != noErr)
        static_cast<Probe*>(c)->layout.format = {};
    }
    static void OnPackets(void* c, std::uint32_t, std::uint32_t n, const void*, AudioStreamPacketDescription*) {
      static_cast<Probe*>(c)->layout.packets += n;
    }
  } probe;
  AudioFileStreamID parser = nullptr;
  if (AudioFileStreamOpen(&probe, &Probe::OnProperty, &Probe::OnPackets, kAudioFileMP3Type, &parser) == noErr) {
    std::vector<std::uint8_t> chunk(kReadSize);
    for (;;) {
      const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file);
      // A parse error ends the count but keeps the packets seen so far.
      if (n == 0 || AudioFileStreamParseBytes(parser, std::uint32_t(n), chunk.data(), 0) != noErr) break;
    }
    AudioFileStreamClose(parser);
  }
  // Run reads the same handle from the start; rewind also clears the end-of-file flag.
  std::rewind(file);
  return probe.layout;
}

// Title and artist from the file's ID3v2 tag, else its ID3v1 tag; the file name stands in for a title.
void PrintSongInfo(const std::string& path) {
  std::string title, artist;
  const std::string head = ReadFileBytes(path, 10).value_or("");
  // The ten header bytes are enough to learn the tag's size; the 16 MiB limit bounds how much is
  // then read into memory.
  if (const std::size_t size = localservice::Id3v2TagSize(head); size > 0 && size <= 16 * 1024 * 1024) {
    if (auto tag = localservice::ReadId3v2(ReadFileBytes(path, size).value_or(""), false)) {
      title = tag->title;
      artist = tag->artist;
    }
  }
  // ID3v1 is tried only when both are empty: a tag with just an artist keeps it and gets the file
  // name as title.
  if (title.empty() && artist.empty()) {
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
      std::string last(128, '\0');
      // An ID3v1 tag is the last 128 bytes; in a shorter file the seek fails and the tag is
      // skipped.
      if (std::fseek(f, -128, SEEK_END) == 0 && std::fread(last.data(), 1, 128, f) == 128) {
        if (auto tag = localservice::ReadId3v1(last)) {
          title = tag->title;
          artist = tag->artist;
        }
      }
      std::fclose(f);
    }
  }
  if (title.empty()) title = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  std::printf("title: %s\n", title.c_str());
  if (!artist.empty()) std::printf("artist: %s\n", artist.c_str());
  std::fflush(stdout);
}

}  // namespace

int PlayFile(const PlayOptions& options) {
  std::FILE* file = std::fopen(options.input.c_str(), "rb");
  if (!file) {
    std::fprintf(stderr, "lumitune-play: %s: %s\n", options.input.c_str(), std::strerror(errno));
    return 1;
  }
  const FileLayout layout = ProbeFile(file);
  if (layout.packets == 0 || layout.format.mSampleRate <= 0) {
    std::fprintf(stderr, "lumitune-play: %s: no audio data found (not an MPEG audio file)\n", options.input.c_str());
    std::fclose(file);
    return 1;
  }
  const double length = layout.Seconds();
  if (options.seekSeconds > 0 && options.seekSeconds >= length) {
    std::fprintf(stderr, "lumitune-play: --seek %g is beyond the end of %s (%.1f s long)\n", options.seekSeconds,
                 options.input.c_str(), length);
    std::fclose(file);
    return 1;
  }
  PrintSongInfo(options.input);
  // A seek starts decoding at the packet that holds that time; the packets before it are parsed and dropped.
  const std::int64_t firstPacket =
      options.seekSeconds > 0
          ? std::int64_t(options.seekSeconds * layout.format.mSampleRate / layout.format.mFramesPerPacket)
          : 0;
  // The division truncates: 5 s at 44100 Hz with 1152 frames a packet gives 191. A seek within the
  // first packet gives 0 and plays from the start without this line.
  if (firstPacket > 0) {
    std::printf("seek to %.1f s\n", options.seekSeconds);
    std::fflush(stdout);
  }
  auto showProgress = [length](double played) {
    std::printf("progress %.1f / %.1f s\n", std::min(played, length), length);
    std::fflush(stdout);
  };
  int status = 0;
  {
    // The inner block destroys the player, and with it the queue and parser, before the file is
    // closed.
    FilePlayer player(firstPacket, showProgress);
    if (!player.Run(file, options.input)) {
      std::fprintf(stderr, "lumitune-play: %s\n", player.error().c_str());
      status = 1;
    } else {
      // The last tick can fall short of the end, so a clean finish prints the full length once
      // more.
      showProgress(length);
    }
  }
  std::fclose(file);
  return status;
}

}  // namespace lumitune::play
