// lumitune-play as a user meets it: its flags, its refusals, what it shows for files and addresses, and
// what it says when something cannot be played. Addresses are served by the local service on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

#include "base/FileUtil.h"
#include "tests/engine/sonarel/TestHttpServer.h"
#include "tests/tools/ToolsTestUtil.h"
#include "tools/musicgen/MusicGen.h"
#include "tools/service/MusicService.h"

using namespace lumitune;
using namespace lumitune::testing;
namespace fs = std::filesystem;

namespace {

// The status keeps its starting value of -1 when the run did not end in a normal exit, so it can't
// be mistaken for the 0, 1 or 2 the tests expect.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

// Runs lumitune-play with the arguments (already quoted for the shell), after the given environment.
ToolRun Play(const std::string& args, const std::string& environment = "") {
  // The counter gives every run in this process its own pair of output files, so one run's text is
  // never read as another's.
  static int count = 0;
  const fs::path dir = TempDir("play-command");
  const std::string out = (dir / ("out" + std::to_string(++count))).string();
  const std::string err = out + ".err";
  // The environment text stands in front of the program, so it has to be something the shell
  // accepts there, such as "env NAME=value". Arguments are pasted in as they are; callers quote
  // paths and addresses themselves.
  const std::string command =
      environment + " " + LUMITUNE_PLAY + " " + args + " >" + ShellQuote(out) + " 2>" + ShellQuote(err);
  ToolRun r;
  const int raw = std::system(command.c_str());
  // std::system returns a wait status, not the exit code: on Linux an exit code of 2 arrives as
  // 512. Comparing the raw value with 2 would fail.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = ReadFileBytes(out).value_or("");
  r.err = ReadFileBytes(err).value_or("");
  return r;
}

// Text without a newline comes back whole, because find then gives npos and substr takes
// everything.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& fragment) {
  std::size_t n = 0;
  for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
  return n;
}

// EXPECT is used because the ASSERT macros need a function that returns void. After a failed write
// the path is still returned and the test goes on.
std::string WriteSong(const fs::path& dir, const std::string& name, const musicgen::Mp3Spec& spec) {
  const std::string path = (dir / name).string();
  EXPECT_TRUE(musicgen::WriteMp3(path, spec));
  return path;
}

musicgen::Mp3Spec Seconds(double seconds) {
  musicgen::Mp3Spec spec;
  spec.seconds = seconds;
  return spec;
}

// Gives each test a folder and a 3 s song without tags of its own. The tests count on that length:
// a seek to 2 leaves 1 s and a seek to 10 is past the end.
class PlayCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempDir("play-command-files");
    song_ = WriteSong(dir_, "plain.mp3", Seconds(3));
  }
  fs::path dir_;
  std::string song_;
};

TEST_F(PlayCommand, HelpAndVersionGoToStdoutAndSucceed) {
  for (const char* flag : {"--help", "-h"}) {
    const ToolRun r = Play(flag);
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_EQ(FirstLine(r.out), "usage: lumitune-play [options] FILE-or-URL") << flag;
    EXPECT_NE(r.out.find("--seek SECONDS"), std::string::npos);
    EXPECT_EQ(r.err, "") << flag;
  }
  const ToolRun version = Play("--version");
  EXPECT_EQ(version.status, 0);
  // The pattern has to cover the whole first line, so "lumitune-play 1.2-beta" passes and
  // "lumitune-play 1" does not.
  EXPECT_TRUE(std::regex_match(FirstLine(version.out), std::regex("lumitune-play [0-9]+\\.[0-9]+.*"))) << version.out;
}

