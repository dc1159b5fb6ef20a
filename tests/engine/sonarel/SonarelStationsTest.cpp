// The engine on radio stations: Shoutcast and Icecast replies, downloads that stall, and the cause of
// a failed download in the log.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "SonarelSupport.h"
#include "base/LogCapture.h"

namespace lumitune::test {
namespace {

using S = SonarelState;

std::size_t CountLinesWith(const LogCapture& log, const std::string& fragment) {
  const auto lines = log.Lines();
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.find(fragment) != std::string::npos; }));
}

// --- Station replies: each plays the whole song; one that sends no metadata has no title.

struct StationReply {
  const char* name;
  ServeFaults faults;
};

void PrintTo(const StationReply& c, std::ostream* out) { *out << c.name; }

class StationReplies : public EngineTest, public ::testing::WithParamInterface<StationReply> {};

TEST_P(StationReplies, PlayTheWholeSong) {
  const std::string song = MakeSong({.seconds = 2, .kbps = 128, .infoHeader = false, .seed = 41});
  server.Serve("/stream", song, GetParam().faults);  // a station's address has no extension
  const std::string wav = ScratchDir(GetParam().name) + "/out.wav";
  UseOutput(0, wav);
  engine = NewEngine();
  // Unpaced, a short song can end (and the clean-up drop the headers) between two looks from here:
  // the headers are read on the worker as the playback changes state.
  std::mutex headersMutex;
  std::optional<SonarelHeaders> seen;
  OnState([&](S) {
    std::lock_guard lock(headersMutex);
    if (!seen) seen = engine->httpHeaders();
  });
  engine->PlayURL(server.Url("/stream"));
  const bool idle = WaitIdle();
  OnState(nullptr);
  ASSERT_TRUE(idle);
  const std::optional<SonarelHeaders> headers = [&] {
    std::lock_guard lock(headersMutex);
    return seen;
  }();
  EXPECT_EQ(engine->errorCode(), SonarelErrorCode::NoError);
  EXPECT_EQ(engine->stopReason(), SonarelStopReason::StopAtEnd);
  EXPECT_TRUE(TraceHas(S::Playing));
  ASSERT_TRUE(headers.has_value());
  EXPECT_EQ(headers->count("icy-name"), 1u) << "the station's own fields are kept";
  EXPECT_EQ(headers->count("Content-Length"), 0u);
  EXPECT_EQ(engine->duration(), 0) << "no length, no duration";

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0].fields.count("icy-metadata"), 1u);
  EXPECT_EQ(requests[0].fields.at("icy-metadata"), "1") << "stations are asked for what they play";
  EXPECT_FALSE(engine->streamTitle().has_value());
  engine->stop();
  const auto played = ReadWav(wav);
  ASSERT_TRUE(played.has_value());
  EXPECT_TRUE(played->samples == DecodeMp3(song).samples) << "the played samples differ from the decode";
  std::filesystem::remove_all(std::filesystem::path(wav).parent_path());
}

const std::vector<std::string> kIcyFields = {"icy-name: Lumitune Test Radio", "icy-genre: Test", "icy-br: 128",
                                             "icy-pub: 0"};

