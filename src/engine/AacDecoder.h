#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/AudioDecoder.h"

// AAC (Main, LC, LTP; HE-AAC with SBR and PS) in whole ADTS frames, with libfaad2. Its output is what
// the faad command gives for the stream, always in stereo: libfaad2 itself makes two channels of a
// mono stream (room for parametric stereo), and more than two are mixed down here. A core rate of
// 24 kHz or less comes out at twice that rate, because an ADTS header cannot say whether SBR follows
// and the decoder keeps room for it.
namespace lumitune {

class AacDecoder final : public AudioDecoder {
 public:
  // 'aac ' gives the core rate with 1024 frames per packet; 'aach' the rate after SBR with 2048 (or
  // the core rate with 1024 when SBR runs at the core rate, above 24 kHz). 1 to 6 or 8 channels.
  static std::unique_ptr<AacDecoder> Open(const AudioStreamBasicDescription& format, std::string* error);
  ~AacDecoder() override;

  void Reset() override;
  void Feed(const std::uint8_t* packet, std::size_t size) override;
  [[nodiscard]] bool Next(const std::int16_t** pcm, std::uint32_t* frames) override;
  // AAC holds nothing back that a next frame would let out.
  [[nodiscard]] bool Flush() override { return false; }

 private:
  AacDecoder() = default;
  bool Start();
  void Downmix(const std::int16_t* in, std::uint32_t frames, int channels, const unsigned char* positions);

  void* handle_ = nullptr;
  std::uint8_t initHeader_[7] = {};
  std::vector<std::uint8_t> packet_;  // the packet being decoded, with zero bytes after it
  std::vector<std::int16_t> stereo_;  // a frame made stereo here
  const std::int16_t* pending_ = nullptr;
  std::uint32_t pendingFrames_ = 0;
  bool loggedError_ = false;
};

// What one ADTS frame says about its stream once decoded (by a decoder of its own, thrown away after).
struct AdtsProbe {
  bool decoded = false;
  bool sbr = false;     // spectral band replication: HE-AAC
  int outputRate = 0;   // the rate the decoder puts out for the stream
};
AdtsProbe ProbeAdtsFrame(const std::uint8_t* frame, std::size_t size);

}  // namespace lumitune
