/*
 * Encodes songs with the generator and lets two independent readers judge the bytes: a small walk
 * over the frame headers and the mpg123 command. The parameterised test turns one row of settings
 * into an MP3 on disk, compares the walk with the figures the generator reports, then counts the
 * samples mpg123 decodes from the same file. The other tests check that mpg123 shows the ID3v2
 * text, and that demo songs served over HTTP play at their stated lengths. mpg123 has to be
 * installed, since its output is what gets measured.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "base/FileUtil.h"
#include "tests/tools/ToolsTestUtil.h"
#include "support/TestHttp.h"
#include "tools/musicgen/MusicGen.h"
#include "tools/service/MusicService.h"

// Compared with the mpg123 command: run in the plain build only.
using namespace lumitune::musicgen;
using lumitune::testing::Mpg123Samples;
using lumitune::testing::TempDir;
using namespace lumitune::testing;

namespace {

// What a walk over the MPEG frame headers finds, written independently of the generator.
struct FrameWalk {
  std::size_t frames = 0;         // every frame, the Info frame included
  bool firstIsInfo = false;       // "Xing" or "Info" in the first frame
  int sampleRate = 0, channels = 0;
  std::size_t endOffset = 0;      // where the last frame ends
  // True once one whole frame was read. It does not say that the walk reached the end of the data,
  // so the caller compares endOffset with the file size itself.
  bool ok = false;
};

// Hops from header to header by the computed frame length and stops at the first bytes that are no
// valid Layer III header. A trailing ID3v1 tag ends the walk this way, since "T" is not 0xFF.
FrameWalk WalkFrames(const std::vector<std::uint8_t>& b, std::size_t at) {
  // The rows follow the header's two version bits: 0 is MPEG 2.5, 1 is reserved, 2 is MPEG 2 and 3
  // is MPEG 1.
  static const int kRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  static const int kKbpsV1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const int kKbpsV2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  FrameWalk w;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF || (b[at + 1] & 0xE0) != 0xE0) break;
    int version = (b[at + 1] >> 3) & 3, layer = (b[at + 1] >> 1) & 3;
    int brIndex = b[at + 2] >> 4, srIndex = (b[at + 2] >> 2) & 3, padding = (b[at + 2] >> 1) & 1;
    if (version == 1 || layer != 1 || srIndex == 3) break;
    int kbps = version == 3 ? kKbpsV1[brIndex] : kKbpsV2[brIndex];
    int rate = kRates[version][srIndex];
    // Bitrate indexes 0 and 15 give no length to hop by, so the walk has to end here.
    if (kbps == 0) break;
    // An MPEG 1 frame holds 1152 samples and the lower versions 576, hence 144 or 72 bytes per
    // unit of bit rate over sample rate. At 128 kbit/s and 44100 Hz, 144000 * 128 / 44100 rounds
    // down to 417 bytes, or 418 with padding.
    std::size_t length = (version == 3 ? 144000 : 72000) * static_cast<std::size_t>(kbps) / rate + padding;
    bool mono = (b[at + 3] >> 6) == 3;
    if (w.frames == 0) {
      w.sampleRate = rate;
      w.channels = mono ? 1 : 2;
      // The tag follows the side information, whose size depends on version and channel mode. In
      // stereo MPEG 1 it starts 4 + 32 = 36 bytes into the frame.
      std::size_t side = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
      if (at + 4 + side + 4 <= b.size()) {
        const char* tag = reinterpret_cast<const char*>(&b[at + 4 + side]);
        w.firstIsInfo = std::memcmp(tag, "Xing", 4) == 0 || std::memcmp(tag, "Info", 4) == 0;
      }
    }
    if (at + length > b.size()) break;
    at += length;
    ++w.frames;
  }
  w.endOffset = at;
  w.ok = w.frames > 0;
  return w;
}

// The name also becomes part of the test name and of the temporary folder, so it must be unique
// and hold nothing but letters, digits and underscores. The VBR rows leave kbps at 0.
struct Variant {
  const char* name;
  RateControl rate;
  int sampleRate, channels, kbps;
  bool info, id3v2, id3v1;
};

class Mp3Variants : public ::testing::TestWithParam<Variant> {};

// Every variant: the frames we count match the generator's figures, and the mpg123 command decodes
// exactly the samples fed in (gapless, from the LAME tag) or whole frames (without the tag).
TEST_P(Mp3Variants, FramesAndDecodedSamplesMatch) {
  const Variant& v = GetParam();
  Mp3Spec spec;
  spec.seconds = 1.7;
  spec.rate = v.rate;
  spec.sampleRate = v.sampleRate;
  spec.channels = v.channels;
  spec.kbps = v.kbps;
  spec.infoHeader = v.info;
  spec.id3v1 = v.id3v1;
  if (v.id3v2) spec.id3v2 = Id3v2Tag{"晨光 & Co", "Lin Xia", MakeCoverPng("L", 0x336699, 64)};
  std::string path = (TempDir(std::string("mp3-") + v.name) / "song.mp3").string();
  Mp3File file;
  ASSERT_TRUE(WriteMp3(path, spec, &file));
  EXPECT_EQ(file.samplesPerChannel, static_cast<std::uint64_t>(std::llround(1.7 * v.sampleRate)));
  EXPECT_EQ(lumitune::ReadFileBytes(path)->size(), file.bytes.size());

  if (v.id3v2) {
    ASSERT_GT(file.firstFrameOffset, 10u);
    EXPECT_EQ(std::memcmp(file.bytes.data(), "ID3", 3), 0);
  } else {
    EXPECT_EQ(file.firstFrameOffset, 0u);
  }
  FrameWalk walk = WalkFrames(file.bytes, file.firstFrameOffset);
  ASSERT_TRUE(walk.ok);
  EXPECT_EQ(walk.sampleRate, v.sampleRate);
  EXPECT_EQ(walk.channels, v.channels);
  EXPECT_EQ(walk.firstIsInfo, v.info);
  EXPECT_EQ(walk.frames - (v.info ? 1 : 0), file.audioFrames);
  // After the last frame: nothing, or exactly the 128-byte ID3v1 tag.
  std::size_t rest = file.bytes.size() - walk.endOffset;
  if (v.id3v1) {
    ASSERT_EQ(rest, 128u);
    EXPECT_EQ(std::memcmp(&file.bytes[walk.endOffset], "TAG", 3), 0);
  } else {
    EXPECT_EQ(rest, 0u);
  }

  // A song's length is rarely a whole number of frames: 1.7 s at 44100 Hz is 74970 samples, about
  // 65.1 frames of 1152. Without the LAME tag a gapless decoder has no figure to trim by, so both
  // runs then give whole frames.
  const std::size_t whole = file.audioFrames * SamplesPerFrame(v.sampleRate);
  EXPECT_EQ(Mpg123Samples(path, v.channels, /*gapless=*/true), v.info ? file.samplesPerChannel : whole);
  EXPECT_EQ(Mpg123Samples(path, v.channels, /*gapless=*/false), whole);
}

