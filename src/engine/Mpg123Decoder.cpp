/*
 * Wraps one libmpg123 handle that is fed whole packets and asked for one decoded frame at a time.
 * Open pins the output to 16-bit samples at the given rate and channel count, and Next relies on
 * that to turn bytes into frames. After each Feed or Flush, call Next until it returns false.
 */
#include "engine/Mpg123Decoder.h"

#include <cstring>
#include <mutex>

#include "base/Log.h"

namespace lumitune {
namespace {

constexpr std::uint32_t kMaxFrameSamples = 1152;  // samples per channel in one MPEG frame

void InitMpg123Once() {
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
}

}  // namespace

std::unique_ptr<Mpg123Decoder> Mpg123Decoder::Open(const AudioStreamBasicDescription& format, std::string* error) {
  const int rate = int(format.mSampleRate);
  const int channels = int(format.mChannelsPerFrame);
  // The rate test is written as a negated range so that NaN is refused too.
  if (channels < 1 || channels > 2 || !(format.mSampleRate >= 8000 && format.mSampleRate <= 48000)) {
    if (error) *error = "MPEG audio must be mono or stereo at 8 to 48 kHz";
    return nullptr;
  }
  InitMpg123Once();
  std::unique_ptr<Mpg123Decoder> d(new Mpg123Decoder);
  int err = MPG123_OK;
  d->handle_ = mpg123_new(nullptr, &err);
  if (!d->handle_) {
    if (error) *error = std::string("mpg123: ") + mpg123_plain_strerror(err);
    return nullptr;
  }
  mpg123_param(d->handle_, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
  mpg123_param(d->handle_, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  // Clearing the format list first leaves the next call's format as the only one mpg123 may
  // deliver.
  mpg123_format_none(d->handle_);
  err = mpg123_format(d->handle_, rate, channels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (err == MPG123_OK) err = mpg123_open_feed(d->handle_);
  if (err != MPG123_OK) {
    if (error) *error = std::string("mpg123: ") + mpg123_plain_strerror(err);
    return nullptr;
  }
  d->outputRate_ = rate;
  d->outputChannels_ = channels;
  d->maxFramesPerPacket_ = kMaxFrameSamples;
  return d;
}

Mpg123Decoder::~Mpg123Decoder() {
  if (handle_) mpg123_delete(handle_);
}

void Mpg123Decoder::Reset() { mpg123_open_feed(handle_); }

void Mpg123Decoder::Feed(const std::uint8_t* packet, std::size_t size) {
  mpg123_feed(handle_, packet, size);
  if (size >= 4) std::memcpy(lastHeader_, packet, 4);
}

// The samples stay in mpg123's own buffer, so use them before the next call on this decoder. A
// stereo frame of 4608 bytes gives 1152 frames.
bool Mpg123Decoder::Next(const std::int16_t** pcm, std::uint32_t* frames) {
  for (;;) {
    off_t frameNumber = 0;
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    const int r = mpg123_decode_frame(handle_, &frameNumber, &audio, &bytes);
    // This result announces the output format and carries no samples, so ask again.
    if (r == MPG123_NEW_FORMAT) continue;
    if (r == MPG123_OK) {
      *pcm = reinterpret_cast<const std::int16_t*>(audio);
      *frames = std::uint32_t(bytes / (2 * std::size_t(outputChannels_)));
      return true;
    }
    // Running out of input is the normal end; other errors are logged once per decoder, and Reset
    // does not rearm the message.
    if (r != MPG123_NEED_MORE && !loggedError_) {
      loggedError_ = true;
      Log(StringPrintf("audio queue: decoding failed: %s", mpg123_plain_strerror(r)));
    }
    return false;
  }
}

bool Mpg123Decoder::Flush() {
  mpg123_feed(handle_, lastHeader_, 4);
  return true;
}

}  // namespace lumitune
