#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "LayersTestUtil.h"

// The queue decodes with libmpg123, as the mpg123 command does: what the offline output writes must be
// the command's own WAV sample for sample. Both sides keep every frame whole: gapless trimming is off in
// the queue (it never sees the Info frame that would drive it) and off in the command (--no-gapless).
namespace lumitune {
namespace {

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
  AudioOutputConfig output;
  output.kind = AudioOutputConfig::Kind::Offline;
  output.speed = 0;
  output.wavPath = ours;
  {
    test::QueueHarness q;
    ASSERT_EQ(q.Make(parsed.format, output, 16, 8192), noErr);
    ASSERT_TRUE(q.PlayAll(parsed.packets, 3));
  }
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
