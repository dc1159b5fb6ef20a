/*
 * Checks the generator without an outside decoder: equal settings give equal bytes, impossible
 * settings are refused, and synthesised sound has the right length and loudness. The command-line
 * tool is run through a shell to compare its messages and exit status. Covers are read back by a
 * small PNG reader built on zlib, which checks the chunk checksums and hands the inflated rows to
 * the test, where single pixels are looked up.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "base/FileUtil.h"
#include "tests/tools/ToolsTestUtil.h"
#include "tools/musicgen/MusicGen.h"

using namespace lumitune::musicgen;
using lumitune::testing::TempDir;

namespace {

TEST(MusicGen, SameSpecAndSeedGiveTheSameBytes) {
  Mp3Spec spec;
  spec.seconds = 0.8;
  spec.rate = RateControl::VBR;
  Mp3File a = MakeMp3(spec), b = MakeMp3(spec);
  // A refused spec gives empty bytes, and two empty results would compare equal too, so that case
  // is ruled out first.
  ASSERT_FALSE(a.bytes.empty());
  EXPECT_EQ(a.bytes, b.bytes);
  spec.seed = 2;
  EXPECT_NE(MakeMp3(spec).bytes, a.bytes);
}

TEST(MusicGen, RefusesWhatCannotBeEncoded) {
  Mp3Spec badRate;
  badRate.sampleRate = 44000;
  Mp3Spec badChannels;
  badChannels.channels = 3;
  Mp3Spec noLength;
  noLength.seconds = 0;
  Mp3Spec tooLong;  // would not fit in memory: refused, not a crash
  tooLong.seconds = 100000;
  Mp3Spec noRoomForInfo;  // a 144-byte frame cannot hold the LAME tag
  noRoomForInfo.sampleRate = 16000;
  noRoomForInfo.channels = 1;
  noRoomForInfo.kbps = 32;
  for (const Mp3Spec& s : {badRate, badChannels, noLength, tooLong, noRoomForInfo}) EXPECT_TRUE(MakeMp3(s).bytes.empty());
  // The same spec without the Info frame is accepted, which shows that the tag caused the refusal
  // and not the rate. The frame size comes from 72000 * 32 / 16000 = 144.
  noRoomForInfo.infoHeader = false;
  EXPECT_FALSE(MakeMp3(noRoomForInfo).bytes.empty());
  EXPECT_FALSE(WriteMp3((TempDir("mp3-refuse") / "x.mp3").string(), badRate));
}

TEST(MusicGenCommand, RefusesWhatItCannotMakeWithAMessage) {
  const std::string out = (TempDir("musicgen-command") / "x.mp3").string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--seconds 100000", "lumitune-musicgen: --seconds: at most 3600 (one hour) can be made: 100000"},
      {"--seconds abc", "lumitune-musicgen: --seconds: not a number: abc"},
      {"--seconds -2", "lumitune-musicgen: --seconds: must be more than 0: -2"},
      {"--seconds nan", "lumitune-musicgen: --seconds: not a number: nan"},
      {"--rate 44000", "lumitune-musicgen: --rate: MP3 has 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 "
                       "or 48000 Hz: 44000"},
      {"--rate fast", "lumitune-musicgen: --rate: not a whole number: fast"},
      {"--channels 3", "lumitune-musicgen: --channels: must be 1 to 2: 3"},
      {"--vbr 12", "lumitune-musicgen: --vbr: must be 0 to 9: 12"},
      {"--cbr", "lumitune-musicgen: --cbr: needs a value"},
      {"--loud", "lumitune-musicgen: unknown option: --loud"},
  };
  for (const auto& [args, message] : cases) {
    // The shell applies redirections from left to right: standard error goes to the captured
    // output first, then standard output is dropped. The other order would lose the message. The
    // echo adds the exit status as a line of its own.
    const std::string err = lumitune::testing::CommandOutput(std::string(LUMITUNE_MUSICGEN_COMMAND) + " " + out +
                                                              " " + args + " 2>&1 >/dev/null; echo \"status $?\"");
    EXPECT_EQ(err.substr(0, err.find('\n')), message) << args;
    EXPECT_NE(err.find("status 2"), std::string::npos) << args << ": " << err;
  }
  // A refusal must come before the output file is opened for good: no partial or empty song may
  // stay behind.
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(MusicGen, SynthesisHasTheExactLengthAndIsAudible) {
  for (int channels : {1, 2}) {
    std::vector<std::int16_t> pcm = Synthesize(2.0001, 22050, channels, 7);
    // The length is rounded before it is multiplied by the channels: 2.0001 * 22050 = 44102.205
    // gives 44102 sample frames, so 88204 values in stereo.
    ASSERT_EQ(pcm.size(), static_cast<std::size_t>(std::llround(2.0001 * 22050)) * channels);
    double sum = 0;
    for (std::int16_t s : pcm) sum += static_cast<double>(s) * s;
    double rms = std::sqrt(sum / pcm.size());
    EXPECT_GT(rms, 1000) << "too quiet";
    EXPECT_LT(rms, 20000) << "clipping";
    EXPECT_EQ(pcm, Synthesize(2.0001, 22050, channels, 7));
  }
}

// Each byte is widened before the shift; shifted as a plain int, a first byte of 0x80 or more
// would run into the sign bit.
std::uint32_t BigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Reads our own PNG back: chunks with valid CRCs, IHDR, and the inflated RGB rows.
std::vector<std::uint8_t> DecodePngRows(const std::vector<std::uint8_t>& png, int* width) {
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_EQ(std::memcmp(png.data(), kSignature, 8), 0);
  std::vector<std::uint8_t> idat;
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence steps of 12 + len.
  // The CRC covers type and data, so it runs over len + 4 bytes.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    std::uint32_t len = BigEndian32(&png[at]);
    const std::uint8_t* type = &png[at + 4];
    EXPECT_EQ(crc32(0, type, len + 4), BigEndian32(&png[at + 8 + len]));
    if (std::memcmp(type, "IHDR", 4) == 0) *width = static_cast<int>(BigEndian32(&png[at + 8]));
    if (std::memcmp(type, "IDAT", 4) == 0) idat.insert(idat.end(), &png[at + 8], &png[at + 8 + len]);
    at += 12 + len;
  }
  // Covers are taken to be square. A row is one filter byte and three bytes a pixel, so a width of
  // 90 needs 90 * 271 = 24390 bytes. Filters are not undone, so the rows must be stored with
  // filter 0.
  uLongf rawSize = static_cast<uLongf>(*width) * (*width * 3 + 1);
  std::vector<std::uint8_t> raw(rawSize);
  EXPECT_EQ(uncompress(raw.data(), &rawSize, idat.data(), static_cast<uLong>(idat.size())), Z_OK);
  return raw;
}

TEST(MusicGen, CoverIsAColourFieldWithTheInitial) {
  for (const char* initial : {"L", "周", "7"}) {
    int width = 0;
    std::vector<std::uint8_t> raw = DecodePngRows(MakeCoverPng(initial, 0x3366CC, 90), &width);
    ASSERT_EQ(width, 90);
    // Gives the red byte alone. Pixel (0, 45), in the middle of the left edge, is at 45 * 271 + 1
    // = 12196; the check on it accepts red values from 26 to 76.
    auto pixel = [&](int x, int y) { return raw[static_cast<std::size_t>(y) * (90 * 3 + 1) + 1 + x * 3]; };
    // Corners carry the field colour, and some pixels in the middle are ink.
    EXPECT_NEAR(pixel(0, 45), 0x33, 25) << initial;
    int ink = 0;
    for (int y = 20; y < 70; ++y)
      for (int x = 20; x < 70; ++x) ink += pixel(x, y) == 0xF0;
    EXPECT_GT(ink, 100) << initial;
  }
}

}  // namespace
