#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>
#include <random>

#include "LayersTestUtil.h"
#include "engine/AdtsHeader.h"
#include "engine/AudioFileStream.h"

// The parser on AAC in ADTS frames, as ffmpeg's aac encoder writes them from the generator's music.
namespace lumitune {
namespace {

using test::AdtsSpec;
using test::MakeAdts;
using test::ParseInChunks;
using test::ParseWhole;
using test::SplitAdts;

struct AdtsVariant {
  const char* name;
  AdtsSpec spec;
  int channels;  // what the stream carries
};
void PrintTo(const AdtsVariant& v, std::ostream* out) { *out << v.name; }

AdtsSpec Short(int rate, int channels, const std::string& layout = "") {
  AdtsSpec s;
  s.seconds = 1;
  s.sampleRate = rate;
  s.channels = channels;
  s.layout = layout;
  return s;
}

// Every sampling frequency of the table, mono and stereo, and the channel configurations 3 to 7.
std::vector<AdtsVariant> AdtsVariants() {
  return {
      {"r96000_mono", Short(96000, 1), 1},    {"r88200_stereo", Short(88200, 2), 2},
      {"r64000_mono", Short(64000, 1), 1},    {"r48000_stereo", Short(48000, 2), 2},
      {"r44100_mono", Short(44100, 1), 1},    {"r32000_stereo", Short(32000, 2), 2},
      {"r24000_mono", Short(24000, 1), 1},    {"r22050_stereo", Short(22050, 2), 2},
      {"r16000_mono", Short(16000, 1), 1},    {"r12000_stereo", Short(12000, 2), 2},
      {"r11025_mono", Short(11025, 1), 1},    {"r8000_stereo", Short(8000, 2), 2},
      {"r7350_mono", Short(7350, 1), 1},      {"ch3", Short(48000, 2, "3.0"), 3},
      {"ch4", Short(48000, 2, "4.0"), 4},     {"ch5", Short(48000, 2, "5.0"), 5},
      {"ch6", Short(48000, 2, "5.1"), 6},     {"ch8", Short(48000, 2, "7.1"), 8},
  };
}

class AdtsVariantTest : public ::testing::TestWithParam<AdtsVariant> {};

TEST_P(AdtsVariantTest, HandsOutEveryFrameWithTheStreamsFormat) {
  const AdtsVariant& v = GetParam();
  const std::vector<std::uint8_t> bytes = MakeAdts(v.spec);
  ASSERT_FALSE(bytes.empty()) << "ffmpeg could not make " << v.name;
  const auto frames = SplitAdts(bytes);
  ASSERT_GT(frames.size(), 5u);
  // Under the MP3 hint (an address without an extension) as under the ADTS one.
  for (std::uint32_t hint : {kAudioFileMP3Type, kAudioFileAAC_ADTSType}) {
    const test::ParseResult r = ParseWhole(bytes, hint);
    ASSERT_EQ(r.status, noErr);
    EXPECT_TRUE(r.packets == frames);
    EXPECT_EQ(r.dataOffset, 0);
    EXPECT_EQ(r.format.mFormatID, kAudioFormatMPEG4AAC);
    EXPECT_EQ(r.format.mFormatFlags, 2u);  // AAC LC
    EXPECT_EQ(r.format.mSampleRate, v.spec.sampleRate);
    EXPECT_EQ(r.format.mChannelsPerFrame, std::uint32_t(v.channels));
    EXPECT_EQ(r.format.mFramesPerPacket, 1024u);
    EXPECT_TRUE(r.formatList.empty()) << "LC carries no SBR";
  }
  // Frames that span chunks come out whole and the same.
  std::mt19937 random(5);
  std::uniform_int_distribution<std::size_t> size(1, 700);
  for (const std::function<std::size_t()>& next : std::vector<std::function<std::size_t()>>{
           [] { return std::size_t(1); }, [] { return std::size_t(6); }, [&] { return size(random); }}) {
    EXPECT_TRUE(ParseInChunks(bytes, next).packets == frames);
  }
}

INSTANTIATE_TEST_SUITE_P(Generated, AdtsVariantTest, ::testing::ValuesIn(AdtsVariants()),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<std::uint8_t> TestFile(int rate = 44100, int channels = 2) {
  AdtsSpec s;
  s.seconds = 2;
  s.sampleRate = rate;
  s.channels = channels;
  return MakeAdts(s);
}

std::vector<std::uint8_t> Join(const std::vector<std::vector<std::uint8_t>>& frames) {
  std::vector<std::uint8_t> out;
  for (const auto& f : frames) out.insert(out.end(), f.begin(), f.end());
  return out;
}

void SetLength(std::vector<std::uint8_t>& f) {
  const std::size_t n = f.size();
  f[3] = std::uint8_t((f[3] & 0xFC) | (n >> 11));
  f[4] = std::uint8_t(n >> 3);
  f[5] = std::uint8_t((f[5] & 0x1F) | ((n & 7) << 5));
}

TEST(AdtsParserTest, HeadersWithCrcAndMpeg2Ids) {
  const auto frames = SplitAdts(TestFile());
  ASSERT_GT(frames.size(), 20u);
  // The same frames with a CRC word after the header; and with the MPEG-2 ID.
  std::vector<std::vector<std::uint8_t>> crc, mpeg2;
  for (const auto& f : frames) {
    std::vector<std::uint8_t> c(f.begin(), f.begin() + 7);
    c[1] &= 0xFE;  // protection present
    c.push_back(0x12);
    c.push_back(0x34);
    c.insert(c.end(), f.begin() + 7, f.end());
    SetLength(c);
    crc.push_back(c);
    std::vector<std::uint8_t> m = f;
    m[1] |= 0x08;
    mpeg2.push_back(m);
  }
  test::ParseResult r = ParseInChunks(Join(crc), [] { return std::size_t(333); });
  EXPECT_EQ(r.status, noErr);
  EXPECT_TRUE(r.packets == crc);
  r = ParseWhole(Join(mpeg2));
  EXPECT_TRUE(r.packets == mpeg2);
  EXPECT_EQ(r.format.mFormatID, kAudioFormatMPEG4AAC);
  // A stream does not change kind mid-way: MPEG-2 frames among MPEG-4 ones are garbage to it.
  std::vector<std::vector<std::uint8_t>> mixed = frames;
  mixed[10] = mpeg2[10];
  r = ParseWhole(Join(mixed));
  EXPECT_EQ(r.packets.size(), frames.size() - 1);
}

TEST(AdtsParserTest, GarbageBetweenFramesIsSkippedWithTheStrictRule) {
  const auto frames = SplitAdts(TestFile());
  std::vector<std::uint8_t> dirty;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    dirty.insert(dirty.end(), frames[i].begin(), frames[i].end());
    if (i == 9) {
      // Junk with stray ADTS and MPEG sync words that the next header does not confirm.
      const std::uint8_t junk[] = {0x00, 0xFF, 0xF1, 0x50, 0x80, 0x2E, 0x7F, 0xFC, 0x11, 0xFF, 0xFB, 0x90, 0x64, 0x42};
      for (int k = 0; k < 40; ++k) dirty.insert(dirty.end(), std::begin(junk), std::end(junk));
    }
  }
  const test::ParseResult r = ParseInChunks(dirty, [] { return std::size_t(1000); });
  EXPECT_EQ(r.status, noErr);
  EXPECT_TRUE(r.packets == frames);
}

TEST(AdtsParserTest, TheHintIsOnlyAHint) {
  const std::vector<std::uint8_t> aac = TestFile();
  musicgen::Mp3Spec mp3Spec;
  mp3Spec.seconds = 1;
  const std::vector<std::uint8_t> mp3 = musicgen::MakeMp3(mp3Spec).bytes;
  const std::size_t mp3Packets = ParseWhole(mp3).packets.size();
  ASSERT_GT(mp3Packets, 10u);
  for (std::uint32_t hint : {kAudioFileMP3Type, kAudioFileAAC_ADTSType, kAudioFileWAVEType, kAudioFileAIFFType,
                             kAudioFileM4AType, kAudioFileCAFType, 0u}) {
    SCOPED_TRACE(hint);
    test::ParseResult r = ParseWhole(aac, hint);
    EXPECT_EQ(r.status, noErr);
    EXPECT_EQ(r.packets.size(), SplitAdts(aac).size());
    EXPECT_EQ(r.format.mFormatID, kAudioFormatMPEG4AAC);
    r = ParseWhole(mp3, hint);
    EXPECT_EQ(r.status, noErr);
    EXPECT_EQ(r.packets.size(), mp3Packets);
    EXPECT_EQ(r.format.mFormatID, kAudioFormatMPEGLayer3);
  }
}

std::uint32_t FileFormatOf(const std::vector<std::uint8_t>& bytes, std::size_t feed) {
  AudioFileStreamID s = nullptr;
  EXPECT_EQ(AudioFileStreamOpen(nullptr, nullptr, [](void*, std::uint32_t, std::uint32_t, const void*,
                                                     AudioStreamPacketDescription*) {},
                                kAudioFileMP3Type, &s),
            noErr);
  EXPECT_EQ(AudioFileStreamParseBytes(s, std::uint32_t(feed), bytes.data(), 0), noErr);
  std::uint32_t type = 0, size = 4;
  EXPECT_EQ(AudioFileStreamGetProperty(s, kAudioFileStreamProperty_FileFormat, &size, &type), noErr);
  std::uint32_t upper = 0;
  size = 4;
  if (feed > 2000) {
    EXPECT_EQ(AudioFileStreamGetProperty(s, kAudioFileStreamProperty_PacketSizeUpperBound, &size, &upper), noErr);
    EXPECT_EQ(upper, 7u + 2 + 2 * 768 * 2);  // twice the decoder's buffer for two channels, the longest header
  }
  AudioFileStreamClose(s);
  return type;
}

TEST(AdtsParserTest, PropertiesOfAnAdtsStream) {
  const std::vector<std::uint8_t> aac = TestFile();
  EXPECT_EQ(FileFormatOf(aac, 3), kAudioFileMP3Type) << "MP3 until a frame says otherwise";
  EXPECT_EQ(FileFormatOf(aac, aac.size()), kAudioFileAAC_ADTSType);
}

TEST(AdtsParserTest, SbrGivesAFormatListWithHeAacFirst) {
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    const std::vector<std::uint8_t> lc = TestFile(22050, channels);
    const std::vector<std::uint8_t> he = test::WithSbr(lc);
    ASSERT_FALSE(he.empty());
    const test::ParseResult r = ParseWhole(he);
    ASSERT_EQ(r.status, noErr);
    EXPECT_EQ(r.packets.size(), SplitAdts(lc).size());
    // The data format is the core's; the list puts HE-AAC at the rate after SBR first.
    EXPECT_EQ(r.format.mFormatID, kAudioFormatMPEG4AAC);
    EXPECT_EQ(r.format.mSampleRate, 22050);
    ASSERT_EQ(r.formatList.size(), 2u);
    EXPECT_EQ(r.formatList[0].mFormatID, kAudioFormatMPEG4AAC_HE);
    EXPECT_EQ(r.formatList[0].mSampleRate, 44100);
    EXPECT_EQ(r.formatList[0].mFramesPerPacket, 2048u);
    EXPECT_EQ(r.formatList[0].mChannelsPerFrame, std::uint32_t(channels));
    EXPECT_EQ(r.formatList[1].mFormatID, kAudioFormatMPEG4AAC);
    EXPECT_EQ(r.formatList[1].mSampleRate, 22050);
    // Reported after the data format and before the first packets.
    const auto& p = r.properties;
    const auto list = std::find(p.begin(), p.end(), kAudioFileStreamProperty_FormatList);
    ASSERT_NE(list, p.end());
    EXPECT_LT(std::find(p.begin(), p.end(), kAudioFileStreamProperty_DataFormat), list);
    EXPECT_LT(list, std::find(p.begin(), p.end(), kAudioFileStreamProperty_ReadyToProducePackets));
  }
}

TEST(AdtsParserTest, BrokenStreamsEndCleanly) {
  const std::vector<std::uint8_t> bytes = TestFile();
  const auto frames = SplitAdts(bytes);
  // Truncated anywhere: only whole frames, the file's first ones.
  for (std::size_t cut : {std::size_t(1), std::size_t(6), std::size_t(9), bytes.size() / 3, bytes.size() - 1}) {
    const test::ParseResult r = ParseWhole(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(cut)));
    EXPECT_EQ(r.status, noErr) << cut;
    ASSERT_LE(r.packets.size(), frames.size());
    EXPECT_TRUE(std::equal(r.packets.begin(), r.packets.end(), frames.begin())) << cut;
  }
  // Reserved sampling-frequency indexes (13, 14) and the escape (15): no frame at all.
  for (int index : {13, 14, 15}) {
    std::vector<std::vector<std::uint8_t>> reserved = frames;
    for (auto& f : reserved) f[2] = std::uint8_t((f[2] & 0xC3) | (index << 2));
    const test::ParseResult r = ParseWhole(Join(reserved));
    EXPECT_EQ(r.status, noErr);
    EXPECT_TRUE(r.packets.empty()) << index;
  }
  // SSR, the object type the decoder does not know: refused once its frames are found.
  std::vector<std::vector<std::uint8_t>> ssr = frames;
  for (auto& f : ssr) f[2] = std::uint8_t((f[2] & 0x3F) | (2 << 6));
  test::ParseResult r = ParseWhole(Join(ssr));
  EXPECT_EQ(r.status, kAudioFileStreamError_UnsupportedDataFormat);
  EXPECT_TRUE(r.packets.empty());
  // A WAV file of our music, longer than the search for a first frame: no audio we play.
  const std::vector<std::uint8_t> wav = musicgen::MakeWav(15, 44100, 2, 1);
  r = ParseInChunks(wav, [] { return std::size_t(8192); });
  EXPECT_EQ(r.status, kAudioFileStreamError_InvalidFile);
  EXPECT_TRUE(r.packets.empty());
}

