// A radio left on: an endless stream, chunked or ended only by closing, played unpaced for hours of
// audio. What the engine (and the parser under it) keeps must not grow with the audio played.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "SonarelSupport.h"

namespace lumitune::test {
namespace {

using S = SonarelState;

#ifdef SONAREL_TESTS_UNDER_SANITIZER
constexpr double kDefaultHours = 0.25;  // the sanitizers run every packet many times slower
#else
constexpr double kDefaultHours = 4.0;
#endif
constexpr double kFirstMinute = 60.0;
// Heap fragments and the allocator's own pools may move by some pages; a record per packet would be
// about 1 MB per hour of audio.
constexpr std::size_t kAllowedGrowth = 512 * 1024;

double HoursOfAudio() {
  const char* text = std::getenv("LUMITUNE_ENDLESS_HOURS");
  const double hours = text != nullptr ? std::atof(text) : 0.0;
  return hours > 0 ? hours : kDefaultHours;
}

struct EndlessKind {
  const char* name;
  ServeFaults faults;
};

void PrintTo(const EndlessKind& c, std::ostream* out) { *out << c.name; }

class EndlessStreams : public EngineTest, public ::testing::WithParamInterface<EndlessKind> {};

TEST_P(EndlessStreams, PlayForHoursInFlatMemory) {
  // 20 s of music without an Info frame, sent again and again: one unbroken run of frames.
  const std::string song = MakeSong({.seconds = 20, .kbps = 128, .infoHeader = false, .seed = 43});
  server.Serve("/live", song, GetParam().faults);
  UseOutput(0);
  engine = NewEngine();
  engine->PlayURL(server.Url("/live"));
  ASSERT_TRUE(WaitForState(S::Playing));

  const double hours = HoursOfAudio();
  ASSERT_TRUE(RunUntil([&] { return engine->progress() >= kFirstMinute || engine->isIdle(); }, 600));
  const std::size_t afterFirstMinute = ResidentBytes();
  const double end = hours * 3600;
  ASSERT_TRUE(RunUntil([&] { return engine->progress() >= end || engine->isIdle(); }, 3 * 3600));
  const std::size_t atEnd = ResidentBytes();
  const double played = engine->progress();
  const auto sent = server.BytesSent();

  EXPECT_EQ(engine->errorCode(), SonarelErrorCode::NoError);
  EXPECT_FALSE(engine->isIdle()) << "an endless stream never ends by itself";
  EXPECT_EQ(engine->duration(), 0) << "a stream without a length has no duration";
  EXPECT_GT(static_cast<double>(sent), played * 128000 / 8) << "all that was played came over the download";
  std::printf("%s: resident %.2f MB after %.0f s of audio, %.2f MB after %.2f h (%.1f MB downloaded)\n",
              GetParam().name, afterFirstMinute / 1048576.0, kFirstMinute, atEnd / 1048576.0, played / 3600,
              static_cast<double>(sent) / 1048576.0);
  RecordProperty("resident_after_first_minute", std::to_string(afterFirstMinute));
  RecordProperty("resident_at_end", std::to_string(atEnd));
#ifndef SONAREL_TESTS_UNDER_SANITIZER
  // Holds only once the stream parser, too, keeps nothing per packet for a stream without a length
  // (its table of packet offsets, 8 bytes a packet, serves seeks and so only streams with a length).
  EXPECT_LT(atEnd, afterFirstMinute + kAllowedGrowth)
      << "resident memory grew by " << (atEnd - std::min(atEnd, afterFirstMinute)) / 1024 << " kB in "
      << (played - kFirstMinute) / 3600 << " h of audio";
#endif
  engine->stop();
  EXPECT_TRUE(engine->isIdle());
}

INSTANTIATE_TEST_SUITE_P(Sonarel, EndlessStreams,
                         ::testing::Values(EndlessKind{"Chunked", {.chunked = true, .endless = true}},
                                           EndlessKind{"CloseDelimited",
                                                       {.closeDelimited = true,
                                                        .endless = true,
                                                        .statusLine = "HTTP/1.0 200 OK",
                                                        .extraFields = {"icy-name: Endless"}}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumitune::test
