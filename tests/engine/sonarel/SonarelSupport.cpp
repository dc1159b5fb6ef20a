/*
 * Generates songs, decodes them independently and reads back what the engine wrote, so that tests
 * can compare samples, and holds the fixture that runs one engine under test. The fixture makes
 * its own loop the main queue and selects offline output before any engine exists. State changes
 * then reach a test by two paths: the state observer appends to a trace under a mutex and calls
 * the test's hook, while status notifications fill a separate list. The waiting methods run the
 * loop until a condition holds or time runs out.
 */
#include "SonarelSupport.h"

#include <dirent.h>
#include <malloc.h>
#include <mpg123.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "engine/AudioOutput.h"
#include "support/TempDir.h"
#include "tools/musicgen/MusicGen.h"

namespace lumitune {

void PrintTo(SonarelState state, std::ostream* out) { *out << "state " << static_cast<int>(state); }
void PrintTo(SonarelErrorCode code, std::ostream* out) {
  *out << "error " << static_cast<int>(code) << " (" << Sonarel::stringForErrorCode(code) << ")";
}

namespace test {

std::string MakeSong(const SongSpec& spec) {
  musicgen::Mp3Spec mp3;
  mp3.seconds = spec.seconds;
  mp3.sampleRate = spec.sampleRate;
  mp3.channels = spec.channels;
  mp3.rate = spec.vbr ? musicgen::RateControl::VBR : musicgen::RateControl::CBR;
  mp3.kbps = spec.kbps;
  mp3.seed = spec.seed;
  mp3.infoHeader = spec.infoHeader;
  const auto file = musicgen::MakeMp3(mp3);
  return std::string(file.bytes.begin(), file.bytes.end());
}

// Walks from header to header, starting at byte 0, and stops at the first four bytes that are not
// a usable header. A song with a tag in front therefore yields an empty list. The last frame is
// listed even if its body is cut short.
std::vector<std::size_t> FrameStarts(const std::string& mp3) {
  static const int kKbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const int kRates[4] = {44100, 48000, 32000, 0};
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at + 4 <= mp3.size();) {
    const auto* h = reinterpret_cast<const unsigned char*>(mp3.data() + at);
    // MPEG-1 (version bits 11), Layer III (layer bits 01)
    if (h[0] != 0xFF || (h[1] & 0xFE) != 0xFA) break;
    // Indexes 0 and 15 map to 0 here, as rate index 3 does below; the check on both ends the walk
    // before the division by rate.
    const int kbps = kKbps[h[2] >> 4];
    const int rate = kRates[(h[2] >> 2) & 3];
    if (kbps == 0 || rate == 0) break;
    starts.push_back(at);
    // A frame holds 1152 samples, hence 144 bytes per bit of rate. At 128 kbps and 44100 Hz the
    // integer division gives 417 bytes, or 418 with the padding bit set.
    at += static_cast<std::size_t>(144 * kbps * 1000 / rate + ((h[2] >> 1) & 1));
  }
  return starts;
}

// The result is exactly totalBytes long, header included, so totalBytes must be at least 10 or the
// subtraction wraps.
std::string PaddingTag(std::size_t totalBytes) {
  const std::size_t body = totalBytes - 10;
  std::string tag = "ID3";
  tag += '\x03';
  tag += '\x00';
  tag += '\x00';
  // The size goes out as four groups of 7 bits, highest first, each with its top bit clear. A body
  // of 1000 bytes is written as 0, 0, 7, 104.
  for (int shift = 21; shift >= 0; shift -= 7) tag += static_cast<char>((body >> shift) & 0x7F);
  tag.append(body, '\0');
  return tag;
}

Pcm DecodeMp3(const std::string& bytes) {
  Pcm pcm;
  int status = MPG123_OK;
  mpg123_handle* decoder = mpg123_new(nullptr, &status);
  if (decoder == nullptr) return pcm;
  mpg123_param(decoder, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  // As the queue decodes: it never sees the Info frame, so there is no gapless trimming to go by.
  mpg123_param(decoder, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
  // Clearing the formats and allowing only signed 16-bit output is what makes the cast of the
  // output bytes to int16_t below valid.
  mpg123_format_none(decoder);
  for (long rate : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
    mpg123_format(decoder, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  mpg123_open_feed(decoder);
  std::vector<unsigned char> out(1 << 16);
  // All input goes in with the first call; later calls pass none and only collect output, 64 KiB
  // at most each time, until the decoder wants more input, fails or is done. Samples decoded
  // before an error are kept.
  auto drain = [&](const unsigned char* in, std::size_t inSize) {
    size_t done = 0;
    int result = mpg123_decode(decoder, in, inSize, out.data(), out.size(), &done);
    while (true) {
      if (result == MPG123_NEW_FORMAT) {
        int encoding = 0;
        mpg123_getformat(decoder, &pcm.rate, &pcm.channels, &encoding);
      }
      const auto* samples = reinterpret_cast<const std::int16_t*>(out.data());
      pcm.samples.insert(pcm.samples.end(), samples, samples + done / 2);
      if (result == MPG123_NEED_MORE || result == MPG123_ERR || result == MPG123_DONE) break;
      result = mpg123_decode(decoder, nullptr, 0, out.data(), out.size(), &done);
    }
  };
  drain(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  mpg123_delete(decoder);
  return pcm;
}

// Walks the chunks in whatever order they come and skips unknown ones. Without a format chunk
// there is no result; without a data chunk the result has no samples.
std::optional<Pcm> ReadWav(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return std::nullopt;
  // Copies with memcpy because a chunk may start at an unaligned offset. The file's little-endian
  // numbers are taken in host order.
  auto u32 = [&](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  auto u16 = [&](std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
  };
  Pcm pcm;
  bool haveFormat = false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    std::size_t size = u32(at + 4);
    const std::size_t body = at + 8;
    if (id == "fmt " && body + 16 <= bytes.size()) {
      if (u16(body) != 1 || u16(body + 14) != 16) return std::nullopt;  // 16-bit PCM only
      pcm.channels = u16(body + 2);
      pcm.rate = static_cast<long>(u32(body + 4));
      haveFormat = true;
    } else if (id == "data") {
      size = std::min(size, bytes.size() - body);  // a file still being written may say more
      pcm.samples.resize(size / 2);
      std::memcpy(pcm.samples.data(), bytes.data() + body, pcm.samples.size() * 2);
    }
    // Chunks are padded to an even length that their size leaves out: one of 5 bytes moves on by
    // 6.
    at = body + size + (size & 1);
  }
  if (!haveFormat) return std::nullopt;
  return pcm;
}

std::string ScratchDir(const std::string& name) { return TempDir("sonarel-" + name).string(); }

// Returns -1 if the directory cannot be opened, which a caller must tell apart from an empty one.
int CountEntries(const char* directory) {
  DIR* dir = ::opendir(directory);
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = ::readdir(dir))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
  ::closedir(dir);
  return count - (std::strcmp(directory, "/proc/self/fd") == 0 ? 1 : 0);  // the listing's own descriptor
}

std::size_t HeapInUse() { return mallinfo2().uordblks; }

// The second field of statm counts pages, hence the multiplication; the result is 0 if the file
// cannot be read.
std::size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t total = 0, resident = 0;
  statm >> total >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

EngineTest::EngineTest() {
  MainQueue::Set(&loop);
  UseOutput(0);
  token_ = NotificationCenter::Default().AddObserver(
      SonarelStatusChangedNotification, nullptr, [this](const std::string&, const void* object) {
        // The observer is registered once, before there is an engine, and outlives each
        // replacement, so it compares the sender with the current engine on every call.
        if (!engine || object != engine.get()) return;
        if (!loop.IsMainThread()) notifiedOffMain = true;
        notified.push_back(engine->state());
      });
}

// The order matters: the hook goes first, as it may refer to a test's locals, then the engine is
// stopped and released, and only then are tasks left on the loop run, while the loop is still the
// main queue. The stall limit, alert hook and output config are shared by all tests, so they are
// put back here.
EngineTest::~EngineTest() {
  reportGate.Open();
  OnState(nullptr);
  Sonarel::SetStallLimit(std::chrono::seconds(30));
  if (engine) engine->stop();
  engine.reset();
  loop.RunPending();
  NotificationCenter::Default().RemoveObserver(token_);
  Sonarel::SetAlertHook(nullptr);
  MainQueue::Set(nullptr);
  SetAudioOutputConfig(AudioOutputConfig{});
}

// Replaces the whole config, so a call without a path also drops an earlier WAV path.
void EngineTest::UseOutput(double speed, const std::string& wavPath) {
  AudioOutputConfig config;
  config.kind = AudioOutputConfig::Kind::Offline;
  config.speed = speed;
  config.wavPath = wavPath;
  SetAudioOutputConfig(config);
}

std::shared_ptr<Sonarel> EngineTest::NewEngine() {
  // The engine about to be replaced may still have a worker ending; let go without stop, that worker
  // is left detached and could still post to this test's loop while the loop is destroyed.
  if (engine) engine->stop();
  {
    std::lock_guard lock(traceMutex_);
    trace_.clear();
  }
  notified.clear();
  auto made = Sonarel::Create();
  made->setStateObserver([this](SonarelState state) {
    std::function<void(SonarelState)> hook;
    {
      std::lock_guard lock(traceMutex_);
      trace_.push_back(state);
      // The hook is copied under the lock and called after it is released, because a hook that
      // used TraceHas or OnState would otherwise lock traceMutex_ again. The state is already in
      // the trace by then.
      hook = stateHook_;
    }
    if (hook) hook(state);
  });
  return made;
}

void EngineTest::OnState(std::function<void(SonarelState)> hook) {
  std::lock_guard lock(traceMutex_);
  stateHook_ = std::move(hook);
}

// Returns false on timeout; a condition that is never true simply lets the loop run for the given
// time. Fractions of a millisecond are cut off.
bool EngineTest::RunUntil(const std::function<bool()>& done, double seconds) {
  return loop.RunUntil(done, std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
}

// Searches the trace rather than the current state, so a state the engine has already left still
// counts. Passing the trace's size as since accepts only later entries.
bool EngineTest::WaitForState(SonarelState state, std::size_t since, double seconds) {
  return RunUntil([&] { return TraceHas(state, since); }, seconds);
}

bool EngineTest::WaitIdle(double seconds) {
  return RunUntil([&] { return engine->isIdle(); }, seconds);
}

std::vector<SonarelState> EngineTest::Trace() {
  std::lock_guard lock(traceMutex_);
  return trace_;
}

bool EngineTest::TraceHas(SonarelState state, std::size_t since) {
  std::lock_guard lock(traceMutex_);
  for (std::size_t i = since; i < trace_.size(); ++i)
    if (trace_[i] == state) return true;
  return false;
}

}  // namespace test
}  // namespace lumitune
