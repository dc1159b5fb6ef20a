#include "engine/AudioFileStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/MpegHeader.h"

namespace lumitune {
namespace {

// Bytes searched for a first frame before the input is judged not to be MPEG audio at all.
constexpr std::uint64_t kMaxGarbageBeforeFirstFrame = 1 << 20;

bool IsId3v2Header(const std::uint8_t* p) {
  return p[0] == 'I' && p[1] == 'D' && p[2] == '3' && p[3] != 0xFF && p[4] != 0xFF && p[6] < 0x80 && p[7] < 0x80 &&
         p[8] < 0x80 && p[9] < 0x80;
}

std::uint64_t Id3v2TotalSize(const std::uint8_t* p) {
  std::uint64_t size = (std::uint64_t(p[6]) << 21) | (std::uint64_t(p[7]) << 14) | (std::uint64_t(p[8]) << 7) | p[9];
  const bool footer = (p[5] & 0x10) != 0;
  return 10 + size + (footer ? 10 : 0);
}

std::uint32_t ReadBE32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

bool IsMpegHint(std::uint32_t hint) {
  return hint == kAudioFileMP3Type || hint == FourCC("MPG2") || hint == FourCC("MPG1") || hint == FourCC("MPEG");
}

}  // namespace

struct OpaqueAudioFileStream {
  void* client = nullptr;
  AudioFileStream_PropertyListenerProc listener = nullptr;
  AudioFileStream_PacketsProc packetsProc = nullptr;
  std::uint32_t hint = 0;

  OSStatus error = noErr;  // sticky: once the stream is judged unplayable every call reports it

  // Input not yet consumed: the start of a frame (or header, or tag header) that continues in later data.
  std::vector<std::uint8_t> carry;
  std::size_t need = 0;  // bytes the item at the start of `carry` needs before it can be judged
  std::uint64_t skip = 0;  // bytes of a tag still to pass over
  std::int64_t pos = 0;  // file offset of the next unconsumed byte, valid while posKnown
  bool posKnown = true;
  bool anyBytes = false;
  bool resyncing = false;  // after a discontinuity, until the next packet is handed out

  bool locked = false;
  bool everLocked = false;
  MpegHeader format{};  // the stream's version, layer, rate and channels once the first frame is locked
  bool firstFrameDone = false;
  bool ready = false;
  std::uint64_t garbageBeforeFirstFrame = 0;

  std::int64_t dataOffset = -1;
  std::uint32_t infoFrameSize = 0;
  bool haveByteCount = false;
  std::uint64_t byteCount = 0;
  bool haveFrameCount = false;
  std::uint64_t frameCount = 0;
  bool haveToc = false;
  std::uint8_t toc[100] = {};

  // Offsets (from dataOffset) of the packets seen so far, in order, for exact seeks.
  std::vector<std::int64_t> packetOffsets;
  std::int64_t nextPacketIndex = 0;
  bool indexKnown = true;
  std::uint64_t packetsSeen = 0;
  std::uint64_t packetBytesSeen = 0;

  bool seekPending = false;
  std::int64_t seekPacket = 0;
  std::int64_t seekOffset = 0;
  bool seekExact = false;

  // Packets found in the current scan, handed out together.
  std::vector<AudioStreamPacketDescription> descs;
  const std::uint8_t* descBase = nullptr;

  void Notify(AudioFileStreamPropertyID id) {
    if (!listener) return;
    std::uint32_t flags = 0;
    listener(client, this, id, &flags);
  }

  void FlushPackets() {
    if (descs.empty()) return;
    const std::int64_t first = descs.front().mStartOffset;
    const std::int64_t end = descs.back().mStartOffset + descs.back().mDataByteSize;
    for (auto& d : descs) d.mStartOffset -= first;
    if (packetsProc) {
      packetsProc(client, std::uint32_t(end - first), std::uint32_t(descs.size()), descBase + first, descs.data());
    }
    descs.clear();
  }