TEST(AdtsParserTest, SeeksLandOnFrames) {
  const std::vector<std::uint8_t> bytes = TestFile();
  const auto frames = SplitAdts(bytes);
  std::vector<std::uint32_t> collected;
  AudioFileStreamID s = nullptr;
  ASSERT_EQ(AudioFileStreamOpen(&collected, nullptr,
                                [](void* c, std::uint32_t, std::uint32_t n, const void*, AudioStreamPacketDescription*) {
                                  static_cast<std::vector<std::uint32_t>*>(c)->push_back(n);
                                },
                                kAudioFileMP3Type, &s),
            noErr);
  ASSERT_EQ(AudioFileStreamParseBytes(s, std::uint32_t(bytes.size()), bytes.data(), 0), noErr);
  std::int64_t offset = -1;
  std::uint32_t flags = 0;
  ASSERT_EQ(AudioFileStreamSeek(s, 30, &offset, &flags), noErr);
  EXPECT_EQ(flags & kAudioFileStreamSeekFlag_OffsetIsEstimated, 0u);
  std::int64_t expected = 0;
  for (int i = 0; i < 30; ++i) expected += std::int64_t(frames[std::size_t(i)].size());
  EXPECT_EQ(offset, expected);
  AudioFileStreamClose(s);
}

}  // namespace
}  // namespace lumitune

