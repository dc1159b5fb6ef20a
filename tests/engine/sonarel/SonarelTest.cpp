// Playback paths of the engine: a whole song, a short one, no length, a throttled download, seeking.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "SonarelSupport.h"
#include "base/FileUtil.h"
#include "base/Log.h"
#include "tools/service/MusicService.h"

namespace lumitune::test {
namespace {

using S = SonarelState;

// Buffering and its restart may come between any two steps when the download falls behind.
std::vector<S> WithoutRefills(std::vector<S> trace) {
  std::vector<S> out;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    // A refill is a Buffering entry with Playing right after it, and both are skipped: {Playing,
    // Buffering, Playing, Stopping} becomes {Playing, Stopping}. A Buffering that is followed by
    // something else, or that ends the trace, is kept so that the comparison shows it.
    if (trace[i] == S::Buffering && i + 1 < trace.size() && trace[i + 1] == S::Playing) {
      ++i;
      continue;
    }
    out.push_back(trace[i]);
  }
  return out;
}

// A flushed tail starts the queue, and the worker then tells it to play out and stop; its report that
// it runs may land before or after that, so Playing may show between the two. Dropped here.
std::vector<S> WithoutEarlyRunReport(std::vector<S> trace) {
  // The pattern spans four entries, from i - 1 to i + 2. Adding 2 to i, instead of subtracting 2
  // from the size, keeps the unsigned bound from wrapping on a trace of fewer than two entries.
  for (std::size_t i = 1; i + 2 < trace.size(); ++i) {
    if (trace[i - 1] == S::FlushingAtEnd && trace[i] == S::WaitingForQueueStart && trace[i + 1] == S::Playing &&
        trace[i + 2] == S::Stopping) {
      // Erases trace[i + 1], the Playing entry: {FlushingAtEnd, WaitingForQueueStart, Playing,
      // Stopping} loses its third state. The loop ends at the first match, so a second one would
      // stay in the trace.
      trace.erase(trace.begin() + static_cast<long>(i) + 1);
      break;
    }
  }
  return trace;
}

// Compares format, then length, then samples. The ASSERT lines leave just this helper, so the
// calling test runs on after a failure here.
void ExpectSamePcm(const Pcm& played, const Pcm& decoded) {
  // Without this check, an empty decode and an empty recording would count as equal.
  ASSERT_FALSE(decoded.samples.empty());
  EXPECT_EQ(played.rate, decoded.rate);
  EXPECT_EQ(played.channels, decoded.channels);
  ASSERT_EQ(played.samples.size(), decoded.samples.size());
  EXPECT_TRUE(played.samples == decoded.samples) << "the played samples differ from the file's decode";
}

// Adds a full playback with its recording to the engine fixture, for the tests that compare the
// output with the file's decode.
class SonarelPlayback : public EngineTest {
 protected:
  // Plays the song to its end and returns what the offline output wrote.
  Pcm PlayToEnd(const std::string& path, double speed) {
    // The folder takes the name of the running test. A test that plays twice uses the same path
    // again, which works because the folder is removed at the end of each playback.
    const std::string wav = ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "/out.wav";
    UseOutput(speed, wav);
    engine = NewEngine();
    engine->PlayURL(server.Url(path));
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns Pcm.
    EXPECT_TRUE(WaitIdle());
    engine->stop();  // collects the worker, so the output has closed its file
    // Runs what is still queued for the main thread, so that a caller can compare the number of
    // notifications with the trace.
    loop.RunPending();
    auto pcm = ReadWav(wav);
    EXPECT_TRUE(pcm.has_value()) << "no WAV file written";
    std::filesystem::remove_all(std::filesystem::path(wav).parent_path());
    // A missing recording gives an empty Pcm, which then fails the caller's comparison of sample
    // counts instead of throwing here.
    return pcm.value_or(Pcm{});
  }
};

// Runs once with a constant and once with a variable bit rate. At 8 times real time the 3 seconds
// of audio take about 0.4 seconds to play.
TEST_F(SonarelPlayback, WholeSongPlaysInOrderAndMatchesTheDecode) {
  for (bool vbr : {false, true}) {
    SCOPED_TRACE(vbr ? "VBR" : "CBR");
    const std::string song = MakeSong({.seconds = 3, .kbps = 128, .vbr = vbr, .seed = 7});
    server.Serve("/songs/whole.mp3", song);
    const Pcm played = PlayToEnd("/songs/whole.mp3", 8);

    EXPECT_EQ(engine->errorCode(), SonarelErrorCode::NoError);
    EXPECT_EQ(WithoutRefills(Trace()),
              (std::vector<S>{S::StartingThread, S::WaitingForData, S::WaitingForQueueStart, S::Playing, S::Stopping,
                              S::Stopped, S::Idle}));
    EXPECT_EQ(engine->stopReason(), SonarelStopReason::StopAtEnd);
    // One notification per change, on the main thread; the last one finds the engine Idle.
    EXPECT_EQ(notified.size(), Trace().size());
    EXPECT_FALSE(notifiedOffMain);
    ASSERT_FALSE(notified.empty());
    EXPECT_EQ(notified.back(), S::Idle);
    EXPECT_NE(engine->bitRate(), 0u);
    ExpectSamePcm(played, DecodeMp3(song));
  }
}

TEST_F(SonarelPlayback, ShortSongIsFlushedAtEndAndPlaysWhole) {
  // Well under 15 buffers of audio: the download ends before the queue could start.
  const std::string song = MakeSong({.seconds = 0.15, .kbps = 64, .seed = 3});
  // 0.15 seconds at 64 kbit/s is about 1200 bytes, so the expected trace has FlushingAtEnd before
  // WaitingForQueueStart, where the whole-song test goes straight from WaitingForData to
  // WaitingForQueueStart.
  server.Serve("/short.mp3", song);
  const Pcm played = PlayToEnd("/short.mp3", 0);

  EXPECT_EQ(engine->errorCode(), SonarelErrorCode::NoError);
  EXPECT_EQ(WithoutEarlyRunReport(WithoutRefills(Trace())),
            (std::vector<S>{S::StartingThread, S::WaitingForData, S::FlushingAtEnd, S::WaitingForQueueStart,
                            S::Stopping, S::Stopped, S::Idle}));
  ExpectSamePcm(played, DecodeMp3(song));
}

TEST_F(SonarelPlayback, ThrottledDownloadRefillsAndStillPlaysEverything) {
  // 64 kbit/s is 8 kB/s; served at 5 kB/s with unpaced output, the queue runs dry again and again.
  const std::string song = MakeSong({.seconds = 2, .kbps = 64, .seed = 11});
  // The song is about 16,000 bytes and the server sends 5 x 1024 bytes a second, so the download
  // takes about 3 seconds for 2 seconds of audio.
  server.Serve("/slow.mp3", song, {.throttleKBps = 5});
  const Pcm played = PlayToEnd("/slow.mp3", 0);

  EXPECT_EQ(engine->errorCode(), SonarelErrorCode::NoError);
  const auto trace = Trace();
  // How often the queue runs dry depends on timing. The test therefore asks for one Buffering at
  // least and for the exact last three states, not for a whole trace.
  EXPECT_NE(std::find(trace.begin(), trace.end(), S::Buffering), trace.end());
  // The iterator arithmetic below needs three entries to step back over.
  ASSERT_GE(trace.size(), 3u);
  EXPECT_EQ((std::vector<S>(trace.end() - 3, trace.end())), (std::vector<S>{S::Stopping, S::Stopped, S::Idle}));
  ExpectSamePcm(played, DecodeMp3(song));
}

TEST_F(SonarelPlayback, WithoutContentLengthThereIsNoDurationAndNoSeek) {
  // The info frame can carry a song's frame count, so it is left out here along with the
  // Content-Length.
  const std::string song = MakeSong({.seconds = 3, .kbps = 128, .infoHeader = false, .seed = 5});
  server.Serve("/live.mp3", song, {.chunked = true});
  UseOutput(4);
  engine = NewEngine();
  engine->PlayURL(server.Url("/live.mp3"));
  ASSERT_TRUE(WaitForState(S::Playing));
  // The duration is read after the calculated bit rate has dropped below the bound, so that a zero
  // there is not just a value read too early.
  ASSERT_TRUE(RunUntil([&] { return engine->calculatedBitRate() < 4294967295.0; }));
  EXPECT_EQ(engine->duration(), 0);
  engine->seekToTime(2.0);
  // The song has to run to its end before the requests are counted; a second request that came
  // late would be missed otherwise.
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(engine->errorCode(), SonarelErrorCode::NoError);
  EXPECT_EQ(server.Requests().size(), 1u) << "a seek without a length must be dropped";
  const auto headers = engine->httpHeaders();
  EXPECT_FALSE(headers.has_value()) << "the clean-up releases the header fields";
}

TEST_F(SonarelPlayback, SeekRequestsTheRangeAndProgressRestartsThere) {
  const std::string song = MakeSong({.seconds = 12, .kbps = 128, .seed = 9});
  server.Serve("/long.mp3", song);
  // Real time keeps the 12-second song playing while the test reads its values and seeks.
  UseOutput(1);
  engine = NewEngine();
  engine->PlayURL(server.Url("/long.mp3"));
  ASSERT_TRUE(WaitForState(S::Playing));
  ASSERT_TRUE(RunUntil([&] { return engine->calculatedBitRate() < 4294967295.0; }));
  ASSERT_TRUE(engine->httpHeaders().has_value());
  EXPECT_EQ(engine->httpHeaders()->at("content-length"), std::to_string(song.size()));
  EXPECT_NEAR(engine->duration(), 12.0, 0.5);
  const double before = engine->progress();
  EXPECT_LT(before, 3.0);

  // Entries before the mark belong to the first download. Without it the wait below would be met
  // at once by the Playing state reached before the seek.
  const std::size_t mark = Trace().size();
  engine->seekToTime(8.0);
  ASSERT_TRUE(WaitForState(S::Playing, mark));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].fields.count("range"), 0u);
  // A request without the field gives an empty string, which fails the pattern match below with a
  // message; at() alone would throw.
  const std::string range = requests[1].fields.count("range") ? requests[1].fields.at("range") : "";
  std::smatch match;
  ASSERT_TRUE(std::regex_match(range, match, std::regex("bytes=([0-9]+)-([0-9]+)"))) << range;
  EXPECT_EQ(match[2].str(), std::to_string(song.size())) << "the range ends with the file's length";
  // For about 192,000 bytes this is about 128,000. The tolerance of 2000 bytes is about an eighth
  // of a second at 128 kbit/s and leaves room for moving the offset to a frame's start.
  const double expectedOffset = 8.0 / 12.0 * static_cast<double>(song.size());
  EXPECT_NEAR(std::stod(match[1].str()), expectedOffset, 2000.0);

  const auto trace = Trace();
  const auto afterSeek = std::vector<S>(trace.begin() + static_cast<long>(mark), trace.end());
  ASSERT_GE(afterSeek.size(), 3u);
  EXPECT_EQ(afterSeek[0], S::Stopping);
  EXPECT_EQ(afterSeek[1], S::WaitingForData);
  EXPECT_EQ(engine->stopReason(), SonarelStopReason::StopForSeek);
  // Progress has to count on from the seek target. Had it restarted at zero, it would be far below
  // 7.5 just after the restart.
  const double after = engine->progress();
  EXPECT_GE(after, 7.5);
  EXPECT_LT(after, 10.0);
  engine->stop();
  // Checked without running the main loop in between: stop itself must return with the engine
  // Idle.
  EXPECT_TRUE(engine->isIdle());
  EXPECT_EQ(engine->progress(), 0);
  EXPECT_EQ(engine->errorCode(), SonarelErrorCode::NoError);
}