  void ReadInfoFrame(const std::uint8_t* frame, const MpegHeader& h) {
    if (h.layer != 3) return;
    const std::uint32_t xingAt = 4 + (h.crc ? 2 : 0) + SideInfoSize(h);
    if (xingAt + 8 <= h.length &&
        (std::memcmp(frame + xingAt, "Xing", 4) == 0 || std::memcmp(frame + xingAt, "Info", 4) == 0)) {
      const std::uint32_t flags = ReadBE32(frame + xingAt + 4);
      std::uint32_t at = xingAt + 8;
      if ((flags & 1) && at + 4 <= h.length) {
        haveFrameCount = true;
        frameCount = ReadBE32(frame + at);
        at += 4;
      }
      if ((flags & 2) && at + 4 <= h.length) {
        const std::uint32_t bytes = ReadBE32(frame + at);
        at += 4;
        // The count includes this frame, which is not audio.
        if (bytes > h.length) {
          haveByteCount = true;
          byteCount = bytes - h.length;
        }
      }
      if ((flags & 4) && at + 100 <= h.length) {
        haveToc = true;
        std::memcpy(toc, frame + at, 100);
      }
      infoFrameSize = h.length;
      return;
    }
    constexpr std::uint32_t vbriAt = 4 + 32;
    if (vbriAt + 18 <= h.length && std::memcmp(frame + vbriAt, "VBRI", 4) == 0) {
      const std::uint32_t bytes = ReadBE32(frame + vbriAt + 10);
      haveFrameCount = true;
      frameCount = ReadBE32(frame + vbriAt + 14);
      if (bytes > h.length) {
        haveByteCount = true;
        byteCount = bytes - h.length;
      }
      infoFrameSize = h.length;
    }
  }

  // A whole frame at p[at] that belongs to the stream.
  void TakeFrame(const std::uint8_t* p, std::size_t at, const MpegHeader& h) {
    const std::int64_t framePos = pos + std::int64_t(at);
    if (!firstFrameDone) {
      firstFrameDone = true;
      if (posKnown) ReadInfoFrame(p + at, h);
      dataOffset = posKnown ? framePos + infoFrameSize : 0;
      FlushPackets();
      Notify(kAudioFileStreamProperty_DataFormat);
      Notify(kAudioFileStreamProperty_DataOffset);
      if (haveByteCount) Notify(kAudioFileStreamProperty_AudioDataByteCount);
      if (infoFrameSize) return;  // the Xing/Info/VBRI frame carries no audio
    }
    if (!ready) {
      FlushPackets();
      ready = true;
      Notify(kAudioFileStreamProperty_ReadyToProducePackets);
    }
    if (indexKnown && posKnown) {
      if (nextPacketIndex == std::int64_t(packetOffsets.size())) packetOffsets.push_back(framePos - dataOffset);
      ++nextPacketIndex;
    }
    ++packetsSeen;
    packetBytesSeen += h.length;
    resyncing = false;
    if (descs.empty()) descBase = p;
    descs.push_back(AudioStreamPacketDescription{std::int64_t(at), 0, h.length});
  }

