/*
 * Decodes AAC packets with libfaad2 into interleaved 16-bit stereo. Open checks the format, builds
 * an ADTS header for it and starts a decoder, whose reported rate fixes the output rate. Feed
 * decodes one packet and leaves at most one frame pending, which Next hands out once. Reset only
 * closes the decoder; the next usable packet starts a new one from the same header. ProbeAdtsFrame
 * stands apart and uses a decoder of its own.
 */
#include "engine/AacDecoder.h"

#include <neaacdec.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/Log.h"
#include "engine/AdtsHeader.h"

namespace lumitune {
namespace {

// The longest ADTS frame (13 bits of length), and zero bytes behind it: the bit reader may look a word
// ahead of the data it is given.
constexpr std::size_t kMaxFrameBytes = 8191;
constexpr std::size_t kPadding = 64;

void* OpenFaad() {
  NeAACDecHandle h = NeAACDecOpen();
  if (!h) return nullptr;
  NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(h);
  config->outputFormat = FAAD_FMT_16BIT;
  // The library's own downmix stays off, so frames with more than two channels reach Downmix
  // whole.
  config->downMatrix = 0;
  config->dontUpSampleImplicitSBR = 0;  // as the faad command decodes
  NeAACDecSetConfiguration(h, config);
  return h;
}

// Seven header bytes that say what the stream is, for a decoder that has not seen a frame yet.
void MakeAdtsHeader(int objectType, int rateIndex, int channelConfig, std::uint8_t out[7]) {
  // The length covers the header alone, since no audio data follows it.
  const std::uint32_t length = 7;
  out[0] = 0xFF;
  out[1] = 0xF1;  // MPEG-4, layer 0, no CRC
  // The object type is stored less one. LC (2) at 44100 Hz (index 4) in stereo gives 1 << 6 | 4 <<
  // 2 | 0 = 0x50 here and 2 << 6 = 0x80 in the next byte.
  out[2] = std::uint8_t(((objectType - 1) << 6) | (rateIndex << 2) | (channelConfig >> 2));
  out[3] = std::uint8_t(((channelConfig & 3) << 6) | (length >> 11));
  out[4] = std::uint8_t(length >> 3);
  out[5] = std::uint8_t(((length & 7) << 5) | 0x1F);
  out[6] = 0xFC;
}

// How much of a channel goes to the left and right: front sides as they are, centre and the rest at
// -3 dB, the LFE left out.
void Weights(unsigned char position, float* left, float* right) {
  constexpr float kHalfPower = 0.70710678f;
  *left = *right = 0;
  switch (position) {
    case FRONT_CHANNEL_LEFT: *left = 1; break;
    case FRONT_CHANNEL_RIGHT: *right = 1; break;
    case SIDE_CHANNEL_LEFT:
    case BACK_CHANNEL_LEFT: *left = kHalfPower; break;
    case SIDE_CHANNEL_RIGHT:
    case BACK_CHANNEL_RIGHT: *right = kHalfPower; break;
    case LFE_CHANNEL: break;
    case FRONT_CHANNEL_CENTER:
    case BACK_CHANNEL_CENTER:
    default: *left = *right = kHalfPower; break;
  }
}

std::int16_t Clamp16(float v) {
  // The clamp comes first, because a value past the range would not survive the 16-bit cast.
  return std::int16_t(std::lrint(std::clamp(v, -32768.0f, 32767.0f)));
}

}  // namespace

std::unique_ptr<AacDecoder> AacDecoder::Open(const AudioStreamBasicDescription& format, std::string* error) {
  const bool he = format.mFormatID == kAudioFormatMPEG4AAC_HE;
  int objectType = he ? 2 : int(format.mFormatFlags);
  // Format flags of zero name no object type and are taken as LC.
  if (objectType == 0) objectType = 2;
  // The ADTS header needs the core rate. With 2048 frames per packet the format gives the rate
  // after SBR, so 44100 becomes 22050; with 1024 it is the core rate already.
  const int core = he && format.mFramesPerPacket == 2 * kAdtsFramesPerPacket ? int(format.mSampleRate / 2)
                                                                             : int(format.mSampleRate);
  const int rateIndex = AdtsRateIndex(core);
  const int channels = int(format.mChannelsPerFrame);
  // Seven channels are refused because ADTS configuration 7 means eight; that is also why 8 is
  // passed on as 7 below.
  if (rateIndex < 0 || channels < 1 || channels > 8 || channels == 7 ||
      !(objectType == 1 || objectType == 2 || objectType == 4)) {
    if (error) *error = "AAC must be Main, LC or LTP with 1 to 8 channels at a rate of the ADTS table";
    return nullptr;
  }
  std::unique_ptr<AacDecoder> d(new AacDecoder);
  MakeAdtsHeader(objectType, rateIndex, channels == 8 ? 7 : channels, d->initHeader_);
  if (!d->Start()) {
    if (error) *error = "faad: cannot start a decoder for this stream";
    return nullptr;
  }
  d->outputChannels_ = 2;
  // Start has set outputRate_ by now: a 22050 Hz core reported as 44100 Hz gives 2048 frames per
  // packet.
  d->maxFramesPerPacket_ = d->outputRate_ > core ? 2 * kAdtsFramesPerPacket : kAdtsFramesPerPacket;
  d->packet_.assign(kMaxFrameBytes + kPadding, 0);
  d->stereo_.assign(std::size_t(d->maxFramesPerPacket_) * 2, 0);
  return d;
}

AacDecoder::~AacDecoder() {
  if (handle_) NeAACDecClose(handle_);
}

bool AacDecoder::Start() {
  handle_ = OpenFaad();
  if (!handle_) return false;
  unsigned long rate = 0;
  unsigned char channels = 0;
  if (NeAACDecInit(handle_, initHeader_, sizeof initHeader_, &rate, &channels) < 0 || rate == 0) {
    NeAACDecClose(handle_);
    handle_ = nullptr;
    return false;
  }
  // The first start fixes the rate that callers read; a restart after Reset must report the same
  // one.
  if (outputRate_ == 0) outputRate_ = int(rate);
  return int(rate) == outputRate_;
}

void AacDecoder::Reset() {
  // A fresh decoder is the only sure way to forget the overlap and SBR state of the old position.
  if (handle_) NeAACDecClose(handle_);
  handle_ = nullptr;
  // It may point into the output buffer of the decoder just closed.
  pending_ = nullptr;
  pendingFrames_ = 0;
}

void AacDecoder::Feed(const std::uint8_t* packet, std::size_t size) {
  // A frame that Next has not taken is dropped, because decoding reuses the memory behind it.
  pending_ = nullptr;
  pendingFrames_ = 0;
  if (size == 0 || size > kMaxFrameBytes) return;
  if (!handle_ && !Start()) return;
  std::memcpy(packet_.data(), packet, size);
  // Bytes of an earlier, longer packet may still stand here; the zeros keep the reader from
  // running into them.
  std::memset(packet_.data() + size, 0, kPadding);
  NeAACDecFrameInfo info{};
  void* out = NeAACDecDecode(handle_, &info, packet_.data(), static_cast<unsigned long>(size));
  if (info.error != 0 || !out) {
    // One flag serves both messages and survives Reset, so a decoder logs at most one failure in
    // its life. The packet itself just yields no frame.
    if (info.error != 0 && !loggedError_) {
      loggedError_ = true;
      Log(StringPrintf("audio queue: decoding failed: %s", NeAACDecGetErrorMessage(info.error)));
    }
    return;
  }
  if (info.samples == 0 || info.channels == 0) return;  // the first frame only fills the overlap
  if (int(info.samplerate) != outputRate_) {
    if (!loggedError_) {
      loggedError_ = true;
      Log(StringPrintf("audio queue: decoder changed its rate to %lu Hz mid-stream", info.samplerate));
    }
    return;
  }
  // info.samples counts all channels together: 4096 samples in two channels are 2048 frames. The
  // cap keeps Downmix inside stereo_, which has room for maxFramesPerPacket_ frames.
  const std::uint32_t frames =
      std::min<std::uint32_t>(std::uint32_t(info.samples / info.channels), maxFramesPerPacket_);
  const auto* pcm = static_cast<const std::int16_t*>(out);
  if (info.channels == 2) {
    // Stereo is not copied: this is the library's own buffer, good until the next decode or close.
    pending_ = pcm;
  } else {
    Downmix(pcm, frames, info.channels, info.channel_position);
    pending_ = stereo_.data();
  }
  pendingFrames_ = frames;
}

void AacDecoder::Downmix(const std::int16_t* in, std::uint32_t frames, int channels,
                         const unsigned char* positions) {
  if (channels == 1) {
    for (std::uint32_t i = 0; i < frames; ++i) stereo_[2 * i] = stereo_[2 * i + 1] = in[i];
    return;
  }
  // libfaad2 names the channels of configuration 7 wrongly; they come in the order of the standard's
  // channel configurations, which serves wherever it leaves a channel unnamed.
  static constexpr unsigned char kStandardOrder[9][8] = {
      {}, {}, {},
      {FRONT_CHANNEL_CENTER, FRONT_CHANNEL_LEFT, FRONT_CHANNEL_RIGHT},
      {FRONT_CHANNEL_CENTER, FRONT_CHANNEL_LEFT, FRONT_CHANNEL_RIGHT, BACK_CHANNEL_CENTER},
      {FRONT_CHANNEL_CENTER, FRONT_CHANNEL_LEFT, FRONT_CHANNEL_RIGHT, BACK_CHANNEL_LEFT, BACK_CHANNEL_RIGHT},
      {FRONT_CHANNEL_CENTER, FRONT_CHANNEL_LEFT, FRONT_CHANNEL_RIGHT, BACK_CHANNEL_LEFT, BACK_CHANNEL_RIGHT,
       LFE_CHANNEL},
      {},
      {FRONT_CHANNEL_CENTER, FRONT_CHANNEL_LEFT, FRONT_CHANNEL_RIGHT, SIDE_CHANNEL_LEFT, SIDE_CHANNEL_RIGHT,
       BACK_CHANNEL_LEFT, BACK_CHANNEL_RIGHT, LFE_CHANNEL},
  };
  // A single unnamed channel sends the whole frame to the table, so the two sources are not mixed
  // within a frame.
  const bool named = std::none_of(positions, positions + channels, [](unsigned char p) { return p == UNKNOWN_CHANNEL; });
  // An empty row starts with 0, so a frame of seven channels keeps the library's positions.
  const bool standard = channels <= 8 && kStandardOrder[channels][0] != 0;
  float left[64], right[64];
  float sumLeft = 0, sumRight = 0;
  for (int c = 0; c < channels; ++c) {
    Weights(!named && standard ? kStandardOrder[channels][c] : positions[c], &left[c], &right[c]);
    sumLeft += left[c];
    sumRight += right[c];
  }
  // Scaled so that the mix cannot clip.
  for (int c = 0; c < channels; ++c) {
    // Each side's weights end up adding to 1. For five channels the left sum is 0.707 + 1 + 0.707
    // = 2.414, so front left gets 0.414 and the centre and back left 0.293 each. A side without
    // channels stays silent and is not divided by zero.
    if (sumLeft > 0) left[c] /= sumLeft;
    if (sumRight > 0) right[c] /= sumRight;
  }
  for (std::uint32_t i = 0; i < frames; ++i) {
    float l = 0, r = 0;
    for (int c = 0; c < channels; ++c) {
      const float v = in[std::size_t(i) * std::size_t(channels) + std::size_t(c)];
      l += v * left[c];
      r += v * right[c];
    }
    stereo_[2 * i] = Clamp16(l);
    stereo_[2 * i + 1] = Clamp16(r);
  }
}

bool AacDecoder::Next(const std::int16_t** pcm, std::uint32_t* frames) {
  if (!pending_) return false;
  *pcm = pending_;
  *frames = pendingFrames_;
  // Only the pointer is cleared; the samples stay in place for the caller until the next Feed or
  // Reset.
  pending_ = nullptr;
  return true;
}

AdtsProbe ProbeAdtsFrame(const std::uint8_t* frame, std::size_t size) {
  AdtsProbe probe;
  if (size < kAdtsHeaderBytes || size > kMaxFrameBytes) return probe;
  // The caller's frame may end right at its last byte, so the padding needs a copy.
  std::vector<std::uint8_t> copy(frame, frame + size);
  copy.resize(size + kPadding, 0);
  void* h = OpenFaad();
  if (!h) return probe;
  unsigned long rate = 0;
  unsigned char channels = 0;
  if (NeAACDecInit(h, copy.data(), static_cast<unsigned long>(size), &rate, &channels) >= 0) {
    NeAACDecFrameInfo info{};
    NeAACDecDecode(h, &info, copy.data(), static_cast<unsigned long>(size));
    if (info.error == 0) {
      probe.decoded = true;
      // libfaad2 has another value for a rate doubled without SBR data, which must not count as
      // SBR; outputRate can therefore be twice the core rate while sbr is false.
      probe.sbr = info.sbr == SBR_UPSAMPLED || info.sbr == SBR_DOWNSAMPLED;
      probe.outputRate = int(info.samplerate);
    }
  }
  NeAACDecClose(h);
  return probe;
}

}  // namespace lumitune
