// The length of a song: taken from the frame count that its first frame states, from the first audio
// on, where the file's bytes agree with it; estimated from the bit rate seen so far otherwise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "SonarelSupport.h"

namespace lumitune::test {
namespace {

using S = SonarelState;

// Where the Xing/Info tag's frame and byte counts sit in a generated song (its first frame), or npos.
std::size_t InfoTagAt(const std::string& mp3) {
  for (const char* name : {"Xing", "Info"})
    if (const auto at = mp3.find(name); at != std::string::npos && at < 64) return at;
  return std::string::npos;
}

std::uint32_t ReadBE32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

void WriteBE32(std::string* s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) (*s)[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
}

struct LengthCase {
  const char* name;
  bool vbr;
  bool infoHeader;
  // Changes the song as served: a header that lies, a file cut short.
  void (*alter)(std::string* mp3);
  bool stated;        // the length comes from the header's frame count
  double tolerance;   // seconds between duration() at the end and the length played
};

void PrintTo(const LengthCase& c, std::ostream* out) { *out << c.name; }

class SongLength : public EngineTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(SongLength, IsStatedFromTheFirstAudioOrEstimated) {
  const LengthCase& c = GetParam();
  std::string song = MakeSong({.seconds = 6, .kbps = 128, .vbr = c.vbr, .infoHeader = c.infoHeader, .seed = 51});
  if (c.alter) c.alter(&song);
  server.Serve("/song.mp3", song);
  const std::string wav = ScratchDir(c.name) + "/out.wav";
  UseOutput(0, wav);
  engine = NewEngine();
  // Read on the changing thread, as the playback passes: an unpaced song is over in a blink.
  std::mutex m;
  double atStart = -1, atEnd = -1;
  bool statedAtStart = false, statedAtEnd = false;
  OnState([&](S state) {
    std::lock_guard lock(m);
    if (state == S::Playing && atStart < 0) {
      atStart = engine->duration();
      statedAtStart = engine->durationIsStated();
    }
    if (state == S::Stopping) {
      atEnd = engine->duration();
      statedAtEnd = engine->durationIsStated();
    }
  });
  engine->PlayURL(server.Url("/song.mp3"));
  const bool idle = WaitIdle();
  OnState(nullptr);
  ASSERT_TRUE(idle);
  ASSERT_EQ(engine->errorCode(), SonarelErrorCode::NoError);
  engine->stop();
  const auto played = ReadWav(wav);
  ASSERT_TRUE(played.has_value());
  const double playedSeconds =
      static_cast<double>(played->samples.size()) / played->channels / static_cast<double>(played->rate);
  std::filesystem::remove_all(std::filesystem::path(wav).parent_path());

  std::lock_guard lock(m);
  EXPECT_EQ(statedAtEnd, c.stated);
  EXPECT_NEAR(atEnd, playedSeconds, c.tolerance);
  if (c.stated) {
    EXPECT_TRUE(statedAtStart);
    EXPECT_EQ(atStart, atEnd) << "a stated length does not drift";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sonarel, SongLength,
    ::testing::Values(
        // Frame count and samples per frame give the length to the sample.
        LengthCase{"VbrWithXing", true, true, nullptr, true, 1e-9},
        LengthCase{"CbrWithInfo", false, true, nullptr, true, 1e-9},
        // No header: estimated from the bytes and the bit rate, as before.
        LengthCase{"VbrWithoutXing", true, false, nullptr, false, 0.6},
        LengthCase{"CbrWithoutInfo", false, false, nullptr, false, 0.05},
        // A count no frame sizes of this format can make (a frame of a few bytes each): ignored.
        LengthCase{"FrameCountThatCannotBe", false, true,
                   [](std::string* mp3) { WriteBE32(mp3, InfoTagAt(*mp3) + 8, 0x7FFFFFFF); }, false, 0.05},
        LengthCase{"FrameCountZero", false, true, [](std::string* mp3) { WriteBE32(mp3, InfoTagAt(*mp3) + 8, 0); },
                   false, 0.05},
        // Frames and bytes both a hundred times what is there: the server's length says how much of
        // it the file holds.
        LengthCase{"ByteCountBeyondTheFile", true, true,
                   [](std::string* mp3) {
                     const std::size_t at = InfoTagAt(*mp3);
                     WriteBE32(mp3, at + 8, ReadBE32(*mp3, at + 8) * 100);
                     WriteBE32(mp3, at + 12, ReadBE32(*mp3, at + 12) * 100);
                   },
                   true, 0.1},
        // Cut after its header was written: the share of the stated frames that the bytes hold.
        LengthCase{"CutShortOfItsHeader", false, true, [](std::string* mp3) { mp3->resize(mp3->size() / 2); }, true,
                   0.05}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SongLengthHeader, TheGeneratorStatesItsAudioFrames) {
  // What the cases above stand on: the tag counts the audio frames, not itself.
  const std::string song = MakeSong({.seconds = 6, .kbps = 128, .vbr = true, .seed = 51});
  const std::size_t at = InfoTagAt(song);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(ReadBE32(song, at + 8), FrameStarts(song).size() - 1);
  EXPECT_EQ(ReadBE32(song, at + 12), song.size());
}

}  // namespace
}  // namespace lumitune::test