INSTANTIATE_TEST_SUITE_P(
    Sonarel, StationReplies,
    ::testing::Values(
        // Shoutcast: its own status line, fields, and the body until the connection closes.
        StationReply{"Shoutcast", {.closeDelimited = true, .statusLine = "ICY 200 OK", .extraFields = kIcyFields}},
        // Icecast: HTTP/1.0 with icy fields and no length.
        StationReply{"Icecast",
                     {.closeDelimited = true, .statusLine = "HTTP/1.0 200 OK", .extraFields = kIcyFields}},
        StationReply{"ChunkedWithIcyFields", {.chunked = true, .extraFields = kIcyFields}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- In-band metadata: taken out of the audio before the parser, each new title reported in order.

struct MetadataDelivery {
  const char* name;
  ServeFaults faults;
};

void PrintTo(const MetadataDelivery& c, std::ostream* out) { *out << c.name; }

class StationMetadata : public EngineTest, public ::testing::WithParamInterface<MetadataDelivery> {};

TEST_P(StationMetadata, TitlesArriveInOrderAndThePcmIsTheStreamWithoutThem) {
  LogCapture log;
  const std::string song = MakeSong({.seconds = 8, .kbps = 128, .infoHeader = false, .seed = 45});
  ServeFaults faults = GetParam().faults;
  faults.icyMetaInt = 8192;
  faults.extraFields = kIcyFields;
  faults.icyBlocks = {
      IcyBlock("StreamTitle='First Song';StreamUrl='http://radio.example/first';"),
      std::string(1, '\0'),  // nothing new
      IcyBlock("StreamTitle='Second Song';"),  // the address stays
      // A title too long for any block: its quote never closes within the 4,080 bytes.
      IcyBlock("StreamTitle='" + std::string(5000, 'x') + "';"),
      IcyBlock("StreamTitle='Caf\xe9 del Mar';"),  // Latin-1
      IcyBlock("StreamTitle='Caf\xe9 del Mar';"),  // the same again: no news
      IcyBlock("StreamTitle='月亮代表我的心';"),
      IcyBlock("\x01\x02 not metadata"),
      IcyBlock("StreamTitle='Guns N' Roses - Patience';StreamUrl='';"),
  };
  ASSERT_LE(faults.icyBlocks.size() * 8192, song.size()) << "every block is sent within the song";
  server.Serve("/radio", song, faults);
  const std::string wav = ScratchDir(GetParam().name) + "/out.wav";
  UseOutput(0, wav);
  engine = NewEngine();
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> seen;
  bool offMain = false;
  const auto token = NotificationCenter::Default().AddObserver(
      SonarelMetadataChangedNotification, engine.get(), [&](const std::string&, const void*) {
        offMain = offMain || !loop.IsMainThread();
        seen.emplace_back(engine->streamTitle(), engine->streamUrl());
      });
  engine->PlayURL(server.Url("/radio"));
  const bool idle = WaitIdle();
  loop.RunPending();
  NotificationCenter::Default().RemoveObserver(token);
  ASSERT_TRUE(idle);
  EXPECT_EQ(engine->errorCode(), SonarelErrorCode::NoError);
  EXPECT_EQ(engine->stopReason(), SonarelStopReason::StopAtEnd);
  EXPECT_FALSE(offMain);

  using Seen = std::pair<std::optional<std::string>, std::optional<std::string>>;
  const std::string first = "http://radio.example/first";
  EXPECT_EQ(seen, (std::vector<Seen>{{"First Song", first},
                                     {"Second Song", first},
                                     {"Café del Mar", first},
                                     {"月亮代表我的心", first},
                                     {"Guns N' Roses - Patience", ""}}));
  EXPECT_EQ(engine->streamTitle(), "Guns N' Roses - Patience");
  EXPECT_EQ(CountLinesWith(log, "skipped a malformed metadata block"), 1u) << "logged once a playback";

  engine->stop();
  const auto played = ReadWav(wav);
  ASSERT_TRUE(played.has_value());
  EXPECT_TRUE(played->samples == DecodeMp3(song).samples) << "the metadata reached the decoder";
  std::filesystem::remove_all(std::filesystem::path(wav).parent_path());
}

INSTANTIATE_TEST_SUITE_P(
    Sonarel, StationMetadata,
    ::testing::Values(
        MetadataDelivery{"Shoutcast", {.closeDelimited = true, .statusLine = "ICY 200 OK"}},
        // Each block in two pieces, the second after a pause, and the body in chunks.
        MetadataDelivery{"SplitBlocksChunked", {.throttleKBps = 400, .chunked = true, .splitIcyBlocks = true}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- A download that delivers nothing while we wait for data ends with NoAudioData after the limit.

struct Stall {
  const char* name;
  double atFraction;
  SonarelState waitsIn;
};

void PrintTo(const Stall& c, std::ostream* out) { *out << c.name; }

class Stalls : public EngineTest, public ::testing::WithParamInterface<Stall> {};

TEST_P(Stalls, EndWithNoAudioDataAfterTheLimit) {
  LogCapture log;
  Sonarel::SetStallLimit(std::chrono::milliseconds(1500));
  const std::string song = MakeSong({.seconds = 6, .kbps = 128, .seed = 21});
  const auto stallAt = static_cast<std::int64_t>(GetParam().atFraction * static_cast<double>(song.size()));
  server.Serve("/stall.mp3", song, {.stallAfterBytes = stallAt});
  engine = NewEngine();
  engine->PlayURL(server.Url("/stall.mp3"));
  ASSERT_TRUE(WaitForState(GetParam().waitsIn));
  EXPECT_EQ(engine->errorCode(), SonarelErrorCode::NoError);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(engine->errorCode(), SonarelErrorCode::NoAudioData);
  EXPECT_EQ(CountLinesWith(log, "No audio data found."), 1u);
  EXPECT_TRUE(log.Contains("Sonarel: No audio data found. (Timeout was reached: no data for 1.5 s)")) << [&] {
    std::string all;
    for (const auto& l : log.Lines()) all += l + "\n";
    return all;
  }();
}

INSTANTIATE_TEST_SUITE_P(Sonarel, Stalls,
                         ::testing::Values(Stall{"BeforeAnyAudio", 0.0, S::WaitingForData},
                                           Stall{"MidSong", 0.5, S::Buffering}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, APauseLongerThanTheStallLimitIsNotAStall) {
  // Paused with every buffer queued, the worker waits for the queue and reads nothing: our own
  // backpressure, which must not count as the server going quiet.
  Sonarel::SetStallLimit(std::chrono::milliseconds(500));
  const std::string song = MakeSong({.seconds = 8, .kbps = 128, .seed = 23});
  server.Serve("/paused.mp3", song);
  UseOutput(4);
  engine = NewEngine();
  engine->PlayURL(server.Url("/paused.mp3"));
  ASSERT_TRUE(WaitForState(S::Playing));
  engine->pause();
  ASSERT_TRUE(RunUntil([&] { return SonarelTestAccess::WorkerWaitsForBuffer(*engine); }, 10));
  RunUntil([] { return false; }, 2.0);  // four times the limit
  EXPECT_EQ(engine->state(), S::Paused);
  EXPECT_EQ(engine->errorCode(), SonarelErrorCode::NoError);
  engine->pause();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(engine->errorCode(), SonarelErrorCode::NoError);
  EXPECT_EQ(engine->stopReason(), SonarelStopReason::StopAtEnd);
}

// --- Why a download failed: one error line, with the cause beside the unchanged message.

// A port on 127.0.0.1 where nothing listens.
int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

struct FailureCause {
  const char* name;
  std::string (*url)(TestHttpServer& server, const std::string& song);
  const char* logLine;  // the cause as it appears, or how it begins
};

void PrintTo(const FailureCause& c, std::ostream* out) { *out << c.name; }

class FailureCauses : public EngineTest, public ::testing::WithParamInterface<FailureCause> {};

TEST_P(FailureCauses, AreLoggedOnceBesideTheMessage) {
  LogCapture log;
  const std::string song = MakeSong({.seconds = 6, .kbps = 128, .seed = 25});
  engine = NewEngine();
  engine->PlayURL(GetParam().url(server, song));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(engine->errorCode(), SonarelErrorCode::NoAudioData) << "every network failure is error 7";
  const auto lines = log.Lines();
  ASSERT_EQ(CountLinesWith(log, "No audio data found."), 1u);
  const auto line = std::find_if(lines.begin(), lines.end(),
                                 [](const auto& l) { return l.find("No audio data found.") != std::string::npos; });
  // The cause as libcurl or the server words it; a byte count may follow it.
  EXPECT_EQ(line->rfind(std::string("Sonarel: No audio data found. (") + GetParam().logLine, 0), 0u) << *line;
  EXPECT_EQ(line->back(), ')') << *line;
}

INSTANTIATE_TEST_SUITE_P(
    Sonarel, FailureCauses,
    ::testing::Values(
        FailureCause{"RefusedPort",
                     [](TestHttpServer&, const std::string&) {
                       return "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/song.mp3";
                     },
                     "Couldn't connect to server: Connection refused"},
        FailureCause{"NotFound", [](TestHttpServer& s, const std::string&) { return s.Url("/missing.mp3"); },
                     "HTTP 404 Not Found"},
        FailureCause{"ResetMidSong",
                     [](TestHttpServer& s, const std::string& song) {
                       s.Serve("/reset.mp3", song, {.resetAfterBytes = static_cast<std::int64_t>(song.size() / 2)});
                       return s.Url("/reset.mp3");
                     },
                     "Failure when receiving data from the peer: Connection reset by peer"},
        FailureCause{"ClosedBeforeItsLength",
                     [](TestHttpServer& s, const std::string& song) {
                       s.Serve("/cut.mp3", song, {.closeAfterBytes = static_cast<std::int64_t>(song.size() / 2)});
                       return s.Url("/cut.mp3");
                     },
                     "Transferred a partial file: transfer closed with "},
        FailureCause{"HtmlPageWithStatus200",
                     [](TestHttpServer& s, const std::string&) {
                       s.Serve("/page.mp3", std::string(3000, 'x'));
                       return s.Url("/page.mp3");
                     },
                     "the download ended with no audio in 3000 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// The host under .invalid is looked up inside a network namespace of its own, where no query can
// leave the machine: the test runs itself again there.
constexpr char kInNamespace[] = "SONAREL_TEST_IN_NET_NAMESPACE";

TEST_F(EngineTest, UnresolvableHostLogsTheResolversFailure) {
  if (std::getenv(kInNamespace) == nullptr) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = std::string(kInNamespace) + "=1 unshare --net '" + self +
                                "' --gtest_filter=EngineTest.UnresolvableHostLogsTheResolversFailure >/dev/null 2>&1";
    if (std::system("unshare --net true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no network namespace here";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test failed in its namespace: " << command;
    return;
  }
  LogCapture log;
  engine = NewEngine();
  engine->PlayURL("http://station.lumitune.invalid:8000/stream");
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(engine->errorCode(), SonarelErrorCode::NoAudioData);
  EXPECT_EQ(CountLinesWith(log, "No audio data found."), 1u);
  EXPECT_TRUE(log.Contains(
      "Sonarel: No audio data found. (Couldn't resolve host name: Could not resolve host: station.lumitune.invalid)"))
      << (log.Lines().empty() ? "" : log.Lines().back());
}

}  // namespace
}  // namespace lumitune::test