TEST_F(PlayCommand, AWrongFlagSaysWhichAndWhyAndExits2) {
  const std::string f = ShellQuote(song_);
  // Arguments paired with the message expected after the program's name. A value may follow a
  // space or an equals sign, and "-3" after --seek is read as its value, not as a flag. The bare
  // --seek must stay last on its line, or the next word would become its value. Messages name the
  // song unquoted since the shell removes the quotes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {f + " --output null --speed abc", "--speed: not a number: abc"},
      {f + " --output null --speed=-1", "--speed: must not be negative: -1"},
      {f + " --seek 1x", "--seek: not a number: 1x"},
      {f + " --seek -3", "--seek: must not be negative: -3"},
      {f + " --output speaker", "--output: not device, null, null:SPEED or wav:FILE: speaker"},
      {f + " --speed 2", "--speed: a sound device plays in real time; use it with --output null or wav:FILE"},
      {f + " --volume 3", "unknown option: --volume"},
      {f + " -q", "unknown option: -q"},
      {f + " " + f, "one file or address at a time: " + song_},
      {f + " --seek", "--seek: needs a value"},
      {"", "no file or address to play"},
  };
  for (const auto& [args, message] : cases) {
    const ToolRun r = Play(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(FirstLine(r.err), "lumitune-play: " + message) << args;
    EXPECT_NE(r.err.find("--help"), std::string::npos) << "points to the help: " << r.err;
    EXPECT_EQ(r.out, "") << args;
  }
}

TEST_F(PlayCommand, WhatCannotBePlayedSaysWhyAndExits1) {
  const std::string text = (dir_ / "notes.mp3").string();
  ASSERT_TRUE(WriteFileAtomically(text, std::string(5000, 'x')));
  // Exit code 1 stands for input that can't be played, as opposed to 2 for a wrong command line.
  // The last case has an .mp3 name but only the letter x inside, so the content has to decide.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {(dir_ / "missing.mp3").string(), (dir_ / "missing.mp3").string() + ": no such file"},
      {dir_.string(), dir_.string() + ": is a folder, not a song"},
      {"ftp://127.0.0.1/song.mp3", "ftp://127.0.0.1/song.mp3: only http and https addresses can be played"},
      {"file:///etc/hostname", "file:///etc/hostname: only http and https addresses can be played"},
      {text, text + ": no audio data found (not an MPEG audio file)"},
  };
  for (const auto& [input, message] : cases) {
    const ToolRun r = Play(ShellQuote(input) + " --output null --speed 0");
    EXPECT_EQ(r.status, 1) << input;
    // The whole error text is compared, so a second line of any kind fails the test.
    EXPECT_EQ(r.err, "lumitune-play: " + message + "\n") << input;
  }
}

TEST_F(PlayCommand, FilesShowTitleArtistAndProgress) {
  musicgen::Mp3Spec tagged = Seconds(1.5);
  tagged.id3v2 = musicgen::Id3v2Tag{"夜曲", "周晓雨", {}};
  musicgen::Mp3Spec v1Only = Seconds(1.5);
  v1Only.id3v1 = true;  // the generator's ID3v1 title and artist
  // Covers ID3v2 tags, an ID3v1 tag alone, and no tags, where the file name serves as the title.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {WriteSong(dir_, "tagged.mp3", tagged), "title: 夜曲\nartist: 周晓雨\n"},
      {WriteSong(dir_, "old-tag.mp3", v1Only), "title: Lumitune test\nartist: musicgen\n"},
      {song_, "title: plain.mp3\n"},
  };
  for (const auto& [path, heading] : cases) {
    const ToolRun r = Play(ShellQuote(path) + " --output null --speed 4");
    ASSERT_EQ(r.status, 0) << r.err;
    // rfind with position 0 can only match at the very start, so the heading must come before all
    // other output.
    EXPECT_EQ(r.out.rfind(heading, 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }
  // Half-second progress lines at four times real time, and the end.
  const ToolRun r = Play(ShellQuote(song_) + " --output null --speed 4");
  // Three seconds at four times speed take about 0.75 s, so the test sets a lower bound and no
  // exact count.
  EXPECT_GE(Count(r.out, "progress "), 2u) << r.out;
  EXPECT_NE(r.out.find("progress 3.0 / 3.0 s\n"), std::string::npos) << r.out;
}

TEST_F(PlayCommand, SeekWorksAtAnySpeedAndPastTheEndIsRefused) {
  const std::string wav = (dir_ / "seek.wav").string();
  // One unpaced run and one paced run. Both write the same WAV file, so the second has to replace
  // the first: added together they would hold about 2 s and miss the limit.
  for (const char* speed : {"0", "8"}) {
    const ToolRun r = Play(ShellQuote(song_) + " --seek 2 --output wav:" + ShellQuote(wav) + " --speed " + speed);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("seek to 2.0 s"), std::string::npos);
    // About one second of 44.1 kHz stereo is left after 2 s of 3.
    const auto bytes = ReadFileBytes(wav).value_or("");
    // A stereo frame of 16-bit samples is 4 bytes, so a second is 176400 bytes. The WAV header is
    // lost in the tolerance of 0.1 s.
    EXPECT_NEAR(static_cast<double>(bytes.size()) / (44100 * 4), 1.0, 0.1) << speed;
  }
  const ToolRun beyond = Play(ShellQuote(song_) + " --seek 10 --output null --speed 0");
  EXPECT_EQ(beyond.status, 1);
  EXPECT_EQ(beyond.err, "lumitune-play: --seek 10 is beyond the end of " + song_ + " (3.0 s long)\n");
}