INSTANTIATE_TEST_SUITE_P(
    All, Mp3Variants,
    ::testing::Values(Variant{"cbr44s", RateControl::CBR, 44100, 2, 128, true, false, false},
                      Variant{"cbr48m_noinfo", RateControl::CBR, 48000, 1, 96, false, false, false},
                      Variant{"vbr32s_tags", RateControl::VBR, 32000, 2, 0, true, true, true},
                      Variant{"abr24m", RateControl::ABR, 24000, 1, 48, true, false, true},
                      Variant{"vbr22s_noinfo_id3", RateControl::VBR, 22050, 2, 0, false, true, false},
                      Variant{"cbr16m_id3", RateControl::CBR, 16000, 1, 64, true, true, false},
                      Variant{"abr48s_noinfo", RateControl::ABR, 48000, 2, 160, false, false, true},
                      Variant{"cbr11s", RateControl::CBR, 11025, 2, 32, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MusicGen, Mpg123ReadsTheId3v2TitleAndArtist) {
  Mp3Spec spec;
  spec.seconds = 0.5;
  spec.id3v2 = Id3v2Tag{"远方的路", "周晓雨", MakeCoverPng("周", 0xAA3344, 32)};
  std::string path = (TempDir("mp3-id3v2") / "tagged.mp3").string();
  ASSERT_TRUE(WriteMp3(path, spec));
  // mpg123 prints the tag on standard error, hence 2>&1; -t decodes without playing anything.
  std::string out = lumitune::testing::CommandOutput("mpg123 -v -t " + lumitune::testing::ShellQuote(path) + " 2>&1");
  EXPECT_NE(out.find("远方的路"), std::string::npos) << out;
  EXPECT_NE(out.find("周晓雨"), std::string::npos) << out;
}

// The demo library as the player meets it: served by the service, every song played by mpg123 from its
// (lower-cased) address, at the length it was made with.
TEST(DemoLibrary, ServedSongsPlayFromTheirAddressesAtTheirLengths) {
  std::filesystem::path dir = TempDir("demo-library");
  std::string error;
  ASSERT_TRUE(WriteDemoLibrary(dir.string(), &error)) << error;
  lumitune::localservice::MusicService service({dir.string(), "", "127.0.0.1", 0, ""});
  ASSERT_TRUE(service.Start(&error)) << error;

  // Titles in the demo library must be unique: two songs sharing one would fall together here, and
  // the count of played songs at the end would no longer match.
  std::map<std::string, double> seconds;  // by title
  int originals = 0;
  for (const DemoSong& s : DemoSongs()) {
    EXPECT_GE(s.seconds, 20);
    EXPECT_LE(s.seconds, 40);
    seconds[s.title] = s.seconds;
    originals += s.original;
  }
  EXPECT_GT(originals, 0);
  EXPECT_LT(originals, static_cast<int>(seconds.size()));

  std::vector<Attributes> channels =
      XmlElements(HttpGet(service.BaseUrl() + "/radio.ashx?act=baidu&type=xml&ver=new").body, "channel");
  ASSERT_GE(channels.size(), 3u);
  EXPECT_EQ(channels[0].at("name"), "音乐盒");
  std::size_t played = 0;
  for (std::size_t i = 1; i < channels.size(); ++i) {
    std::string list = HttpGet(service.BaseUrl() + "/handlerfm.ashx?channel=" + channels[i].at("id") + "&ver=new").body;
    for (const Attributes& song : XmlElements(list, "music")) {
      SCOPED_TRACE(song.at("name"));
      ASSERT_TRUE(seconds.count(song.at("name")));
      // The output is raw 16-bit mono at 8000 Hz, so a 30 s song gives 30 * 8000 * 2 = 480000
      // bytes. The tolerance of 0.01 s is 80 samples.
      std::string out = CommandOutput("mpg123 -q -s -m -r 8000 " + ShellQuote(Lower(song.at("url"))) + " 2>/dev/null");
      EXPECT_NEAR(static_cast<double>(out.size()) / 2 / 8000, seconds[song.at("name")], 0.01);
      ++played;
    }
  }
  EXPECT_EQ(played, seconds.size());
}

}  // namespace
