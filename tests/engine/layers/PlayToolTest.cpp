/*
 * Runs the player command as a child process through the shell and judges it from outside: by exit
 * status, by what it wrote to stderr, and by the number of samples in the WAV file it produced.
 * Inputs and outputs live in the test process's scratch directory, and each run overwrites the
 * previous run's stderr file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "LayersTestUtil.h"

namespace lumitune {
namespace {

struct ToolRun {
  int status = -1;
  std::string err;
};

// The shell parses `args` as is, so callers put single quotes around paths.
ToolRun Play(const std::string& args) {
  const std::string errFile = test::ScratchDir() + "/play.err";
  const std::string command = std::string(LUMITUNE_PLAY) + " " + args + " 2>'" + errFile + "'";
  ToolRun r;
  const int raw = std::system(command.c_str());
  // std::system gives a wait status, not the exit code; -1 marks a run that did not exit normally
  // and matches no expected status.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream in(errFile);
  std::stringstream text;
  text << in.rdbuf();
  r.err = text.str();
  return r;
}

std::string WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::string path = test::ScratchDir() + "/" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

TEST(PlayToolTest, PlaysAFileToTheEndAndFromASeekPoint) {
  musicgen::Mp3Spec spec;
  spec.seconds = 3;
  const musicgen::Mp3File file = musicgen::MakeMp3(spec);
  const std::string mp3 = WriteFile("tool.mp3", file.bytes);
  const std::string wav = test::ScratchDir() + "/tool.wav";
  ToolRun r = Play("'" + mp3 + "' --output wav:'" + wav + "' --speed 0");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::ReadWavSamples(wav).size(), file.audioFrames * 1152 * 2);
  // From 2 s on: the packet holding that time and the rest.
  r = Play("'" + mp3 + "' --seek 2 --output wav:'" + wav + "' --speed 0");
  ASSERT_EQ(r.status, 0) << r.err;
  // 2.0 * 44100 / 1152 is 76.56, cut to packet 76, which starts at about 1.985 s, so output begins
  // slightly before the requested time.
  const std::uint64_t firstPacket = std::uint64_t(2.0 * 44100 / 1152);
  EXPECT_EQ(test::ReadWavSamples(wav).size(), (file.audioFrames - firstPacket) * 1152 * 2);
  // Twice real time, offline.
  EXPECT_EQ(Play("'" + mp3 + "' --output null --speed 2").status, 0);
}

TEST(PlayToolTest, ErrorsEndWithAMessageAndAStatus) {
  const std::string text = WriteFile("not-audio.mp3", std::vector<std::uint8_t>(5000, 'x'));
  ToolRun r = Play("'" + text + "' --output null --speed 0");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no audio data"), std::string::npos) << r.err;
  r = Play("'" + test::ScratchDir() + "/missing.mp3' --output null");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no such file"), std::string::npos) << r.err;
  // The same file gives status 1 when the options are accepted, so 2 here shows that the arguments
  // were refused.
  EXPECT_EQ(Play("'" + text + "' --output speaker").status, 2);
  EXPECT_EQ(Play("'" + text + "' --speed 0").status, 2);  // real time is all a device does
  EXPECT_EQ(Play("").status, 2);
}

}  // namespace
}  // namespace lumitune
