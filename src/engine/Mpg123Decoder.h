#pragma once
#include <mpg123.h>

#include <memory>
#include <string>

#include "engine/AudioDecoder.h"

// MPEG audio (Layers I to III) with libmpg123 in feed mode. Gapless trimming is off: the Info frame
// that would drive it never reaches the queue.
namespace lumitune {

class Mpg123Decoder final : public AudioDecoder {
 public:
  // 8 to 48 kHz, mono or stereo.
  static std::unique_ptr<Mpg123Decoder> Open(const AudioStreamBasicDescription& format, std::string* error);
  ~Mpg123Decoder() override;

  void Reset() override;
  void Feed(const std::uint8_t* packet, std::size_t size) override;
  [[nodiscard]] bool Next(const std::int16_t** pcm, std::uint32_t* frames) override;
  // Shows the decoder one more header, the only thing that makes it give up a stream's first frame.
  [[nodiscard]] bool Flush() override;

 private:
  Mpg123Decoder() = default;

  mpg123_handle* handle_ = nullptr;
  std::uint8_t lastHeader_[4] = {};
  bool loggedError_ = false;
};

}  // namespace lumitune
