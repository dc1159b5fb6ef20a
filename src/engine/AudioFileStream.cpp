#include "engine/AudioFileStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/AacDecoder.h"
#include "engine/AdtsHeader.h"
#include "engine/MpegHeader.h"

namespace lumitune {
namespace {

// Bytes searched for a first frame before the input is judged to hold no audio we know.
constexpr std::uint64_t kMaxGarbageBeforeFirstFrame = 1 << 20;
// Packet offsets kept for exact seeks: a fixed table, every packet's while it has room, then every
// second one's, every fourth one's and so on, so that an endless stream holds no more than this.
constexpr std::size_t kIndexCapacity = 8192;
// Bytes a header needs before it can be judged, whichever kind it is.
constexpr std::size_t kLongestHeader = kAdtsHeaderBytes;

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

// The two kinds of frame we play; the header bytes of one can never be read as the other (MPEG audio
// has no layer 0, ADTS has nothing else).
enum class Family { Mpeg, Adts };

struct Frame {
  Family family = Family::Mpeg;
  MpegHeader mpeg{};
  AdtsHeader adts{};
  std::uint32_t length = 0;
};

enum class HeaderRead { Invalid, FreeFormat, NeedMore, Valid };

bool IsAdtsSync(const std::uint8_t* p) { return p[0] == 0xFF && (p[1] & 0xF6) == 0xF0; }

// Reads the header of either kind at p, with n bytes there.
HeaderRead ReadHeader(const std::uint8_t* p, std::size_t n, Frame* out) {
  if (n < 2) return p[0] == 0xFF ? HeaderRead::NeedMore : HeaderRead::Invalid;
  if (IsAdtsSync(p)) {
    if (n < kAdtsHeaderBytes) return HeaderRead::NeedMore;
    out->family = Family::Adts;
    if (!ParseAdtsHeader(p, &out->adts)) return HeaderRead::Invalid;
    out->length = out->adts.length;
    return HeaderRead::Valid;
  }
  if (n < 4) return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0 ? HeaderRead::NeedMore : HeaderRead::Invalid;
  out->family = Family::Mpeg;
  const MpegHeaderKind kind = ParseMpegHeader(p, &out->mpeg);
  if (kind == MpegHeaderKind::FreeFormat) return HeaderRead::FreeFormat;
  if (kind != MpegHeaderKind::Valid) return HeaderRead::Invalid;
  out->length = out->mpeg.length;
  return HeaderRead::Valid;
}

bool SameStream(const Frame& a, const Frame& b) {
  if (a.family != b.family) return false;
  return a.family == Family::Adts ? SameAdtsStream(a.adts, b.adts) : SameMpegStream(a.mpeg, b.mpeg);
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
  Frame format{};  // the stream's kind, rate and channels once the first frame is locked
  bool firstFrameDone = false;
  bool sbr = false;  // ADTS: the first frame carries spectral band replication (HE-AAC)
  int sbrRate = 0;   // ... and the rate it decodes to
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

  // Offsets (from dataOffset) of packets 0, indexStride, 2 * indexStride, ... as far as seen, for
  // exact seeks. At most kIndexCapacity of them.
  std::vector<std::int64_t> index;
  std::int64_t indexStride = 1;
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

  // Notes where packet `n` starts, when the table keeps that packet; false when the data is not what
  // the table says was there.
  bool IndexPacket(std::int64_t n, std::int64_t offset) {
    if (n % indexStride != 0) return true;
    std::size_t slot = std::size_t(n / indexStride);
    if (slot < index.size()) return index[slot] == offset;
    if (slot > index.size()) return true;  // a gap (after a seek beyond what was seen): nothing to add
    if (index.size() == kIndexCapacity) {
      for (std::size_t i = 0; i < kIndexCapacity / 2; ++i) index[i] = index[2 * i];
      index.resize(kIndexCapacity / 2);
      indexStride *= 2;
      if (n % indexStride != 0) return true;
      slot = std::size_t(n / indexStride);
    }
    if (index.capacity() < kIndexCapacity) index.reserve(kIndexCapacity);
    if (slot == index.size()) index.push_back(offset);
    return true;
  }

  // A whole frame at p[at] that belongs to the stream.
  void TakeFrame(const std::uint8_t* p, std::size_t at, const Frame& h) {
    const std::int64_t framePos = pos + std::int64_t(at);
    if (!firstFrameDone) {
      firstFrameDone = true;
      if (posKnown && h.family == Family::Mpeg) ReadInfoFrame(p + at, h.mpeg);
      if (h.family == Family::Adts) {
        // ADTS headers cannot say whether SBR follows; the frame's own data can, once decoded.
        const AdtsProbe probe = ProbeAdtsFrame(p + at, h.length);
        sbr = probe.decoded && probe.sbr && probe.outputRate > 0;
        sbrRate = probe.outputRate;
      }
      dataOffset = posKnown ? framePos + infoFrameSize : 0;
      FlushPackets();
      Notify(kAudioFileStreamProperty_DataFormat);
      if (sbr) Notify(kAudioFileStreamProperty_FormatList);
      Notify(kAudioFileStreamProperty_DataOffset);
      if (haveByteCount) Notify(kAudioFileStreamProperty_AudioDataByteCount);
      if (haveFrameCount) Notify(kAudioFileStreamProperty_AudioDataPacketCount);
      if (infoFrameSize) return;  // the Xing/Info/VBRI frame carries no audio
    }
    if (!ready) {
      FlushPackets();
      ready = true;
      Notify(kAudioFileStreamProperty_ReadyToProducePackets);
    }
    if (indexKnown && posKnown) {
      // Data that did not come from where the seek said: stop keeping offsets.
      if (!IndexPacket(nextPacketIndex, framePos - dataOffset)) indexKnown = false;
      ++nextPacketIndex;
    }
    ++packetsSeen;
    packetBytesSeen += h.length;
    resyncing = false;
    if (descs.empty()) descBase = p;
    descs.push_back(AudioStreamPacketDescription{std::int64_t(at), 0, h.length});
  }

  // Headers that must follow a first frame, each agreeing with it, before the stream is taken to be of
  // that kind: one for the kind the file-type hint names (MPEG audio unless it says ADTS), two for the
  // other. Once a stream is locked, one for a frame found again after garbage.
  int ConfirmationsFor(Family family) const {
    if (everLocked) return 1;
    const Family hinted = hint == kAudioFileAAC_ADTSType ? Family::Adts : Family::Mpeg;
    return family == hinted ? 1 : 2;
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
        Frame h;
        const HeaderRead read = ReadHeader(p + i, n - i, &h);
        if (read == HeaderRead::NeedMore) {
          *outNeed = format.family == Family::Adts ? kAdtsHeaderBytes : 4;
          break;
        }
        if (read == HeaderRead::Valid && SameStream(h, format)) {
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
        Frame h;
        const HeaderRead read = ReadHeader(p + j, n - j, &h);
        if (read == HeaderRead::NeedMore) {
          *outNeed = kLongestHeader;
          stop = true;
          break;
        }
        if (read == HeaderRead::FreeFormat && !everLocked && garbageBeforeFirstFrame + (j - i) == 0) {
          error = kAudioFileStreamError_UnsupportedDataFormat;
          stop = true;
          break;
        }
        if (read != HeaderRead::Valid || (everLocked && !SameStream(h, format))) continue;
        // The frames that follow must agree before this one counts as the stream's.
        const int confirmations = ConfirmationsFor(h.family);
        std::size_t at = j + h.length;
        bool confirmed = true;
        for (int k = 0; k < confirmations && confirmed; ++k) {
          Frame next;
          const HeaderRead nextRead = at < n ? ReadHeader(p + at, n - at, &next) : HeaderRead::NeedMore;
          if (nextRead == HeaderRead::NeedMore) {
            *outNeed = at - j + kLongestHeader;
            stop = true;
            break;
          }
          confirmed = nextRead == HeaderRead::Valid && SameStream(h, next);
          at += next.length;
        }
        if (stop) break;
        if (confirmed) {
          locked = true;
          if (!everLocked) {
            everLocked = true;
            format = h;
            // SSR is the one AAC object type the decoder does not know.
            if (h.family == Family::Adts && h.adts.objectType == 3) {
              error = kAudioFileStreamError_UnsupportedDataFormat;
              stop = true;
            }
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
    const std::int64_t slot = packet / indexStride;
    if (slot < std::int64_t(index.size()) && packet % indexStride == 0) {
      offset = index[std::size_t(slot)];
      exact = true;
    } else if (slot < std::int64_t(index.size()) && packetsSeen > 0) {
      // Between two kept offsets: from the one before, at the average packet size.
      offset = index[std::size_t(slot)] +
               std::int64_t(double(packet - slot * indexStride) * double(packetBytesSeen) / double(packetsSeen));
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

  bool IsAdts() const { return everLocked && format.family == Family::Adts; }

  AudioStreamBasicDescription DataFormat() const {
    AudioStreamBasicDescription asbd{};
    if (format.family == Family::Adts) {
      asbd.mSampleRate = format.adts.sampleRate;
      asbd.mFormatID = kAudioFormatMPEG4AAC;
      asbd.mFormatFlags = std::uint32_t(format.adts.objectType);
      asbd.mFramesPerPacket = kAdtsFramesPerPacket;
      asbd.mChannelsPerFrame = std::uint32_t(format.adts.channels);
      return asbd;
    }
    asbd.mSampleRate = format.mpeg.sampleRate;
    asbd.mFormatID = format.mpeg.layer == 3   ? kAudioFormatMPEGLayer3
                     : format.mpeg.layer == 2 ? kAudioFormatMPEGLayer2
                                              : kAudioFormatMPEGLayer1;
    asbd.mFramesPerPacket = format.mpeg.samples;
    asbd.mChannelsPerFrame = std::uint32_t(format.mpeg.channels);
    return asbd;
  }

  // AAC's format list, richest first: HE-AAC at the rate SBR decodes to, when the stream carries SBR,
  // then the core AAC format the header gives.
  std::vector<AudioFormatListItem> FormatList() const {
    const AudioStreamBasicDescription core = DataFormat();
    const std::uint32_t layout = 0xFFFF0000u | core.mChannelsPerFrame;  // a layout of N unnamed channels
    std::vector<AudioFormatListItem> list;
    if (sbr) {
      AudioStreamBasicDescription he = core;
      he.mFormatID = kAudioFormatMPEG4AAC_HE;
      he.mFormatFlags = 5;  // the SBR object type
      he.mSampleRate = sbrRate;
      he.mFramesPerPacket = sbrRate > format.adts.sampleRate ? 2 * kAdtsFramesPerPacket : kAdtsFramesPerPacket;
      list.push_back(AudioFormatListItem{he, layout});
    }
    list.push_back(AudioFormatListItem{core, layout});
    return list;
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
      case kAudioFileStreamProperty_FormatList:
        // MPEG audio has no format list; AAC's is known with its first frame.
        if (!IsAdts()) return everLocked ? kAudioFileStreamError_UnsupportedProperty
                                         : kAudioFileStreamError_DataUnavailable;
        if (!firstFrameDone) return kAudioFileStreamError_DataUnavailable;
        *size = std::uint32_t(sizeof(AudioFormatListItem) * (sbr ? 2 : 1));
        return noErr;
      case kAudioFileStreamProperty_MaximumPacketSize:
      case kAudioFileStreamProperty_PacketSizeUpperBound:
      case kAudioFileStreamProperty_PacketSizeLowerBound:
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
        // Neither MP3 nor AAC in ADTS frames has a magic cookie.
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
    const bool adts = format.family == Family::Adts;
    switch (id) {
      case kAudioFileStreamProperty_ReadyToProducePackets:
        put32(ready ? 1 : 0);
        break;
      case kAudioFileStreamProperty_FileFormat:
        // What the data turned out to be; MP3 until a first frame says otherwise.
        put32(IsAdts() ? kAudioFileAAC_ADTSType : kAudioFileMP3Type);
        break;
      case kAudioFileStreamProperty_DataFormat: {
        const AudioStreamBasicDescription asbd = DataFormat();
        std::memcpy(out, &asbd, sizeof asbd);
        break;
      }
      case kAudioFileStreamProperty_FormatList: {
        const std::vector<AudioFormatListItem> list = FormatList();
        std::memcpy(out, list.data(), sizeof(AudioFormatListItem) * list.size());
        break;
      }
      case kAudioFileStreamProperty_MaximumPacketSize:
      case kAudioFileStreamProperty_PacketSizeUpperBound:
        put32(adts ? MaxAdtsFrameLength(format.adts) : MaxMpegFrameLength(format.mpeg));
        break;
      case kAudioFileStreamProperty_PacketSizeLowerBound:
        put32(adts ? std::uint32_t(kAdtsHeaderBytes) : MinMpegFrameLength(format.mpeg));
        break;
      case kAudioFileStreamProperty_BitRate: {
        const double rate = adts ? format.adts.sampleRate : format.mpeg.sampleRate;
        const double samples = adts ? kAdtsFramesPerPacket : format.mpeg.samples;
        if (packetsSeen) {
          put32(std::uint32_t(double(packetBytesSeen) * 8.0 * rate / (double(packetsSeen) * samples)));
        } else {
          put32(adts ? std::uint32_t(double(format.length) * 8.0 * rate / samples)
                     : std::uint32_t(format.mpeg.bitrateKbps) * 1000);
        }
        break;
      }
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