TEST_F(PlayCommand, WithoutASoundDeviceOneLineSaysSo) {
  // ALSA looking for a card that is not there prints a page of its own errors unless it is silenced.
  const std::string shortSong = WriteSong(dir_, "short.mp3", Seconds(0.3));
  // No --output is given, so the run goes to the sound device. The missing device is not a
  // failure: the song plays on in silence and the exit code is 0.
  const ToolRun r = Play(ShellQuote(shortSong), "env SDL_AUDIODRIVER=alsa AUDIODEV=hw:97");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Count(r.err, "\n"), 1u) << r.err;
  EXPECT_EQ(r.err.rfind("lumitune-play: audio: no sound device (", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("): playing silently on the dummy driver\n"), std::string::npos) << r.err;
}

// Adds a running local service over a separate music folder. The 12 s song makes a seek to 8 land
// two thirds of the way in.
class PlayCommandUrl : public PlayCommand {
 protected:
  void SetUp() override {
    // The base set-up has to be called by hand, since overriding SetUp replaces it and these tests
    // use dir_ as well.
    PlayCommand::SetUp();
    music_ = TempDir("play-command-music");
    long_ = WriteSong(music_, "long.mp3", Seconds(12));
    service_ = std::make_unique<localservice::MusicService>(localservice::ServiceOptions{music_.string(), "", "127.0.0.1", 0, ""});
    std::string error;
    ASSERT_TRUE(service_->Start(&error)) << error;
  }
  fs::path music_;
  std::string long_;
  std::unique_ptr<localservice::MusicService> service_;
};

