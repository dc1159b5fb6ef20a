// A station's in-band metadata: taking the blocks out of the stream whatever the pieces, and reading
// StreamTitle and StreamUrl from a block.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/IcyMetadata.h"
#include "engine/IcyMetadataReader.h"

namespace lumitune {
namespace {

// Builds a block as it goes over the wire: a length byte that counts units of 16, then the text
// padded with zeros. "StreamTitle='One';" has 18 characters, so the length byte is 2 and the block
// takes 33 bytes. The text may have at most 255 * 16 = 4080 characters, or the length no longer
// fits its byte.
std::string Block(const std::string& text) {
  const std::size_t units = (text.size() + 15) / 16;
  std::string block(1, static_cast<char>(units));
  block += text;
  block.resize(1 + units * 16, '\0');
  return block;
}

// A station stream: audio bytes 0, 1, 2, ... (mod 251, so that no period hides a shift) with the
// given blocks after every metaInt of them.
struct Station {
  // The audio is what the reader should hand on; the wire is the same bytes with the blocks
  // between them.
  std::string audio, wire;
};
Station MakeStation(std::uint32_t metaInt, std::size_t audioBytes, const std::vector<std::string>& blocks) {
  Station s;
  std::size_t next = 0;
  for (std::size_t i = 0; i < audioBytes; ++i) {
    const char c = static_cast<char>(i % 251);
    s.audio += c;
    s.wire += c;
    // Once the given blocks are used up, a lone zero length byte says that there is no metadata.
    // With a metaInt of 10, 40 audio bytes and two blocks, the blocks follow bytes 10 and 20, and
    // zero bytes follow 30 and 40.
    if ((i + 1) % metaInt == 0) s.wire += next < blocks.size() ? blocks[next++] : std::string(1, '\0');
  }
  return s;
}

struct Read {
  std::string audio;
  std::vector<std::string> blocks;
};
// Feeds one reader the wire in pieces that end at the given cuts, which must ascend, and then the
// rest. Cuts of {3} give bytes 0 to 2 and then the remainder; no cuts give the whole wire in one
// call.
Read ReadInPieces(const std::string& wire, std::uint32_t metaInt, const std::vector<std::size_t>& cuts) {
  IcyMetadataReader reader(metaInt);
  Read r;
  std::size_t at = 0;
  auto feed = [&](std::size_t end) {
    EXPECT_TRUE(reader.Feed(
        std::string_view(wire).substr(at, end - at),
        [&](std::string_view a) {
          // The reader must not report an empty run of audio, for example when a piece ends just
          // before a length byte.
          EXPECT_FALSE(a.empty());
          r.audio += a;
          return true;
        },
        [&](std::string_view b) { r.blocks.emplace_back(b); }));
    at = end;
  };
  for (std::size_t cut : cuts) feed(cut);
  feed(wire.size());
  return r;
}

TEST(IcyMetadataReaderTest, TheAudioIsTheStreamWithoutItsBlocksHoweverThePiecesFall) {
  // The title of 4060 characters makes a text of 4075, which rounds up to 255 units, the largest a
  // length byte can hold. The lone zero byte tests an empty block between full ones.
  const std::vector<std::string> blocks = {Block("StreamTitle='One';"), std::string(1, '\0'),
                                           Block("StreamTitle='" + std::string(4060, 'x') + "';"),
                                           Block("StreamTitle='Two';StreamUrl='http://x/';")};
  const std::uint32_t metaInt = 100;
  const Station station = MakeStation(metaInt, 1000, blocks);
  // The reader reports a block without its length byte but with its padding, and does not report
  // empty ones.
  std::vector<std::string> expected;
  for (const std::string& b : blocks)
    if (b.size() > 1) expected.push_back(b.substr(1));

  // Whole; one cut at every position (through length bytes, blocks and audio); one byte at a time;
  // random pieces.
  std::vector<std::vector<std::size_t>> cutSets = {{}};
  for (std::size_t cut = 1; cut < station.wire.size(); ++cut) cutSets.push_back({cut});
  std::vector<std::size_t> everyByte;
  for (std::size_t cut = 1; cut < station.wire.size(); ++cut) everyByte.push_back(cut);
  cutSets.push_back(everyByte);
  // A fixed seed gives the same cuts on each run, so a failure can be repeated.
  std::mt19937 random(5);
  for (int round = 0; round < 50; ++round) {
    std::vector<std::size_t> cuts;
    // The step is at least 1, so the cuts ascend. The first may be 0, which feeds an empty piece.
    for (std::size_t at = random() % 300; at < station.wire.size(); at += 1 + random() % 300) cuts.push_back(at);
    cutSets.push_back(cuts);
  }
  for (const auto& cuts : cutSets) {
    const Read r = ReadInPieces(station.wire, metaInt, cuts);
    ASSERT_EQ(r.audio, station.audio) << cuts.size() << " cuts, first at " << (cuts.empty() ? 0 : cuts[0]);
    ASSERT_EQ(r.blocks, expected);
  }
}

TEST(IcyMetadataReaderTest, StopsWhereTheAudioIsRefused) {
  const Station station = MakeStation(10, 40, {Block("StreamTitle='A';"), Block("StreamTitle='B';")});
  IcyMetadataReader reader(10);
  std::string audio;
  int blocks = 0;
  const bool taken = reader.Feed(
      station.wire,
      [&](std::string_view a) {
        audio += a;
        // The first 10 bytes are accepted and block A is read; the next 10 bring the audio to 20,
        // which is refused. Block B follows directly on the wire and must not be reported.
        return audio.size() < 20;
      },
      [&](std::string_view) { ++blocks; });
  EXPECT_FALSE(taken);
  EXPECT_EQ(audio, station.audio.substr(0, 20));
  EXPECT_EQ(blocks, 1) << "nothing after the refused audio is read";
}

// The block is given without its length byte. An expected nullopt means that the block as a whole
// is refused. The name becomes part of the test's name, so it must be unique and made of letters
// and digits.
struct ParseCase {
  const char* name;
  std::string block;
  std::optional<IcyMetadata> expected;
};

void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class IcyParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(IcyParse, ReadsTheFieldsOrRefusesTheBlock) {
  EXPECT_EQ(ParseIcyMetadata(GetParam().block), GetParam().expected);
}

// The URL is absent here, which is not the same as the empty string that StreamUrl='' gives.
IcyMetadata Title(std::string title) { return IcyMetadata{std::move(title), std::nullopt}; }

// Strings with zeros inside are built with an explicit length, since a plain literal would end at
// the first zero. One literal is split before "1m" so that the 1 is not read as part of the hex
// escape. The two longest cases stand on either side of the limit: 4065 characters make a text of
// exactly 4080, while 4080 make one of 4095.
INSTANTIATE_TEST_SUITE_P(
    Icy, IcyParse,
    ::testing::Values(
        ParseCase{"TitleAndUrlWithPadding", std::string("StreamTitle='A - B';StreamUrl='http://r/x';\0\0\0", 47),
                  IcyMetadata{"A - B", "http://r/x"}},
        ParseCase{"TitleOnlyNoFinalSemicolon", "StreamTitle='Song'", Title("Song")},
        ParseCase{"EmptyTitle", "StreamTitle='';", Title("")},
        ParseCase{"ApostrophesInTheTitle", "StreamTitle='Guns N' Roses - Sweet Child o' Mine';StreamUrl='';",
                  IcyMetadata{"Guns N' Roses - Sweet Child o' Mine", ""}},
        ParseCase{"QuoteSemicolonInsideTheTitle", "StreamTitle='a';b';", Title("a';b")},
        ParseCase{"OtherFieldsPassedOver", "StreamTitle='T';StreamNext='N';", Title("T")},
        ParseCase{"OnlyPadding", std::string(16, '\0'), IcyMetadata{}},
        ParseCase{"Utf8Kept", "StreamTitle='月亮代表我的心 - 邓丽君';", Title("月亮代表我的心 - 邓丽君")},
        ParseCase{"Latin1Converted", "StreamTitle='Caf\xe9 del Mar - \xc9t\xe9';", Title("Café del Mar - Été")},
        ParseCase{"ControlsBecomeSpaces", "StreamTitle='a\nb\x1b[31mc\x7f';", Title("a b [31mc ")},
        ParseCase{"C1ControlsBecomeSpaces", "StreamTitle='x\xc2\x9b" "1m';", Title("x 1m")},
        ParseCase{"OverlongUtf8IsLatin1", "StreamTitle='\xc0\xaf';", Title("À¯")},
        ParseCase{"ValueRunsPastTheBlock", "StreamTitle='never closed", std::nullopt},
        ParseCase{"NoQuote", "StreamTitle=Song;", std::nullopt},
        ParseCase{"NoName", "='x';", std::nullopt},
        ParseCase{"TextAfterTheLastField", "StreamTitle='x';garbage", std::nullopt},
        ParseCase{"NulInsideTheValue", std::string("StreamTitle='a\0b';", 18), std::nullopt},
        ParseCase{"NotMetadataAtAll", "\x01\x02\x03 binary", std::nullopt},
        ParseCase{"LongerThanAnyBlock", "StreamTitle='" + std::string(4080, 'x') + "';", std::nullopt},
        ParseCase{"TheLongestBlock", "StreamTitle='" + std::string(4065, 'x') + "';",
                  Title(std::string(4065, 'x'))}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumitune
