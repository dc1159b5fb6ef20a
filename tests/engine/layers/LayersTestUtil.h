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
  std::vector<AudioStreamBasicDescription> formatList;  // each item's format, read when the list was reported
  std::int64_t dataOffset = -1;
  std::uint64_t byteCount = 0;
  std::uint64_t packetCount = 0;  // as the first frame states it, when reported
};

// One file the generator makes, named for test output.
struct Variant {
  const char* name;
  musicgen::Mp3Spec spec;
};
// A short file: the given rate control, sample rate, channels and Info header.
musicgen::Mp3Spec Spec(musicgen::RateControl rate, int sampleRate, int channels, bool info);
// Every kind of file the player meets: rate controls, MPEG-1/2/2.5 sample rates, mono and stereo, with
// and without Info header, ID3v2 with a cover, ID3v1.
std::vector<Variant> Variants();

// Feeds `bytes` to a fresh parser with the given file-type hint in chunks of the sizes `nextChunk` returns.
ParseResult ParseInChunks(const std::vector<std::uint8_t>& bytes, const std::function<std::size_t()>& nextChunk,
                          std::uint32_t hint = kAudioFileMP3Type);
ParseResult ParseWhole(const std::vector<std::uint8_t>& bytes, std::uint32_t hint = kAudioFileMP3Type);

// AAC in ADTS frames, made from the generator's music by the ffmpeg command's aac encoder. `layout`
// names an ffmpeg channel layout ("5.1") for more than two channels: the music's left channel goes
// to its front left, the rest stays silent.
struct AdtsSpec {
  double seconds = 1.5;
  int sampleRate = 44100;
  int channels = 2;
  std::string layout;
  int kbps = 0;  // 0: the encoder's choice
  std::uint32_t seed = 1;
};
std::vector<std::uint8_t> MakeAdts(const AdtsSpec& spec);
// The frames of an ADTS file, cut by the length each header gives.
std::vector<std::vector<std::uint8_t>> SplitAdts(const std::vector<std::uint8_t>& bytes);
// The same frames with spectral band replication data added behind each one's channel element, as an
// HE-AAC encoder writes it: a decoder then puts out twice the core rate. The SBR data itself is the
// plainest the syntax allows (one envelope of one band, one noise band, all raw-coded), so that it
// needs none of the SBR Huffman tables. Frames with a CRC are not handled (empty result).
std::vector<std::uint8_t> WithSbr(const std::vector<std::uint8_t>& adts);
// Runs a shell command; true when it exits 0.
bool Run(const std::string& command);
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// A scratch directory for this test process: created on first use, removed when the process ends.
std::string ScratchDir();

// Interleaved 16-bit samples of a PCM WAV file; empty when it cannot be read.
std::vector<std::int16_t> ReadWavSamples(const std::string& path, int* channels = nullptr, int* rate = nullptr);

}  // namespace lumitune::test

#include <condition_variable>
#include <mutex>

#include "engine/AudioOutput.h"
#include "engine/AudioQueue.h"

namespace lumitune::test {

// An output queue with its buffers and a record of every callback, in order: "B<index>" for a buffer
// given back, "R1" / "R0" for a running-state report with the running state read inside the listener.
class QueueHarness {
 public:
  QueueHarness() = default;
  ~QueueHarness();
  QueueHarness(const QueueHarness&) = delete;
  QueueHarness& operator=(const QueueHarness&) = delete;

  // Makes the queue on the given output with `count` buffers of `bytes` bytes each.
  OSStatus Make(const AudioStreamBasicDescription& format, const AudioOutputConfig& output, int count,
                std::uint32_t bytes);
  // Copies packets [first, first + n) into buffer `index` with their descriptions and enqueues it.
  OSStatus Enqueue(int index, const std::vector<std::vector<std::uint8_t>>& packets, std::size_t first,
                   std::size_t n);
  // Plays every packet, `perBuffer` to a buffer, reusing buffers as they come back; then stops after
  // play-out and waits for the stop. False when something did not come back in time.
  bool PlayAll(const std::vector<std::vector<std::uint8_t>>& packets, std::size_t perBuffer);
  void Dispose();

  // Waits (generously) until `done` holds for the record; false on timeout.
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& done, double seconds = 30);
  std::vector<std::string> Events();
  double SampleTime(OSStatus* status = nullptr);
  int ReturnedCount(int index);

  AudioQueueRef queue = nullptr;
  std::vector<AudioQueueBufferRef> buffers;
  std::atomic<int> callbacksAfterDispose{0};

 private:
  static void OnBuffer(void* self, AudioQueueRef queue, AudioQueueBufferRef buffer);
  static void OnRunning(void* self, AudioQueueRef queue, AudioQueuePropertyID id);

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
  std::atomic<bool> disposed_{false};
};

}  // namespace lumitune::test