TEST_F(PlayCommandUrl, AFailedAddressSaysNoAudioDataOnceWithItsCause) {
  const ToolRun r = Play(ShellQuote(service_->BaseUrl() + "/file/missing.mp3") + " --output null --speed 0");
  EXPECT_EQ(r.status, 1);
  // Both streams are counted together, so the message may not appear once in each.
  EXPECT_EQ(Count(r.out + r.err, "No audio data found."), 1u) << r.out << r.err;
  EXPECT_NE(r.err.find("lumitune-play: Sonarel: No audio data found. (HTTP 404 Not Found)\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("error 7\n"), std::string::npos) << r.out;
}

TEST_F(PlayCommandUrl, AddressesShowTheirNameAndSeekAtAnySpeed) {
  const std::string url = service_->FileUrl("long.mp3");
  const auto fileSize = static_cast<double>(fs::file_size(long_));
  for (const char* speed : {"8", "0"}) {
    SCOPED_TRACE(std::string("--speed ") + speed);
    const std::string wav = (dir_ / (std::string("url-") + speed + ".wav")).string();
    // The service outlives the loop's passes and its request list keeps growing, so each pass
    // measures from the count before its own run.
    const std::size_t before = service_->Requests().size();
    const ToolRun r = Play(ShellQuote(url) + " --seek 8 --output wav:" + ShellQuote(wav) + " --speed " + speed);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("title: long.mp3\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("seek to 8.0 s"), std::string::npos) << r.out;
    // Kept in a local because the regex match below holds iterators into the last request's range
    // text, which must outlive it.
    const auto requests = service_->Requests();
    // One request opens the song and one follows the seek. Stopping here on a mismatch also keeps
    // back() from reading an empty list.
    ASSERT_EQ(requests.size(), before + 2);
    // The second request starts near 8/12 of the file (the data offset and the bit-rate estimate aside).
    std::smatch range;
    ASSERT_TRUE(std::regex_match(requests.back().range, range, std::regex("bytes=([0-9]+)-[0-9]+")))
        << requests.back().range;
    // 8/12 is 0.667, so a start between about 0.617 and 0.717 of the file passes.
    EXPECT_NEAR(std::stod(range[1].str()) / fileSize, 8.0 / 12.0, 0.05);
    // The last 4 s were played after the seek, and whatever came before it. At a paced speed that is
    // far less than the 8 s skipped; unpaced it depends on when the seek's thread got the processor.
    const double played = static_cast<double>(ReadFileBytes(wav).value_or("").size()) / (44100 * 4);
    EXPECT_GE(played, 3.9);
    if (std::string(speed) != "0") {
      EXPECT_LT(played, 8.0);
    }
  }

  const ToolRun beyond = Play(ShellQuote(url) + " --seek 100 --output null --speed 1");
  EXPECT_EQ(beyond.status, 1);
  EXPECT_NE(beyond.err.find("lumitune-play: --seek 100 is beyond the end of the song ("), std::string::npos)
      << beyond.err;
}

TEST_F(PlayCommand, AStationPrintsEachNewTitleOnceInOrder) {
  musicgen::Mp3Spec spec = Seconds(4);
  spec.infoHeader = false;
  const auto song = musicgen::MakeMp3(spec);
  ASSERT_FALSE(song.bytes.empty());
  test::TestHttpServer station;
  test::ServeFaults faults;
  faults.closeDelimited = true;
  faults.statusLine = "ICY 200 OK";
  faults.extraFields = {"icy-name: Lumitune Test Radio"};
  // A title block follows every 8192 bytes of audio, so the song needs at least 5 x 8192 = 40960
  // bytes for the fifth block to be reached.
  faults.icyMetaInt = 8192;
  // Five blocks give three printed titles. The single zero byte is an empty block, meaning no
  // change, and has to be built by length because the literal "\0" would make an empty string. The
  // third block repeats First with a new StreamUrl and prints nothing. The byte e9 is é in Latin-1
  // and must come out as UTF-8.
  faults.icyBlocks = {test::IcyBlock("StreamTitle='First';"), std::string(1, '\0'),
                      test::IcyBlock("StreamTitle='First';StreamUrl='http://radio.example/';"),
                      test::IcyBlock("StreamTitle='Caf\xe9';"),
                      // A terminal's escape sequence is not passed on as one.
                      test::IcyBlock("StreamTitle='Third\x1b[2J';")};
  // Copying by iterators keeps zero bytes in the audio, where a C string would end at the first
  // one.
  station.Serve("/live", std::string(song.bytes.begin(), song.bytes.end()), faults);
  const ToolRun r = Play(ShellQuote(station.Url("/live")) + " --output null --speed 0");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("title: Lumitune Test Radio\n"), std::string::npos) << r.out;
  std::string titles;
  std::istringstream lines(r.out);
  // Gathers the title lines from among the other output. Comparing them joined checks wording,
  // order and repeats in one go; the escape byte has become a space in "Third [2J".
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("now playing: ", 0) == 0) titles += line + "\n";
  EXPECT_EQ(titles, "now playing: First\nnow playing: Café\nnow playing: Third [2J\n");
}

}  // namespace
