#pragma once
#include <cstdint>

// The audio types and status codes shared by our stream parser and output queue. Codes are
// four-character constants written most significant byte first ('mp3 ' == 0x6D703320).
namespace lumitune {

using OSStatus = std::int32_t;
constexpr OSStatus noErr = 0;

constexpr std::uint32_t FourCC(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

struct AudioStreamBasicDescription {
  double mSampleRate;
  std::uint32_t mFormatID;
  std::uint32_t mFormatFlags;
  std::uint32_t mBytesPerPacket;
  std::uint32_t mFramesPerPacket;
  std::uint32_t mBytesPerFrame;
  std::uint32_t mChannelsPerFrame;
  std::uint32_t mBitsPerChannel;
  std::uint32_t mReserved;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

struct AudioStreamPacketDescription {
  std::int64_t mStartOffset;
  std::uint32_t mVariableFramesInPacket;
  std::uint32_t mDataByteSize;
};
static_assert(sizeof(AudioStreamPacketDescription) == 16);

// One entry of a format list: 44 bytes, a format followed by its channel layout tag.
#pragma pack(push, 4)
struct AudioFormatListItem {
  AudioStreamBasicDescription mASBD;
  std::uint32_t mChannelLayoutTag;
};
#pragma pack(pop)
static_assert(sizeof(AudioFormatListItem) == 44);

// Format identifiers.
constexpr std::uint32_t kAudioFormatMPEGLayer1 = FourCC(".mp1");
constexpr std::uint32_t kAudioFormatMPEGLayer2 = FourCC(".mp2");
constexpr std::uint32_t kAudioFormatMPEGLayer3 = FourCC(".mp3");
constexpr std::uint32_t kAudioFormatMPEG4AAC = FourCC("aac ");
constexpr std::uint32_t kAudioFormatMPEG4AAC_HE = FourCC("aach");

// File type hints.
constexpr std::uint32_t kAudioFileMP3Type = FourCC("MPG3");
constexpr std::uint32_t kAudioFileWAVEType = FourCC("WAVE");
constexpr std::uint32_t kAudioFileAIFCType = FourCC("AIFC");
constexpr std::uint32_t kAudioFileAIFFType = FourCC("AIFF");
constexpr std::uint32_t kAudioFileM4AType = FourCC("m4af");
constexpr std::uint32_t kAudioFileMPEG4Type = FourCC("mp4f");
constexpr std::uint32_t kAudioFileCAFType = FourCC("caff");
constexpr std::uint32_t kAudioFileAAC_ADTSType = FourCC("adts");

}  // namespace lumitune
