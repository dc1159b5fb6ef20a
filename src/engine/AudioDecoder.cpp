/*
 * Chooses the decoder by format ID alone: MPEG layers go to Mpg123Decoder, both AAC IDs to
 * AacDecoder. AacDecoder::Open checks rate and channels itself, so a known ID can still give
 * nullptr.
 */
#include "engine/AudioDecoder.h"

#include "engine/AacDecoder.h"
#include "engine/Mpg123Decoder.h"

namespace lumitune {

std::unique_ptr<AudioDecoder> AudioDecoder::Create(const AudioStreamBasicDescription& format, std::string* error) {
  switch (format.mFormatID) {
    case kAudioFormatMPEGLayer1:
    case kAudioFormatMPEGLayer2:
    case kAudioFormatMPEGLayer3:
    case FourCC("mp3 "):
      return Mpg123Decoder::Open(format, error);
    case kAudioFormatMPEG4AAC:
    case kAudioFormatMPEG4AAC_HE:
      return AacDecoder::Open(format, error);
    default:
      if (error) *error = "not a format we decode";
      return nullptr;
  }
}

}  // namespace lumitune