TEST_F(SonarelPlayback, SeekPastTheEndPlaysTheLastTwoBuffersAndEnds) {
  const std::string song = MakeSong({.seconds = 6, .kbps = 128, .seed = 19});
  const auto size = static_cast<std::int64_t>(song.size());
  server.Serve("/tail.mp3", song);
  UseOutput(1);
  engine = NewEngine();
  engine->PlayURL(server.Url("/tail.mp3"));
  ASSERT_TRUE(WaitForState(S::Playing));
  ASSERT_TRUE(RunUntil([&] { return engine->calculatedBitRate() < 4294967295.0; }));
  const double length = engine->duration();
  // The size is read from the engine, so the limits further down follow its buffer size instead of
  // a fixed number.
  const std::int64_t buffer = SonarelTestAccess::PacketBufferSize(*engine);
  ASSERT_GT(buffer, 0);
  const std::size_t mark = Trace().size();
  engine->seekToTime(100.0);
  // Waiting first for the state after the seek makes sure that the Idle awaited next ends the
  // second download.
  ASSERT_TRUE(WaitForState(S::WaitingForData, mark));
  ASSERT_TRUE(WaitIdle());
  // Too little is left to fill 15 buffers: the tail is flushed at the end and played out.
  const auto trace = Trace();
  EXPECT_EQ(WithoutEarlyRunReport(std::vector<S>(trace.begin() + static_cast<long>(mark), trace.end())),
            (std::vector<S>{S::Stopping, S::WaitingForData, S::FlushingAtEnd, S::WaitingForQueueStart, S::Stopping,
                            S::Stopped, S::Idle}));
  // The start time of the second download is read directly, because progress is 0 once the engine
  // is Idle.
  const double resumedAt = SonarelTestAccess::SeekTime(*engine);
  EXPECT_EQ(engine->errorCode(), SonarelErrorCode::NoError);
  EXPECT_EQ(engine->stopReason(), SonarelStopReason::StopAtEnd);

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string range = requests[1].fields.count("range") ? requests[1].fields.at("range") : "";
  std::smatch match;
  ASSERT_TRUE(std::regex_match(range, match, std::regex("bytes=([0-9]+)-([0-9]+)"))) << range;
  EXPECT_EQ(match[2].str(), std::to_string(size));
  // Two buffers before the end, or the start of the frame that holds that byte.
  const std::int64_t from = std::stoll(match[1].str());
  // Moving back to a frame's start may lower the offset, but by less than one buffer. With a size
  // of 96,000 and a buffer of 2048, for example, it must be above 89,856 and at most 91,904.
  EXPECT_LE(from, size - 2 * buffer);
  EXPECT_GT(from, size - 3 * buffer);
  // The elapsed time goes with the offset, not with the 100 s asked for.
  EXPECT_LE(resumedAt, length);
  // Four buffers leave slack for the estimated duration. With the same numbers and a length of 6
  // seconds, the time must be above 6 x 87,808 / 96,000, about 5.49 seconds.
  EXPECT_GT(resumedAt, length * static_cast<double>(size - 4 * buffer) / static_cast<double>(size));
}