namespace lumitune {
namespace {

// Large blocks come from mmap and count apart from the rest.
std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

TEST(AdtsParserTest, AnEndlessStreamKeepsAFixedSizePacketIndex) {
  // One frame over and over, a radio stream that never ends; the heap must not grow with it.
  test::AdtsSpec spec;
  spec.seconds = 1;
  spec.sampleRate = 8000;
  spec.channels = 1;
  spec.kbps = 8;
  const auto frames = SplitAdts(MakeAdts(spec));
  ASSERT_GT(frames.size(), 3u);
  const std::vector<std::uint8_t> frame = frames[2];
  std::vector<std::uint8_t> chunk;
  while (chunk.size() < 64 * 1024) chunk.insert(chunk.end(), frame.begin(), frame.end());
  const std::size_t perChunk = chunk.size() / frame.size();
  std::size_t packets = 0;
  AudioFileStreamID s = nullptr;
  ASSERT_EQ(AudioFileStreamOpen(&packets, nullptr,
                                [](void* c, std::uint32_t, std::uint32_t n, const void*, AudioStreamPacketDescription*) {
                                  *static_cast<std::size_t*>(c) += n;
                                },
                                kAudioFileMP3Type, &s),
            noErr);
  auto feed = [&](std::size_t frameCount) {
    for (std::size_t done = 0; done < frameCount; done += perChunk) {
      ASSERT_EQ(AudioFileStreamParseBytes(s, std::uint32_t(chunk.size()), chunk.data(), 0), noErr);
    }
  };
  feed(20000);
  const std::size_t heap = HeapInUse();
  feed(400000);
  EXPECT_GT(packets, 400000u);
  // A few pages of slack for the allocator; an index of every packet would have taken megabytes.
  EXPECT_LT(HeapInUse(), heap + 128 * 1024);
  // Seeks stay exact for the packets the table still keeps, and near for the others.
  const std::int64_t size = std::int64_t(frame.size());
  std::int64_t offset = -1;
  std::uint32_t flags = 0;
  ASSERT_EQ(AudioFileStreamSeek(s, 0, &offset, &flags), noErr);
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(flags & kAudioFileStreamSeekFlag_OffsetIsEstimated, 0u);
  bool someExact = false;
  for (std::int64_t packet : {65536, 131072, 262144, 262145, 300001}) {
    flags = 0;
    ASSERT_EQ(AudioFileStreamSeek(s, packet, &offset, &flags), noErr);
    // The frames here are all alike: an estimate from the average size is exact too.
    EXPECT_EQ(offset, packet * size) << packet;
    someExact |= (flags & kAudioFileStreamSeekFlag_OffsetIsEstimated) == 0;
  }
  EXPECT_TRUE(someExact);
  AudioFileStreamClose(s);
}

}  // namespace
}  // namespace lumitune
