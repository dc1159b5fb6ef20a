#pragma once
#include <cstdint>

#include "engine/AudioTypes.h"

// Our stream parser for MPEG audio (MP3) and AAC in ADTS frames, told apart by their frame headers
// whatever the file-type hint says. Bytes go in with AudioFileStreamParseBytes in pieces of any size; the
// property listener and the packets callback run synchronously inside that call, on the caller's thread.
namespace lumitune {

using AudioFileStreamID = struct OpaqueAudioFileStream*;
using AudioFileStreamPropertyID = std::uint32_t;

using AudioFileStream_PropertyListenerProc = void (*)(void* inClientData, AudioFileStreamID inAudioFileStream,
                                                      AudioFileStreamPropertyID inPropertyID,
                                                      std::uint32_t* ioFlags);
// inInputData holds inNumberBytes bytes; each description's mStartOffset is relative to inInputData.
using AudioFileStream_PacketsProc = void (*)(void* inClientData, std::uint32_t inNumberBytes,
                                             std::uint32_t inNumberPackets, const void* inInputData,
                                             AudioStreamPacketDescription* inPacketDescriptions);

// Properties.
constexpr AudioFileStreamPropertyID kAudioFileStreamProperty_ReadyToProducePackets = FourCC("redy");  // uint32
constexpr AudioFileStreamPropertyID kAudioFileStreamProperty_FileFormat = FourCC("ffmt");  // uint32 file type
constexpr AudioFileStreamPropertyID kAudioFileStreamProperty_DataFormat = FourCC("dfmt");  // ASBD
constexpr AudioFileStreamPropertyID kAudioFileStreamProperty_FormatList = FourCC("flst");  // AudioFormatListItem[]
constexpr AudioFileStreamPropertyID kAudioFileStreamProperty_MagicCookieData = FourCC("mgic");  // bytes
constexpr AudioFileStreamPropertyID kAudioFileStreamProperty_AudioDataByteCount = FourCC("bcnt");  // uint64
constexpr AudioFileStreamPropertyID kAudioFileStreamProperty_AudioDataPacketCount = FourCC("pcnt");  // uint64
constexpr AudioFileStreamPropertyID kAudioFileStreamProperty_MaximumPacketSize = FourCC("psze");  // uint32
constexpr AudioFileStreamPropertyID kAudioFileStreamProperty_DataOffset = FourCC("doff");  // int64
constexpr AudioFileStreamPropertyID kAudioFileStreamProperty_PacketSizeUpperBound = FourCC("pkub");  // uint32
constexpr AudioFileStreamPropertyID kAudioFileStreamProperty_BitRate = FourCC("brat");  // uint32 bits/s
// Ours: the shortest packet the stream's format allows (uint32), to judge a stated packet count by.
constexpr AudioFileStreamPropertyID kAudioFileStreamProperty_PacketSizeLowerBound = FourCC("pklb");

// Flags.
constexpr std::uint32_t kAudioFileStreamPropertyFlag_PropertyIsCached = 1;
constexpr std::uint32_t kAudioFileStreamParseFlag_Discontinuity = 1;
constexpr std::uint32_t kAudioFileStreamSeekFlag_OffsetIsEstimated = 1;

// Status codes.
constexpr OSStatus kAudioFileStreamError_UnsupportedFileType = FourCC("typ?");
constexpr OSStatus kAudioFileStreamError_UnsupportedDataFormat = FourCC("fmt?");
constexpr OSStatus kAudioFileStreamError_UnsupportedProperty = FourCC("pty?");
constexpr OSStatus kAudioFileStreamError_BadPropertySize = FourCC("!siz");
constexpr OSStatus kAudioFileStreamError_InvalidPacketOffset = FourCC("pck?");
constexpr OSStatus kAudioFileStreamError_InvalidFile = FourCC("dta?");
constexpr OSStatus kAudioFileStreamError_ValueUnknown = FourCC("unk?");
constexpr OSStatus kAudioFileStreamError_DataUnavailable = FourCC("more");
constexpr OSStatus kAudioFileStreamError_IllegalOperation = FourCC("nope");
constexpr OSStatus kAudioFileStreamError_UnspecifiedError = FourCC("wht?");

OSStatus AudioFileStreamOpen(void* inClientData, AudioFileStream_PropertyListenerProc inPropertyListenerProc,
                             AudioFileStream_PacketsProc inPacketsProc, std::uint32_t inFileTypeHint,
                             AudioFileStreamID* outAudioFileStream);
OSStatus AudioFileStreamParseBytes(AudioFileStreamID inAudioFileStream, std::uint32_t inDataByteSize,
                                   const void* inData, std::uint32_t inFlags);
// Byte offset of a packet, relative to the first audio byte (add DataOffset for the file offset).
OSStatus AudioFileStreamSeek(AudioFileStreamID inAudioFileStream, std::int64_t inPacketOffset,
                             std::int64_t* outDataByteOffset, std::uint32_t* ioFlags);
OSStatus AudioFileStreamGetPropertyInfo(AudioFileStreamID inAudioFileStream, AudioFileStreamPropertyID inPropertyID,
                                        std::uint32_t* outPropertyDataSize, bool* outWritable);
OSStatus AudioFileStreamGetProperty(AudioFileStreamID inAudioFileStream, AudioFileStreamPropertyID inPropertyID,
                                    std::uint32_t* ioPropertyDataSize, void* outPropertyData);
OSStatus AudioFileStreamClose(AudioFileStreamID inAudioFileStream);

}  // namespace lumitune
