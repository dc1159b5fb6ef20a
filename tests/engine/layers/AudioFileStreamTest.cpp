#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "LayersTestUtil.h"
#include "engine/AdtsHeader.h"
#include "engine/AudioFileStream.h"
#include "engine/MpegHeader.h"

namespace lumitune {
namespace {

using musicgen::Mp3Spec;
using musicgen::RateControl;
using test::ParseInChunks;
using test::ParseWhole;
using test::Spec;
using test::Variant;
using test::Variants;

class ParserVariantTest : public ::testing::TestWithParam<Variant> {};

// Frame length from a header, as far as these tests need it.
std::size_t InfoFrameLength(const musicgen::Mp3File& f) {
  // The Info frame is the first frame; its length is where the second header starts.
  for (std::size_t at = f.firstFrameOffset + 4; at + 1 < f.bytes.size(); ++at) {
    if (f.bytes[at] == f.bytes[f.firstFrameOffset] && f.bytes[at + 1] == f.bytes[f.firstFrameOffset + 1]) {
      return at - f.firstFrameOffset;
    }
  }
  return 0;
}

TEST_P(ParserVariantTest, HandsOutEveryAudioFrameAndNothingElse) {
  const Variant& v = GetParam();
  const musicgen::Mp3File file = musicgen::MakeMp3(v.spec);
  ASSERT_FALSE(file.bytes.empty());
  const test::ParseResult r = ParseWhole(file.bytes);
  ASSERT_EQ(r.status, noErr);
  EXPECT_EQ(r.packets.size(), file.audioFrames);

  const std::size_t audioStart = file.firstFrameOffset + (v.spec.infoHeader ? InfoFrameLength(file) : 0);
  const std::size_t audioEnd = file.bytes.size() - (v.spec.id3v1 ? 128 : 0);
  EXPECT_EQ(r.dataOffset, std::int64_t(audioStart));
  // The packets laid end to end are exactly the audio frames: no tag, Info frame or gap among them.
  std::vector<std::uint8_t> joined;
  for (const auto& p : r.packets) joined.insert(joined.end(), p.begin(), p.end());
  EXPECT_TRUE(joined == std::vector<std::uint8_t>(file.bytes.begin() + std::ptrdiff_t(audioStart),
                                                  file.bytes.begin() + std::ptrdiff_t(audioEnd)));

  EXPECT_EQ(r.format.mSampleRate, v.spec.sampleRate);
  EXPECT_EQ(r.format.mFormatID, kAudioFormatMPEGLayer3);
  EXPECT_EQ(r.format.mChannelsPerFrame, std::uint32_t(v.spec.channels));
  EXPECT_EQ(r.format.mFramesPerPacket, std::uint32_t(musicgen::SamplesPerFrame(v.spec.sampleRate)));
  if (v.spec.infoHeader) {
    EXPECT_EQ(r.dataOffset + std::int64_t(r.byteCount), std::int64_t(audioEnd));
    EXPECT_EQ(r.packetCount, file.audioFrames) << "the stated frame count, the tag's own frame not counted";
  } else {
    EXPECT_EQ(std::count(r.properties.begin(), r.properties.end(), kAudioFileStreamProperty_AudioDataPacketCount), 0);
  }
  // Format and layout come first, then readiness, then packets.
  ASSERT_GE(r.properties.size(), 3u);
  EXPECT_EQ(r.properties.front(), kAudioFileStreamProperty_DataFormat);
  EXPECT_EQ(r.properties.back(), kAudioFileStreamProperty_ReadyToProducePackets);
}

TEST_P(ParserVariantTest, ChunkSizesDoNotChangeThePackets) {
  const musicgen::Mp3File file = musicgen::MakeMp3(GetParam().spec);
  const test::ParseResult whole = ParseWhole(file.bytes);
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> size(1, 3000);
  const std::vector<std::pair<const char*, std::function<std::size_t()>>> chunkings = {
      {"1", [] { return std::size_t(1); }},
      {"7", [] { return std::size_t(7); }},
      {"8192", [] { return std::size_t(8192); }},
      {"random", [&] { return size(random); }},
  };
  for (const auto& [name, next] : chunkings) {
    const test::ParseResult r = ParseInChunks(file.bytes, next);
    EXPECT_EQ(r.status, noErr) << name;
    EXPECT_TRUE(r.packets == whole.packets) << "chunks of " << name;
    EXPECT_EQ(r.dataOffset, whole.dataOffset) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Generated, ParserVariantTest, ::testing::ValuesIn(Variants()),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<std::uint8_t> TestFile(bool info = true, RateControl rate = RateControl::CBR) {
  Mp3Spec s = Spec(rate, 44100, 2, info);
  s.seconds = 3;
  return musicgen::MakeMp3(s).bytes;
}

TEST(ParserTest, GarbageBetweenFramesIsSkipped) {
  const std::vector<std::uint8_t> bytes = TestFile(false);
  const test::ParseResult clean = ParseWhole(bytes);
  ASSERT_GT(clean.packets.size(), 20u);
  // Garbage after the tenth frame, with a stray sync word in it that the next header does not confirm.
  std::size_t at = std::size_t(clean.dataOffset);
  for (int i = 0; i < 10; ++i) at += clean.packets[std::size_t(i)].size();
  std::vector<std::uint8_t> dirty(bytes.begin(), bytes.begin() + std::ptrdiff_t(at));
  const std::uint8_t junk[] = {0x00, 0x12, 0xFF, 0xFB, 0x90, 0x64, 0x55, 0xFF, 0x00, 0x77, 0xAB};
  for (int i = 0; i < 50; ++i) dirty.insert(dirty.end(), std::begin(junk), std::end(junk));
  dirty.insert(dirty.end(), bytes.begin() + std::ptrdiff_t(at), bytes.end());
  const test::ParseResult r = ParseWhole(dirty);
  EXPECT_EQ(r.status, noErr);
  EXPECT_TRUE(r.packets == clean.packets);
}

TEST(ParserTest, TagsAroundTheAudioAreNotPackets) {
  const std::vector<std::uint8_t> bytes = TestFile(false);
  const test::ParseResult clean = ParseWhole(bytes);
  // An ID3v2.4 tag with a footer in front; an APEv2 tag and an ID3v1 tag behind.
  std::vector<std::uint8_t> tagged = {'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 20};
  tagged.insert(tagged.end(), 20, 0xFF);  // tag body full of sync-looking bytes
  const std::uint8_t footer[10] = {'3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, 20};
  tagged.insert(tagged.end(), std::begin(footer), std::end(footer));
  tagged.insert(tagged.end(), bytes.begin(), bytes.end());
  std::vector<std::uint8_t> ape = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07, 0, 0, 40, 0, 0, 0,
                                   1, 0, 0, 0, 0, 0, 0, 0xA0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::uint8_t item[] = {4, 0, 0, 0, 0, 0, 0, 0, 'T', 'i', 't', 'l', 'e', 0, 0xFF, 0xFB, 0x90, 0x64};
  ape.insert(ape.end(), std::begin(item), std::end(item));
  ape.insert(ape.end(), ape.begin(), ape.begin() + 32);
  tagged.insert(tagged.end(), ape.begin(), ape.end());
  std::vector<std::uint8_t> id3v1(128, 0xFF);
  id3v1[0] = 'T', id3v1[1] = 'A', id3v1[2] = 'G';
  tagged.insert(tagged.end(), id3v1.begin(), id3v1.end());
  const test::ParseResult r = ParseInChunks(tagged, [] { return std::size_t(333); });
  EXPECT_EQ(r.status, noErr);
  EXPECT_EQ(r.dataOffset, clean.dataOffset + 40);
  EXPECT_TRUE(r.packets == clean.packets);
}

TEST(ParserTest, VbriHeaderGivesTheByteCount) {
  const std::vector<std::uint8_t> bytes = TestFile(true);
  const test::ParseResult info = ParseWhole(bytes);
  // The same first frame, now carrying a Fraunhofer VBRI header in place of the Info tag.
  std::vector<std::uint8_t> vbri = bytes;
  const std::size_t frame = std::size_t(info.dataOffset) - 417;  // the Info frame of a 128 kbit/s file
  std::fill(vbri.begin() + std::ptrdiff_t(frame) + 4, vbri.begin() + std::ptrdiff_t(info.dataOffset), 0);
  const std::uint32_t total = std::uint32_t(info.byteCount + 417);
  const std::uint32_t frames = std::uint32_t(info.packets.size());
  std::uint8_t header[18] = {'V', 'B', 'R', 'I', 0, 1, 0, 0, 0, 50};
  for (int i = 0; i < 4; ++i) {
    header[10 + i] = std::uint8_t(total >> (24 - 8 * i));
    header[14 + i] = std::uint8_t(frames >> (24 - 8 * i));
  }
  std::copy(std::begin(header), std::end(header), vbri.begin() + std::ptrdiff_t(frame) + 36);
  const test::ParseResult r = ParseWhole(vbri);
  EXPECT_EQ(r.dataOffset, info.dataOffset);
  EXPECT_EQ(r.byteCount, info.byteCount);
  EXPECT_EQ(r.packetCount, frames);
  EXPECT_TRUE(r.packets == info.packets);
}

TEST(ParserTest, TruncatedFilesEndCleanly) {
  const std::vector<std::uint8_t> bytes = TestFile();
  const test::ParseResult whole = ParseWhole(bytes);
  for (std::size_t cut : {std::size_t(1), std::size_t(3), std::size_t(5), std::size_t(200), bytes.size() / 2,
                          bytes.size() - 1}) {
    const std::vector<std::uint8_t> head(bytes.begin(), bytes.begin() + std::ptrdiff_t(cut));
    const test::ParseResult r = ParseWhole(head);
    EXPECT_EQ(r.status, noErr) << cut;
    // Only whole frames come out, and they are the file's first frames.
    ASSERT_LE(r.packets.size(), whole.packets.size());
    EXPECT_TRUE(std::equal(r.packets.begin(), r.packets.end(), whole.packets.begin())) << cut;
  }
  const std::vector<std::uint8_t> head(bytes.begin(), bytes.end() - 1);
  EXPECT_EQ(ParseWhole(head).packets.size(), whole.packets.size() - 1);
}

// A packet from noise must be a frame the strict rule would take: a valid header whose length is the
// packet's, the first one followed by as many agreeing headers as its kind needs, all of one stream.
::testing::AssertionResult OnlyChainedFrames(const std::vector<std::uint8_t>& input, const test::ParseResult& r,
                                             std::uint32_t hint) {
  if (r.packets.empty()) return ::testing::AssertionSuccess();
  struct Header {
    bool adts = false;
    std::uint32_t length = 0;
    MpegHeader mpeg;
    AdtsHeader aac;
  };
  auto read = [](const std::uint8_t* p, std::size_t n, Header* h) {
    if (n >= 7 && ParseAdtsHeader(p, &h->aac)) {
      h->adts = true;
      h->length = h->aac.length;
      return true;
    }
    if (n >= 4 && ParseMpegHeader(p, &h->mpeg) == MpegHeaderKind::Valid) {
      h->length = h->mpeg.length;
      return true;
    }
    return false;
  };
  auto same = [](const Header& a, const Header& b) {
    return a.adts == b.adts && (a.adts ? SameAdtsStream(a.aac, b.aac) : SameMpegStream(a.mpeg, b.mpeg));
  };
  Header first;
  for (std::size_t i = 0; i < r.packets.size(); ++i) {
    const auto& p = r.packets[i];
    Header h;
    if (!read(p.data(), p.size(), &h) || h.length != p.size()) {
      return ::testing::AssertionFailure() << "packet " << i << " is no whole frame";
    }
    if (i == 0) first = h;
    if (!same(first, h)) return ::testing::AssertionFailure() << "packet " << i << " is of another stream";
  }
  const auto at = std::search(input.begin(), input.end(), r.packets[0].begin(), r.packets[0].end());
  std::size_t next = std::size_t(at - input.begin()) + r.packets[0].size();
  const int needed = first.adts == (hint == kAudioFileAAC_ADTSType) ? 1 : 2;
  for (int k = 0; k < needed; ++k) {
    Header h;
    if (next >= input.size() || !read(input.data() + next, input.size() - next, &h) || !same(first, h)) {
      return ::testing::AssertionFailure() << "the first packet is not followed by " << needed << " agreeing headers";
    }
    next += h.length;
  }
  return ::testing::AssertionSuccess();
}

TEST(ParserTest, RandomBytesGiveOnlyFramesThatChain) {
  std::mt19937 random(3);
  std::size_t withPackets = 0;
  for (std::uint32_t hint : {kAudioFileMP3Type, kAudioFileAAC_ADTSType}) {
    for (int round = 0; round < 20; ++round) {
      // Noise thick with sync words of both kinds, so that the search meets many candidates.
      std::vector<std::uint8_t> noise(std::size_t(20000 + round * 5000));
      for (std::size_t i = 0; i < noise.size(); ++i) {
        noise[i] = std::uint8_t(random());
        if (i > 0 && noise[i - 1] == 0xFF && random() % 2) noise[i] = (random() % 2) ? 0xF1 : 0xFB;
        if (random() % 16 == 0) noise[i] = 0xFF;
      }
      const test::ParseResult r = ParseInChunks(noise, [] { return std::size_t(4096); }, hint);
      EXPECT_TRUE(OnlyChainedFrames(noise, r, hint)) << "round " << round;
      withPackets += r.packets.empty() ? 0 : 1;
    }
  }
  // Plain random bytes rarely chain; this noise must have made the rule matter at least once.
  EXPECT_GT(withPackets, 0u);
  // Far more noise than any tag or junk before a first frame: the stream is refused.
  std::vector<std::uint8_t> noise(std::size_t(3) << 20);
  for (auto& b : noise) b = std::uint8_t(random() & 0x7F);
  EXPECT_EQ(ParseWhole(noise).status, kAudioFileStreamError_InvalidFile);
}

TEST(ParserTest, HugeTagClaimsDoNotHoldMemoryOrLoop) {
  const std::vector<std::uint8_t> bytes = TestFile(false);
  // A well-formed ID3v2 header claiming the largest size it can say: everything after it is tag.
  std::vector<std::uint8_t> tagged = {'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};
  tagged.insert(tagged.end(), bytes.begin(), bytes.end());
  test::ParseResult r = ParseInChunks(tagged, [] { return std::size_t(8192); });
  EXPECT_EQ(r.status, noErr);
  EXPECT_TRUE(r.packets.empty());
  // "2 GB" with bytes that are not sync-safe: not a tag at all, so the frames behind it still play.
  std::vector<std::uint8_t> bogus = {'I', 'D', '3', 3, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF};
  bogus.insert(bogus.end(), bytes.begin(), bytes.end());
  r = ParseWhole(bogus);
  EXPECT_EQ(r.status, noErr);
  EXPECT_EQ(r.packets.size(), ParseWhole(bytes).packets.size());
}

TEST(ParserTest, ReservedSampleRateAndFreeFormatAreNotPlayed) {
  std::vector<std::uint8_t> bytes = TestFile(false);
  const test::ParseResult clean = ParseWhole(bytes);
  std::vector<std::uint8_t> reserved = bytes;
  std::size_t at = std::size_t(clean.dataOffset);
  for (const auto& p : clean.packets) {
    reserved[at + 2] |= 0x0C;  // sample-rate index 3
    at += p.size();
  }
  test::ParseResult r = ParseWhole(reserved);
  EXPECT_TRUE(r.packets.empty());

  std::vector<std::uint8_t> free = bytes;
  free[std::size_t(clean.dataOffset) + 2] &= 0x0F;  // bit-rate index 0 on the first frame
  r = ParseWhole(free);
  EXPECT_EQ(r.status, kAudioFileStreamError_UnsupportedDataFormat);
  EXPECT_TRUE(r.packets.empty());
  // The error stays: the stream is not played on.
}

void IgnoreProperty(void*, AudioFileStreamID, AudioFileStreamPropertyID, std::uint32_t*) {}

// A parser fed by hand, for properties and seeking.
struct Fed {
  AudioFileStreamID stream = nullptr;
  std::vector<std::vector<std::uint8_t>> packets;
  Fed() {
    AudioFileStreamOpen(this, IgnoreProperty, &Fed::OnPackets, kAudioFileMP3Type, &stream);
  }
  ~Fed() { AudioFileStreamClose(stream); }
  static void OnPackets(void* client, std::uint32_t, std::uint32_t n, const void* data,
                        AudioStreamPacketDescription* d) {
    auto* self = static_cast<Fed*>(client);
    const auto* b = static_cast<const std::uint8_t*>(data);
    for (std::uint32_t i = 0; i < n; ++i) {
      self->packets.emplace_back(b + d[i].mStartOffset, b + d[i].mStartOffset + d[i].mDataByteSize);
    }
  }
  OSStatus Feed(const std::uint8_t* p, std::size_t n, std::uint32_t flags = 0) {
    return AudioFileStreamParseBytes(stream, std::uint32_t(n), p, flags);
  }
};

TEST(ParserTest, PropertiesOfAnMp3Stream) {
  const std::vector<std::uint8_t> bytes = TestFile(true);
  Fed f;
  std::uint32_t size = 0;
  bool writable = true;
  // Nothing is known before the first frame.
  EXPECT_NE(AudioFileStreamGetPropertyInfo(f.stream, kAudioFileStreamProperty_DataFormat, &size, &writable), noErr);
  ASSERT_EQ(f.Feed(bytes.data(), bytes.size()), noErr);
  std::uint32_t upper = 0;
  size = 4;
  ASSERT_EQ(AudioFileStreamGetProperty(f.stream, kAudioFileStreamProperty_PacketSizeUpperBound, &size, &upper), noErr);
  EXPECT_EQ(upper, 1045u);  // 320 kbit/s at 44.1 kHz with padding
  std::uint32_t lower = 0;
  size = 4;
  ASSERT_EQ(AudioFileStreamGetProperty(f.stream, kAudioFileStreamProperty_PacketSizeLowerBound, &size, &lower), noErr);
  EXPECT_EQ(lower, 104u);  // 32 kbit/s at 44.1 kHz without padding
  std::uint32_t ready = 0;
  size = 4;
  ASSERT_EQ(AudioFileStreamGetProperty(f.stream, kAudioFileStreamProperty_ReadyToProducePackets, &size, &ready),
            noErr);
  EXPECT_EQ(ready, 1u);
  for (AudioFileStreamPropertyID id : {kAudioFileStreamProperty_FormatList, kAudioFileStreamProperty_MagicCookieData}) {
    EXPECT_NE(AudioFileStreamGetPropertyInfo(f.stream, id, &size, &writable), noErr);
  }
  AudioStreamBasicDescription asbd{};
  size = 10;
  EXPECT_EQ(AudioFileStreamGetProperty(f.stream, kAudioFileStreamProperty_DataFormat, &size, &asbd),
            kAudioFileStreamError_BadPropertySize);
}

TEST(ParserTest, SeekIsExactForSeenPacketsAndEstimatedOtherwise) {
  for (bool info : {true, false}) {
    const std::vector<std::uint8_t> bytes = TestFile(info, RateControl::VBR);
    const test::ParseResult all = ParseWhole(bytes);
    ASSERT_GT(all.packets.size(), 100u);
    std::vector<std::int64_t> offsets;
    std::int64_t at = 0;
    for (const auto& p : all.packets) {
      offsets.push_back(at);
      at += std::int64_t(p.size());
    }
    Fed f;
    // The first half of the file, then ask for packets on both sides of what was seen.
    const std::size_t half = std::size_t(all.dataOffset + offsets[60]);
    ASSERT_EQ(f.Feed(bytes.data(), half), noErr);
    std::int64_t offset = -1;
    std::uint32_t flags = 0;
    ASSERT_EQ(AudioFileStreamSeek(f.stream, 90, &offset, &flags), noErr);
    EXPECT_EQ(flags & kAudioFileStreamSeekFlag_OffsetIsEstimated, kAudioFileStreamSeekFlag_OffsetIsEstimated);
    EXPECT_NEAR(double(offset), double(offsets[90]), double(offsets[90]) * 0.25) << info;

    flags = 0;
    ASSERT_EQ(AudioFileStreamSeek(f.stream, 25, &offset, &flags), noErr);
    EXPECT_EQ(flags & kAudioFileStreamSeekFlag_OffsetIsEstimated, 0u);
    EXPECT_EQ(offset, offsets[25]);
    // The data from there on, as a range request would bring it, continues with packet 25.
    f.packets.clear();
    const std::size_t from = std::size_t(all.dataOffset + offset);
    ASSERT_EQ(f.Feed(bytes.data() + from, bytes.size() - from, kAudioFileStreamParseFlag_Discontinuity), noErr);
    ASSERT_EQ(f.packets.size(), all.packets.size() - 25);
    EXPECT_TRUE(f.packets.front() == all.packets[25]);
    // Having seen the rest now, a seek to packet 90 is exact.
    flags = 0;
    ASSERT_EQ(AudioFileStreamSeek(f.stream, 90, &offset, &flags), noErr);
    EXPECT_EQ(flags & kAudioFileStreamSeekFlag_OffsetIsEstimated, 0u);
    EXPECT_EQ(offset, offsets[90]);
  }
}

TEST(ParserTest, ResynchronisesAfterAJumpIntoTheMiddleOfAFrame) {
  const std::vector<std::uint8_t> bytes = TestFile(false);
  const test::ParseResult all = ParseWhole(bytes);
  Fed f;
  ASSERT_EQ(f.Feed(bytes.data(), 3000), noErr);
  const std::size_t before = f.packets.size();
  // A jump to an arbitrary byte: the frame cut in half is dropped, later frames come out whole.
  const std::size_t from = bytes.size() / 2 + 77;
  ASSERT_EQ(f.Feed(bytes.data() + from, 5, kAudioFileStreamParseFlag_Discontinuity), noErr);
  ASSERT_EQ(f.Feed(bytes.data() + from + 5, bytes.size() - from - 5, kAudioFileStreamParseFlag_Discontinuity),
            noErr);
  ASSERT_GT(f.packets.size(), before);
  for (std::size_t i = before; i < f.packets.size(); ++i) {
    EXPECT_NE(std::find(all.packets.begin(), all.packets.end(), f.packets[i]), all.packets.end()) << i;
  }
  EXPECT_TRUE(f.packets.back() == all.packets.back());
}

}  // namespace
}  // namespace lumitune