  // Consumes what it can of p[0, n); stops at an item that needs more bytes and sets *outNeed to their count.
  std::size_t Scan(const std::uint8_t* p, std::size_t n, std::size_t* outNeed) {
    std::size_t i = 0;
    *outNeed = 1;
    while (i < n && error == noErr) {
      if (skip > 0) {
        const std::size_t k = std::size_t(std::min<std::uint64_t>(skip, n - i));
        i += k;
        skip -= k;
        continue;
      }
      if (locked) {
        if (n - i < 4) {
          *outNeed = 4;
          break;
        }
        MpegHeader h;
        if (ParseMpegHeader(p + i, &h) == MpegHeaderKind::Valid && SameMpegStream(h, format)) {
          if (n - i < h.length) {
            *outNeed = h.length;
            break;
          }
          TakeFrame(p, i, h);
          i += h.length;
          continue;
        }
        locked = false;  // lost sync: search again from here
      }
      bool stop = false;
      std::size_t j = i;
      for (; j < n; ++j) {
        const std::uint8_t c = p[j];
        if (c == 'I') {
          if (n - j < 10) {
            *outNeed = 10;
            stop = true;
            break;
          }
          if (IsId3v2Header(p + j)) {
            skip = Id3v2TotalSize(p + j);
            break;
          }
          continue;
        }
        if (c != 0xFF) continue;
        if (n - j < 4) {
          *outNeed = 4;
          stop = true;
          break;
        }
        MpegHeader h;
        const MpegHeaderKind kind = ParseMpegHeader(p + j, &h);
        if (kind == MpegHeaderKind::FreeFormat && !everLocked && garbageBeforeFirstFrame + (j - i) == 0) {
          error = kAudioFileStreamError_UnsupportedDataFormat;
          stop = true;
          break;
        }
        if (kind != MpegHeaderKind::Valid || (everLocked && !SameMpegStream(h, format))) continue;
        if (n - j < std::size_t(h.length) + 4) {
          *outNeed = h.length + 4;
          stop = true;
          break;
        }
        MpegHeader next;
        if (ParseMpegHeader(p + j + h.length, &next) == MpegHeaderKind::Valid && SameMpegStream(h, next)) {
          locked = true;
          if (!everLocked) {
            everLocked = true;
            format = h;
          }
          break;
        }
      }
      if (!everLocked) {
        garbageBeforeFirstFrame += j - i;
        if (garbageBeforeFirstFrame > kMaxGarbageBeforeFirstFrame) error = kAudioFileStreamError_InvalidFile;
      }
      i = std::min(j, n);
      if (stop) break;
    }
    FlushPackets();
    return i;
  }

  void Discontinue(bool positionKnown, std::int64_t newPos, bool newIndexKnown, std::int64_t newIndex) {
    carry.clear();
    need = 0;
    skip = 0;
    locked = false;
    resyncing = true;
    posKnown = positionKnown;
    pos = newPos;
    indexKnown = newIndexKnown;
    nextPacketIndex = newIndex;
  }

  OSStatus Parse(const std::uint8_t* in, std::size_t left, bool discontinuity) {
    if (error != noErr) return error;
    if (!IsMpegHint(hint)) return error = kAudioFileStreamError_UnsupportedFileType;
    if (seekPending) {
      seekPending = false;
      Discontinue(seekExact, dataOffset + seekOffset, seekExact, seekPacket);
    } else if (discontinuity && anyBytes && !resyncing) {
      // Repeated flags before any packet came out keep what was gathered: the data may well be contiguous.
      Discontinue(false, 0, false, 0);
    }
    if (left > 0) anyBytes = true;

    while (!carry.empty() && left > 0 && error == noErr) {
      const std::size_t take = std::min(left, std::max(need, carry.size() + 1) - carry.size());
      carry.insert(carry.end(), in, in + take);
      in += take;
      left -= take;
      if (carry.size() < need) break;
      std::size_t itemNeed = 0;
      const std::size_t k = Scan(carry.data(), carry.size(), &itemNeed);
      pos += std::int64_t(k);
      const std::size_t rest = carry.size() - k;
      if (rest <= take) {
        // What is left came from this call's input: scan it there, without copying.
        in -= rest;
        left += rest;
        carry.clear();
        need = 0;
      } else {
        carry.erase(carry.begin(), carry.begin() + std::ptrdiff_t(k));
        need = itemNeed;
      }
    }
    if (carry.empty() && left > 0 && error == noErr) {
      std::size_t itemNeed = 0;
      const std::size_t k = Scan(in, left, &itemNeed);
      pos += std::int64_t(k);
      carry.assign(in + k, in + left);
      need = itemNeed;
    }
    return error;
  }