TEST_F(SonarelPlayback, PlaysSeeksAndFailsThroughTheLocalService) {
  const std::string dir = ScratchDir("service");
  const std::string song = MakeSong({.seconds = 12, .kbps = 128, .seed = 13});
  ASSERT_TRUE(WriteFileAtomically(dir + "/song.mp3", song));
  localservice::ServiceOptions options;
  options.musicDir = dir;  // no state folder: requests are kept in memory
  localservice::MusicService service(options);
  std::string error;
  ASSERT_TRUE(service.Start(&error)) << error;

  UseOutput(1);
  engine = NewEngine();
  engine->PlayURL(service.FileUrl("song.mp3"));
  ASSERT_TRUE(WaitForState(S::Playing));
  ASSERT_TRUE(RunUntil([&] { return engine->calculatedBitRate() < 4294967295.0; }));
  const std::size_t mark = Trace().size();
  engine->seekToTime(6.0);
  ASSERT_TRUE(WaitForState(S::Playing, mark));
  EXPECT_GE(engine->progress(), 5.5);
  const auto requests = service.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(std::regex_match(requests[1].range, std::regex("bytes=[0-9]+-" + std::to_string(song.size()))))
      << requests[1].range;
  engine->stop();
  EXPECT_EQ(engine->errorCode(), SonarelErrorCode::NoError);

  // The second half uses a new engine and unpaced output, as it checks how a broken download ends
  // and not how it sounds.
  UseOutput(0);
  engine = NewEngine();
  localservice::Faults cut;
  // The service closes the connection halfway through the song. The engine must report this as
  // NoAudioData even though the first half did arrive.
  cut.closeAfterBytes = static_cast<long long>(song.size() / 2);
  engine->PlayURL(service.FileUrl("song.mp3", cut));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(engine->errorCode(), SonarelErrorCode::NoAudioData);
  // The service reads its songs from the folder, so it is stopped before the folder is deleted.
  service.Stop();
  std::filesystem::remove_all(dir);
}

