#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "LayersTestUtil.h"

// The queue decodes with libmpg123, as the mpg123 command does: what the offline output writes must be
// the command's own WAV sample for sample. Both sides keep every frame whole: gapless trimming is off in
// the queue (it never sees the Info frame that would drive it) and off in the command (--no-gapless).
namespace lumitune {
namespace {

// Plays the packets through a queue of 16 buffers into an unpaced offline output that writes `wav`;
// the queue is disposed of (and the file closed) before it returns.
void PlayToWav(const AudioStreamBasicDescription& format, const std::vector<std::vector<std::uint8_t>>& packets,
               const std::string& wav, std::uint32_t bufferSize, std::size_t perBuffer) {
  AudioOutputConfig output;
  output.kind = AudioOutputConfig::Kind::Offline;
  output.speed = 0;
  output.wavPath = wav;
  test::QueueHarness q;
  ASSERT_EQ(q.Make(format, output, 16, bufferSize), noErr);
  ASSERT_TRUE(q.PlayAll(packets, perBuffer));
}

class DecoderCompareTest : public ::testing::TestWithParam<test::Variant> {};

TEST_P(DecoderCompareTest, QueueOutputEqualsTheMpg123Command) {
  const test::Variant& v = GetParam();
  const musicgen::Mp3File file = musicgen::MakeMp3(v.spec);
  ASSERT_FALSE(file.bytes.empty());
  const std::string dir = test::ScratchDir();
  const std::string mp3 = dir + "/" + v.name + ".mp3";
  const std::string reference = dir + "/" + v.name + ".mpg123.wav";
  const std::string ours = dir + "/" + v.name + ".queue.wav";
  std::ofstream(mp3, std::ios::binary).write(reinterpret_cast<const char*>(file.bytes.data()),
                                             std::streamsize(file.bytes.size()));
  const std::string command = "mpg123 -q --no-gapless -w '" + reference + "' '" + mp3 + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  const test::ParseResult parsed = test::ParseWhole(file.bytes);
  ASSERT_EQ(parsed.packets.size(), file.audioFrames);
  ASSERT_NO_FATAL_FAILURE(PlayToWav(parsed.format, parsed.packets, ours, 8192, 3));
  int channels = 0, rate = 0, refChannels = 0, refRate = 0;
  const std::vector<std::int16_t> got = test::ReadWavSamples(ours, &channels, &rate);
  const std::vector<std::int16_t> want = test::ReadWavSamples(reference, &refChannels, &refRate);
  EXPECT_EQ(channels, refChannels);
  EXPECT_EQ(rate, refRate);
  ASSERT_FALSE(want.empty());
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(got.size(), file.audioFrames * std::uint64_t(musicgen::SamplesPerFrame(v.spec.sampleRate)) *
                            std::uint64_t(v.spec.channels));
  EXPECT_TRUE(got == want);
}

INSTANTIATE_TEST_SUITE_P(Generated, DecoderCompareTest, ::testing::ValuesIn(test::Variants()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumitune

// AAC: the queue decodes with libfaad2 as the faad command does, so its output must be the command's
// WAV within one step of 16 bits. The files come from ffmpeg's aac encoder; the HE-AAC ones add SBR
// data to its frames and go through the format-list item the parser reports, as the engine takes it.
namespace lumitune {
namespace {

struct AacCase {
  const char* name;
  int rate;
  int channels;
  bool sbr;
};
void PrintTo(const AacCase& c, std::ostream* out) { *out << c.name; }

class AacDecoderCompareTest : public ::testing::TestWithParam<AacCase> {};

TEST_P(AacDecoderCompareTest, QueueOutputMatchesTheFaadCommand) {
  const AacCase& c = GetParam();
  test::AdtsSpec spec;
  spec.seconds = 3;
  spec.sampleRate = c.rate;
  spec.channels = c.channels;
  std::vector<std::uint8_t> bytes = test::MakeAdts(spec);
  ASSERT_FALSE(bytes.empty());
  if (c.sbr) bytes = test::WithSbr(bytes);
  ASSERT_FALSE(bytes.empty());
  const std::string dir = test::ScratchDir();
  const std::string aac = dir + "/" + c.name + ".aac";
  const std::string reference = dir + "/" + c.name + ".faad.wav";
  const std::string ours = dir + "/" + c.name + ".queue.wav";
  test::WriteFile(aac, bytes);
  const std::string command = "faad -q -o '" + reference + "' '" + aac + "' >/dev/null 2>&1";
  ASSERT_TRUE(test::Run(command)) << command;

  const test::ParseResult parsed = test::ParseWhole(bytes);
  ASSERT_EQ(parsed.status, noErr);
  AudioStreamBasicDescription format = parsed.format;
  ASSERT_EQ(parsed.formatList.empty(), !c.sbr);
  if (c.sbr) {
    ASSERT_EQ(parsed.formatList[0].mFormatID, kAudioFormatMPEG4AAC_HE);
    format = parsed.formatList[0];
  }
  ASSERT_NO_FATAL_FAILURE(PlayToWav(format, parsed.packets, ours, 4096, 4));
  int channels = 0, rate = 0, refChannels = 0, refRate = 0;
  const std::vector<std::int16_t> got = test::ReadWavSamples(ours, &channels, &rate);
  const std::vector<std::int16_t> want = test::ReadWavSamples(reference, &refChannels, &refRate);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(channels, refChannels);
  EXPECT_EQ(rate, refRate);
  // At most 24 kHz the decoder puts out twice the core rate (what SBR would decode to); so does faad.
  EXPECT_EQ(rate, c.rate <= 24000 ? 2 * c.rate : c.rate);
  ASSERT_EQ(got.size(), want.size());
  // Every frame but the first, which only fills the decoder's overlap.
  const std::size_t framesPerPacket = c.rate <= 24000 ? 2048 : 1024;
  EXPECT_EQ(got.size(), (parsed.packets.size() - 1) * framesPerPacket * 2);
  std::size_t worst = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    worst = std::max<std::size_t>(worst, std::size_t(std::abs(int(got[i]) - int(want[i]))));
  }
  EXPECT_LE(worst, 1u);
  EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](std::int16_t v) { return std::abs(v) > 1000; }));
}

INSTANTIATE_TEST_SUITE_P(Generated, AacDecoderCompareTest,
                         ::testing::Values(AacCase{"lc_44100_stereo", 44100, 2, false},
                                           AacCase{"lc_44100_mono", 44100, 1, false},
                                           AacCase{"lc_48000_stereo", 48000, 2, false},
                                           AacCase{"lc_48000_mono", 48000, 1, false},
                                           AacCase{"lc_22050_stereo", 22050, 2, false},
                                           AacCase{"lc_22050_mono", 22050, 1, false},
                                           AacCase{"lc_8000_stereo", 8000, 2, false},
                                           AacCase{"lc_8000_mono", 8000, 1, false},
                                           AacCase{"he_22050_stereo", 22050, 2, true},
                                           AacCase{"he_22050_mono", 22050, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AacDownmixTest, MoreThanTwoChannelsArePlayedAsStereo) {
  // The music in the front left channel alone: it must come out on the left and nowhere else.
  for (const char* layout : {"3.0", "5.1", "7.1"}) {
    SCOPED_TRACE(layout);
    test::AdtsSpec spec;
    spec.seconds = 1;
    spec.sampleRate = 48000;
    spec.layout = layout;
    const test::ParseResult parsed = test::ParseWhole(test::MakeAdts(spec));
    ASSERT_GT(parsed.packets.size(), 10u);
    ASSERT_GT(parsed.format.mChannelsPerFrame, 2u);
    const std::string ours = test::ScratchDir() + "/downmix-" + layout + ".wav";
    ASSERT_NO_FATAL_FAILURE(PlayToWav(parsed.format, parsed.packets, ours, 8192, 2));
    int channels = 0;
    const std::vector<std::int16_t> got = test::ReadWavSamples(ours, &channels);
    EXPECT_EQ(channels, 2);
    ASSERT_EQ(got.size(), (parsed.packets.size() - 1) * 1024 * 2);
    int left = 0, right = 0;
    for (std::size_t i = 0; i + 1 < got.size(); i += 2) {
      left = std::max(left, std::abs(int(got[i])));
      right = std::max(right, std::abs(int(got[i + 1])));
    }
    EXPECT_GT(left, 500);
    EXPECT_LE(right, 2);
  }
}

}  // namespace
}  // namespace lumitune
