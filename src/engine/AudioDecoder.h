#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/AudioTypes.h"

// What the output queue decodes its packets with: one implementation per format (Mpg123Decoder.h,
// AacDecoder.h), each used on the queue's own thread only. Packets go in one at a time, decoded frames
// come out one at a time, as interleaved 16-bit PCM in a format fixed when the decoder is made.
namespace lumitune {

class AudioDecoder {
 public:
  virtual ~AudioDecoder() = default;

  int OutputRate() const { return outputRate_; }
  int OutputChannels() const { return outputChannels_; }
  // The most sample frames that one packet can give.
  std::uint32_t MaxFramesPerPacket() const { return maxFramesPerPacket_; }

  // Forgets every packet fed: the next one starts a new stream (after a stop).
  virtual void Reset() = 0;
  // One packet; its bytes need not outlive the call.
  virtual void Feed(const std::uint8_t* packet, std::size_t size) = 0;
  // The next decoded frame: true with *pcm (valid until the next call on this decoder) and its number
  // of sample frames; false when the decoder wants another packet.
  [[nodiscard]] virtual bool Next(const std::int16_t** pcm, std::uint32_t* frames) = 0;
  // The packets have ended: lets out what the decoder holds back while it waits for the next one. True
  // when Next may give more after it.
  [[nodiscard]] virtual bool Flush() = 0;

  // A decoder for the format, or nullptr with *error when it is not one we decode.
  static std::unique_ptr<AudioDecoder> Create(const AudioStreamBasicDescription& format, std::string* error);

 protected:
  int outputRate_ = 0;
  int outputChannels_ = 0;
  std::uint32_t maxFramesPerPacket_ = 0;
};

}  // namespace lumitune