TEST_F(SonarelPlayback, PlayUrlEscapesSpacesAndChineseButNotReservedCharacters) {
  const std::string song = MakeSong({.seconds = 0.5, .seed = 2});
  const std::string escapedPath = "/music/%E6%AD%8C%E6%9B%B2%20one.mp3";
  // The server looks paths up as they arrive, without decoding them, so the song is found only if
  // the engine sends exactly these escapes.
  server.Serve(escapedPath, song);
  engine = NewEngine();
  // The question mark, equals sign, ampersand and the slash in the query must pass unchanged,
  // while the space and the two Chinese characters become percent escapes of their UTF-8 bytes.
  engine->PlayURL(server.Url("/music/歌曲 one.mp3?a=1&b=2/c"));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(engine->url(), server.Url(escapedPath + "?a=1&b=2/c"));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, escapedPath + "?a=1&b=2/c");
  EXPECT_EQ(engine->errorCode(), SonarelErrorCode::NoError);
}

TEST_F(SonarelPlayback, EngineLetGoWhilePlayingFinishesItsSongAndGoes) {
  server.Serve("/gone.mp3", MakeSong({.seconds = 1, .seed = 4}));
  engine = NewEngine();
  engine->PlayURL(server.Url("/gone.mp3"));
  std::weak_ptr<Sonarel> weak = engine;
  engine.reset();  // the worker's own reference carries the playback on
  EXPECT_FALSE(weak.expired());
  // The main loop has to keep running here, until the last reference to the engine is gone.
  EXPECT_TRUE(RunUntil([&] { return weak.expired(); }));
  // The trace belongs to the fixture, so it can still be read after the engine has been destroyed.
  EXPECT_TRUE(TraceHas(S::Playing));
  EXPECT_EQ(Trace().back(), S::Idle);
}

}  // namespace
}  // namespace lumitune::test