  OSStatus Seek(std::int64_t packet, std::int64_t* outOffset, std::uint32_t* ioFlags) {
    if (packet < 0 || !outOffset) return kAudioFileStreamError_InvalidPacketOffset;
    if (dataOffset < 0) return kAudioFileStreamError_DataUnavailable;
    std::int64_t offset = 0;
    bool exact = false;
    if (packet < std::int64_t(packetOffsets.size())) {
      offset = packetOffsets[std::size_t(packet)];
      exact = true;
    } else if (haveToc && haveFrameCount && haveByteCount && frameCount > 0) {
      const double percent = std::min(100.0, double(packet) * 100.0 / double(frameCount));
      const int a = std::min(99, int(percent));
      const double fa = toc[a];
      const double fb = a < 99 ? toc[a + 1] : 256.0;
      const double at = (fa + (fb - fa) * (percent - a)) / 256.0 * double(byteCount + infoFrameSize);
      offset = std::max<std::int64_t>(0, std::int64_t(at) - std::int64_t(infoFrameSize));
    } else if (packetsSeen > 0) {
      offset = std::int64_t(double(packet) * double(packetBytesSeen) / double(packetsSeen));
    } else {
      return kAudioFileStreamError_DataUnavailable;
    }
    *outOffset = offset;
    std::uint32_t flags = ioFlags ? *ioFlags : 0;
    flags = exact ? (flags & ~kAudioFileStreamSeekFlag_OffsetIsEstimated)
                  : (flags | kAudioFileStreamSeekFlag_OffsetIsEstimated);
    if (ioFlags) *ioFlags = flags;
    seekPending = true;
    seekPacket = packet;
    seekOffset = offset;
    seekExact = exact;
    return noErr;
  }

  // Size of a property, or an error when it is not known (yet) or not one of ours.
  OSStatus PropertySize(AudioFileStreamPropertyID id, std::uint32_t* size) const {
    switch (id) {
      case kAudioFileStreamProperty_ReadyToProducePackets:
      case kAudioFileStreamProperty_FileFormat:
        *size = 4;
        return noErr;
      case kAudioFileStreamProperty_DataFormat:
        *size = sizeof(AudioStreamBasicDescription);
        return everLocked ? noErr : kAudioFileStreamError_DataUnavailable;
      case kAudioFileStreamProperty_MaximumPacketSize:
      case kAudioFileStreamProperty_PacketSizeUpperBound:
      case kAudioFileStreamProperty_BitRate:
        *size = 4;
        return everLocked ? noErr : kAudioFileStreamError_DataUnavailable;
      case kAudioFileStreamProperty_DataOffset:
        *size = 8;
        return dataOffset >= 0 ? noErr : kAudioFileStreamError_DataUnavailable;
      case kAudioFileStreamProperty_AudioDataByteCount:
        *size = 8;
        return haveByteCount ? noErr : kAudioFileStreamError_ValueUnknown;
      case kAudioFileStreamProperty_AudioDataPacketCount:
        *size = 8;
        return haveFrameCount ? noErr : kAudioFileStreamError_ValueUnknown;
      default:
        // MP3 has neither a format list nor a magic cookie.
        return kAudioFileStreamError_UnsupportedProperty;
    }
  }

