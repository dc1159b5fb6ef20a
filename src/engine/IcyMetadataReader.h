#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Takes a station's in-band metadata out of its stream. After every `metaInt` bytes of audio a station
// that was asked for metadata sends one length byte N, then N x 16 bytes of metadata (none when N is 0).
// The bytes may arrive in pieces of any size: the audio handed on is the stream without its metadata,
// byte for byte, however the pieces fall. One reader per response; used on one thread.
namespace lumitune {

class IcyMetadataReader {
 public:
  // metaInt must be more than 0 (the response's "icy-metaint").
  explicit IcyMetadataReader(std::uint32_t metaInt);

  // Audio pieces point into `bytes`; a false answer from `audio` stops the reading there (the rest of
  // the input is dropped and Feed returns false). Each whole metadata block, NUL padding included and
  // without its length byte, goes to `block` once its last byte is in; blocks of length 0 are not reported.
  [[nodiscard]] bool Feed(std::string_view bytes, const std::function<bool(std::string_view)>& audio,
                          const std::function<void(std::string_view)>& block);

  std::uint32_t metaInt() const { return metaInt_; }

 private:
  enum class Phase { Audio, Length, Block };
  std::uint32_t metaInt_;
  Phase phase_ = Phase::Audio;
  std::uint32_t audioLeft_;     // audio bytes before the next length byte
  std::size_t blockLeft_ = 0;   // metadata bytes still to come in the current block
  std::string block_;           // the block gathered so far
};

}  // namespace lumitune