namespace lumitune::test {
namespace {

// A volume set before any audio has arrived must hold from the first sample: the player sets the
// slider's volume right before it asks for the song.
TEST_F(EngineTest, VolumeSetBeforeTheAudioArrivesAppliesFromTheStart) {
  const std::string song = MakeSong({.seconds = 2, .seed = 11});
  server.Serve("/songs/volume.mp3", song);
  const std::string wav = ScratchDir("volume") + "/out.wav";
  UseOutput(0, wav);
  engine = NewEngine();
  // The volume is set before PlayURL, so the engine has to remember it and apply it to the output
  // it sets up later.
  engine->SetVolume(0.0f);
  EXPECT_EQ(engine->volume(), 0.0f);
  engine->PlayURL(server.Url("/songs/volume.mp3"));
  ASSERT_TRUE(WaitIdle());
  // As in PlayToEnd, stop comes before the file is read, so that the output has finished writing
  // it.
  engine->stop();
  loop.RunPending();
  const auto played = ReadWav(wav);
  ASSERT_TRUE(played.has_value());
  // The check for silence below would also pass on an empty recording.
  ASSERT_FALSE(played->samples.empty());
  const Pcm decoded = DecodeMp3(song);
  // Proves that the song itself is not silent; otherwise a recording of zeros would say nothing
  // about the volume.
  ASSERT_TRUE(std::any_of(decoded.samples.begin(), decoded.samples.end(), [](std::int16_t s) { return s != 0; }));
  EXPECT_TRUE(std::all_of(played->samples.begin(), played->samples.end(), [](std::int16_t s) { return s == 0; }))
      << "the song started at full volume";
}

}  // namespace
}  // namespace lumitune::test