  OSStatus Property(AudioFileStreamPropertyID id, std::uint32_t* ioSize, void* out) const {
    std::uint32_t size = 0;
    if (OSStatus status = PropertySize(id, &size); status != noErr) return status;
    if (!ioSize || !out || *ioSize < size) return kAudioFileStreamError_BadPropertySize;
    *ioSize = size;
    auto put32 = [out](std::uint32_t v) { std::memcpy(out, &v, 4); };
    auto put64 = [out](std::uint64_t v) { std::memcpy(out, &v, 8); };
    switch (id) {
      case kAudioFileStreamProperty_ReadyToProducePackets:
        put32(ready ? 1 : 0);
        break;
      case kAudioFileStreamProperty_FileFormat:
        put32(hint);
        break;
      case kAudioFileStreamProperty_DataFormat: {
        AudioStreamBasicDescription asbd{};
        asbd.mSampleRate = format.sampleRate;
        asbd.mFormatID = format.layer == 3   ? kAudioFormatMPEGLayer3
                         : format.layer == 2 ? kAudioFormatMPEGLayer2
                                             : kAudioFormatMPEGLayer1;
        asbd.mFramesPerPacket = format.samples;
        asbd.mChannelsPerFrame = format.channels;
        std::memcpy(out, &asbd, sizeof asbd);
        break;
      }
      case kAudioFileStreamProperty_MaximumPacketSize:
      case kAudioFileStreamProperty_PacketSizeUpperBound:
        put32(MaxMpegFrameLength(format));
        break;
      case kAudioFileStreamProperty_BitRate:
        put32(packetsSeen ? std::uint32_t(double(packetBytesSeen) * 8.0 * format.sampleRate /
                                          (double(packetsSeen) * format.samples))
                          : std::uint32_t(format.bitrateKbps) * 1000);
        break;
      case kAudioFileStreamProperty_DataOffset:
        put64(std::uint64_t(dataOffset));
        break;
      case kAudioFileStreamProperty_AudioDataByteCount:
        put64(byteCount);
        break;
      case kAudioFileStreamProperty_AudioDataPacketCount:
        put64(frameCount);
        break;
      default:
        return kAudioFileStreamError_UnsupportedProperty;
    }
    return noErr;
  }
};

OSStatus AudioFileStreamOpen(void* inClientData, AudioFileStream_PropertyListenerProc inPropertyListenerProc,
                             AudioFileStream_PacketsProc inPacketsProc, std::uint32_t inFileTypeHint,
                             AudioFileStreamID* outAudioFileStream) {
  if (!outAudioFileStream || !inPacketsProc) return kAudioFileStreamError_IllegalOperation;
  auto* stream = new OpaqueAudioFileStream;
  stream->client = inClientData;
  stream->listener = inPropertyListenerProc;
  stream->packetsProc = inPacketsProc;
  stream->hint = inFileTypeHint;
  *outAudioFileStream = stream;
  return noErr;
}

OSStatus AudioFileStreamParseBytes(AudioFileStreamID inAudioFileStream, std::uint32_t inDataByteSize,
                                   const void* inData, std::uint32_t inFlags) {
  if (!inAudioFileStream || (inDataByteSize > 0 && !inData)) return kAudioFileStreamError_IllegalOperation;
  return inAudioFileStream->Parse(static_cast<const std::uint8_t*>(inData), inDataByteSize,
                                  (inFlags & kAudioFileStreamParseFlag_Discontinuity) != 0);
}

OSStatus AudioFileStreamSeek(AudioFileStreamID inAudioFileStream, std::int64_t inPacketOffset,
                             std::int64_t* outDataByteOffset, std::uint32_t* ioFlags) {
  if (!inAudioFileStream) return kAudioFileStreamError_IllegalOperation;
  return inAudioFileStream->Seek(inPacketOffset, outDataByteOffset, ioFlags);
}

OSStatus AudioFileStreamGetPropertyInfo(AudioFileStreamID inAudioFileStream, AudioFileStreamPropertyID inPropertyID,
                                        std::uint32_t* outPropertyDataSize, bool* outWritable) {
  if (!inAudioFileStream) return kAudioFileStreamError_IllegalOperation;
  std::uint32_t size = 0;
  if (OSStatus status = inAudioFileStream->PropertySize(inPropertyID, &size); status != noErr) return status;
  if (outPropertyDataSize) *outPropertyDataSize = size;
  if (outWritable) *outWritable = false;
  return noErr;
}

OSStatus AudioFileStreamGetProperty(AudioFileStreamID inAudioFileStream, AudioFileStreamPropertyID inPropertyID,
                                    std::uint32_t* ioPropertyDataSize, void* outPropertyData) {
  if (!inAudioFileStream) return kAudioFileStreamError_IllegalOperation;
  return inAudioFileStream->Property(inPropertyID, ioPropertyDataSize, outPropertyData);
}

OSStatus AudioFileStreamClose(AudioFileStreamID inAudioFileStream) {
  if (!inAudioFileStream) return kAudioFileStreamError_IllegalOperation;
  delete inAudioFileStream;
  return noErr;
}

}  // namespace lumitune
