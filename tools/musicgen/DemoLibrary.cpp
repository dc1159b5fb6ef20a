/*
 * Turns a fixed song table into either a listing or real MP3 files, one folder per channel.
 * DemoSongs builds the listing without touching the disk, while WriteDemoLibrary makes the folders
 * and then encodes the songs in parallel. Both build the path from the channel and FileName, so a
 * listed relativePath matches the file written under dir.
 */
#include <filesystem>
#include <future>
#include <system_error>

#include "tools/musicgen/MusicGen.h"

namespace lumitune::musicgen {
namespace {

struct DemoEntry {
  const char* channel;
  const char* title;
  const char* artist;
  // Adds ".yc" to the file name and leaves out the ID3v1 tag.
  bool original;
  double seconds;
  std::uint32_t colour;
  RateControl rate;
  int sampleRate;
};

// Three channels of three songs; the encodings vary so the demo also exercises the engine.
constexpr DemoEntry kDemo[] = {
    {"流行金曲", "晨光", "Lin Xia", true, 32, 0xE8A33D, RateControl::CBR, 44100},
    {"流行金曲", "City Lights", "Aurora Chen", false, 27, 0x3D6FE8, RateControl::VBR, 44100},
    {"流行金曲", "夏夜", "周晓雨", true, 24, 0xD2475A, RateControl::CBR, 48000},
    {"轻音乐", "Quiet Harbour", "Mira Song", true, 35, 0x4FB38A, RateControl::ABR, 44100},
    {"轻音乐", "雨后", "王一帆", false, 22, 0x8A6FD1, RateControl::CBR, 32000},
    {"轻音乐", "Paper Boats", "Kenji Wu", true, 29, 0xF2D16B, RateControl::VBR, 48000},
    {"民谣小站", "远方的路", "Zhao Lei", true, 38, 0x9C6B3E, RateControl::CBR, 44100},
    {"民谣小站", "Autumn Field", "Hana Li", false, 21, 0xC97B2F, RateControl::ABR, 22050},
    {"民谣小站", "故乡", "陈默", true, 26, 0x2F8FA6, RateControl::CBR, 44100},
};

// Originals carry ".yc" before the extension: the service lists them with type "yc".
std::string FileName(const DemoEntry& e) { return std::string(e.title) + (e.original ? ".yc.mp3" : ".mp3"); }

}  // namespace

std::vector<DemoSong> DemoSongs() {
  std::vector<DemoSong> songs;
  for (const DemoEntry& e : kDemo) {
    songs.push_back({e.channel, e.title, e.artist, e.original, e.seconds, std::string(e.channel) + "/" + FileName(e)});
  }
  return songs;
}

bool WriteDemoLibrary(const std::string& dir, std::string* error) {
  // Folders come first, on this thread, so each task finds its own in place. A repeated channel is
  // no error: create_directories accepts an existing folder.
  for (const DemoEntry& e : kDemo) {
    std::filesystem::path folder = std::filesystem::path(dir) / e.channel;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      if (error) *error = "cannot create " + folder.string() + ": " + ec.message();
      return false;
    }
  }
  // One song per task: encoding dominates, and the songs do not depend on each other.
  std::vector<std::future<std::string>> tasks;
  std::uint32_t seed = 2026;
  for (const DemoEntry& e : kDemo) {
    // seed++ runs on the launching thread, so songs get 2026, 2027 and so on in table order,
    // however the tasks are scheduled.
    tasks.push_back(std::async(std::launch::async, [&dir, &e, seed = seed++]() -> std::string {
      Mp3Spec spec;
      spec.seconds = e.seconds;
      spec.sampleRate = e.sampleRate;
      spec.rate = e.rate;
      spec.kbps = e.sampleRate < 32000 ? 64 : 128;
      spec.seed = seed;
      spec.id3v2 = Id3v2Tag{e.title, e.artist, MakeCoverPng(e.artist, e.colour, 160)};
      spec.id3v1 = !e.original;
      std::string path = (std::filesystem::path(dir) / e.channel / FileName(e)).string();
      return WriteMp3(path, spec) ? std::string() : "cannot encode or write " + path;
    }));
  }
  std::string firstError;
  for (auto& t : tasks) {
    // Every task is waited for, even after a failure; the error kept is the first in table order,
    // not in time.
    std::string result = t.get();
    if (firstError.empty()) firstError = result;
  }
  if (!firstError.empty() && error) *error = firstError;
  return firstError.empty();
}

}  // namespace lumitune::musicgen
