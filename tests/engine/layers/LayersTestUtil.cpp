/*
 * Supplies the tests with audio input, ways to read results back, and a harness around the audio
 * queue. MP3 and ADTS bytes are generated, ADTS through the ffmpeg command, and ParseInChunks runs
 * them through the stream parser, whose callbacks gather packets and properties in a Collector.
 * QueueHarness copies such packets into queue buffers and logs what the queue calls back under one
 * mutex, on which WaitFor waits. Make comes first, then Enqueue or PlayAll, and Dispose ends the
 * harness. Files go to a scratch directory that belongs to the process.
 */
#include "LayersTestUtil.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

namespace lumitune::test {
namespace {

// Headless by default, also when a test is run without the environment CTest gives it.
const bool kHeadlessAudio = [] { return setenv("SDL_AUDIODRIVER", "dummy", 0) == 0; }();

// Passed to the parser as its client pointer, so it must live until the stream is closed;
// ParseInChunks keeps it on its stack.
struct Collector {
  AudioFileStreamID stream = nullptr;
  ParseResult result;
};

void OnProperty(void* client, AudioFileStreamID stream, AudioFileStreamPropertyID id, std::uint32_t*) {
  auto* c = static_cast<Collector*>(client);
  // Recorded before the value is fetched, so the list shows the order of the reports even for
  // properties that are not read here.
  c->result.properties.push_back(id);
  std::uint32_t size = 0;
  if (id == kAudioFileStreamProperty_DataFormat) {
    size = sizeof c->result.format;
    AudioFileStreamGetProperty(stream, id, &size, &c->result.format);
  } else if (id == kAudioFileStreamProperty_DataOffset) {
    size = 8;
    AudioFileStreamGetProperty(stream, id, &size, &c->result.dataOffset);
  } else if (id == kAudioFileStreamProperty_AudioDataByteCount) {
    size = 8;
    AudioFileStreamGetProperty(stream, id, &size, &c->result.byteCount);
  } else if (id == kAudioFileStreamProperty_AudioDataPacketCount) {
    size = 8;
    AudioFileStreamGetProperty(stream, id, &size, &c->result.packetCount);
  } else if (id == kAudioFileStreamProperty_FormatList) {
    bool writable = false;
    // The length of the list varies, so it is asked for first. On failure the format list stays
    // empty.
    if (AudioFileStreamGetPropertyInfo(stream, id, &size, &writable) != noErr) return;
    // Items are 44 bytes: copied out, so that no double is read at a misaligned address.
    std::vector<std::uint8_t> list(size);
    if (AudioFileStreamGetProperty(stream, id, &size, list.data()) != noErr) return;
    // After the call, size holds what was written. A list of 88 bytes gives items at 0 and 44, and
    // an incomplete item at the end is ignored.
    for (std::size_t at = 0; at + sizeof(AudioFormatListItem) <= size; at += sizeof(AudioFormatListItem)) {
      AudioStreamBasicDescription format;
      // The format is the first member of an item, so copying from the item's start takes it and
      // leaves the rest.
      std::memcpy(&format, list.data() + at, sizeof format);
      c->result.formatList.push_back(format);
    }
  }
}

// Copies each packet out, because the data lies in the chunk that ParseInChunks frees after the
// parse call.
void OnPackets(void* client, std::uint32_t numberBytes, std::uint32_t numberPackets, const void* data,
               AudioStreamPacketDescription* descs) {
  auto* c = static_cast<Collector*>(client);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::uint32_t i = 0; i < numberPackets; ++i) {
    // Every description must lie inside the data handed over with it.
    if (descs[i].mStartOffset < 0 || descs[i].mStartOffset + descs[i].mDataByteSize > numberBytes) {
      // This status also ends the loop in ParseInChunks. Packets copied before the bad description
      // stay in the result.
      c->result.status = kAudioFileStreamError_InvalidPacketOffset;
      return;
    }
    c->result.packets.emplace_back(bytes + descs[i].mStartOffset,
                                   bytes + descs[i].mStartOffset + descs[i].mDataByteSize);
  }
}

}  // namespace

// Feeds the bytes in pieces of the sizes that nextChunk gives, until they run out or an error is
// recorded. The result keeps what was gathered before an error.
ParseResult ParseInChunks(const std::vector<std::uint8_t>& bytes, const std::function<std::size_t()>& nextChunk,
                          std::uint32_t hint) {
  Collector c;
  if (AudioFileStreamOpen(&c, OnProperty, OnPackets, hint, &c.stream) != noErr) {
    c.result.status = kAudioFileStreamError_UnspecifiedError;
    return c.result;
  }
  std::size_t at = 0;
  while (at < bytes.size() && c.result.status == noErr) {
    // A size of 0 is raised to 1 so that the loop moves on, and the last piece is cut to what is
    // left: 10 bytes in chunks of 4 go as 4, 4 and 2.
    const std::size_t n = std::min(std::max<std::size_t>(1, nextChunk()), bytes.size() - at);
    // Each chunk lives in a buffer of its own, as a download would hand it over.
    std::vector<std::uint8_t> chunk(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + n));
    const OSStatus status = AudioFileStreamParseBytes(c.stream, std::uint32_t(n), chunk.data(), 0);
    // An error that OnPackets recorded during this call is kept in preference to the returned one.
    if (status != noErr && c.result.status == noErr) c.result.status = status;
    at += n;
  }
  AudioFileStreamClose(c.stream);
  return c.result;
}

ParseResult ParseWhole(const std::vector<std::uint8_t>& bytes, std::uint32_t hint) {
  const std::size_t size = bytes.size();
  return ParseInChunks(bytes, [size] { return size; }, hint);
}

// True only when the command could be run and ended with status 0. The shell reads the string, so
// paths in it need quotes.
bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Writes generated music to a WAV and has ffmpeg encode it. An empty result means that a step
// failed, so callers check for it.
std::vector<std::uint8_t> MakeAdts(const AdtsSpec& spec) {
  // Gives each call its own file names, so a second stream does not overwrite the first.
  static int serial = 0;
  const std::string base = ScratchDir() + "/adts-" + std::to_string(++serial);
  const int sourceChannels = spec.layout.empty() ? spec.channels : 2;
  if (!musicgen::WriteWav(base + ".wav", spec.seconds, spec.sampleRate, sourceChannels, spec.seed)) return {};
  std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + base + ".wav'";
  // With a layout, the stereo source's first channel goes to front left and the other channels
  // stay silent. The channel count in the spec is not used then.
  if (!spec.layout.empty()) command += " -af 'pan=" + spec.layout + "|FL=c0'";
  command += " -c:a aac";
  // A rate of 0 leaves the choice to the encoder.
  if (spec.kbps > 0) command += " -b:a " + std::to_string(spec.kbps) + "k";
  command += " -f adts '" + base + ".aac'";
  if (!Run(command)) return {};
  std::ifstream in(base + ".aac", std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::vector<std::uint8_t>> SplitAdts(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::vector<std::uint8_t>> frames;
  for (std::size_t at = 0; at + 7 <= bytes.size();) {
    // The frame length has 13 bits: the low two of byte 3, all of byte 4 and the top three of byte
    // 5. With 0, 46 and 3 there it is 46 * 8 + 3 = 371, header included.
    const std::size_t length = (std::size_t(bytes[at + 3] & 3) << 11) | (std::size_t(bytes[at + 4]) << 3) |
                               (bytes[at + 5] >> 5);
    // A length below the 7-byte header could stop the loop from advancing, and one past the end
    // means a cut frame. The frames found so far are still returned.
    if (length < 7 || at + length > bytes.size()) break;
    frames.emplace_back(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + length));
    at += length;
  }
  return frames;
}

namespace {

// Writes bits from the highest down: Put(5, 3) gives 0xA0, and Put(1, 1) after it makes that 0xB0.
struct BitWriter {
  std::vector<std::uint8_t> bytes;
  std::size_t bits = 0;
  void Put(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      // A new byte is added only when a bit is about to go into it, so there is no unused byte at
      // the end.
      if (bits % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= std::uint8_t(0x80 >> (bits % 8));
      ++bits;
    }
  }
  void Align() {
    while (bits % 8) Put(0, 1);
  }
};

// sbr_extension_data for one channel element: a header, then one FIXFIX envelope on a frequency table
// that has a single band (linear scale, bands of two, stop frequency just above the start).
std::vector<std::uint8_t> SbrPayload(int channels) {
  BitWriter w;
  w.Put(13, 4);  // extension type: SBR data
  w.Put(1, 1);   // a header follows
  w.Put(0, 1);   // amplitude resolution 1.5 dB
  w.Put(7, 4);   // start frequency
  w.Put(0, 4);   // stop frequency
  w.Put(0, 3);   // crossover band
  w.Put(0, 2);   // reserved
  w.Put(1, 1);   // header extra 1 ...
  w.Put(0, 1);   // ... not extra 2
  w.Put(0, 2);   // linear frequency scale
  w.Put(1, 1);   // alternative scale: bands of two
  w.Put(0, 2);   // noise bands: one
  w.Put(0, 1);   // no extra data
  // The coupling flag exists only for a channel pair. After it, each field is written for both
  // channels before the next field begins.
  if (channels == 2) w.Put(0, 1);  // no coupling
  for (int c = 0; c < channels; ++c) w.Put(0, 2 + 2 + 1);  // FIXFIX, one envelope, low resolution
  for (int c = 0; c < channels; ++c) w.Put(0, 2);          // both coded in frequency direction
  for (int c = 0; c < channels; ++c) w.Put(0, 2);          // inverse filtering off
  for (int c = 0; c < channels; ++c) w.Put(40, 7);         // the envelope's one value
  for (int c = 0; c < channels; ++c) w.Put(20, 5);         // the noise floor's one value
  for (int c = 0; c < channels; ++c) w.Put(0, 1);          // no added harmonics
  w.Put(0, 1);                                             // no extended data
  // The fill element counts whole bytes. The 50 bits of a mono payload become 7 bytes, the 73 of a
  // stereo one 10.
  w.Align();
  return w.bytes;
}

}  // namespace

// Puts an SBR fill element before the END of each frame and corrects the length in its header. It
// takes mono and stereo frames without a CRC; one frame that does not fit makes the whole result
// empty, not shorter.
std::vector<std::uint8_t> WithSbr(const std::vector<std::uint8_t>& adts) {
  std::vector<std::uint8_t> out;
  for (const std::vector<std::uint8_t>& frame : SplitAdts(adts)) {
    if ((frame[1] & 1) == 0) return {};  // a CRC would have to be made anew
    const int channelConfig = ((frame[2] & 1) << 2) | (frame[3] >> 6);
    if (channelConfig != 1 && channelConfig != 2) return {};
    // Reads bit i of the frame, counted from the highest bit of the first byte.
    auto bit = [&](std::size_t i) { return (frame[i / 8] >> (7 - i % 8)) & 1; };
    // The raw data block ends with the END element (three 1 bits) and zero bits up to a byte boundary.
    std::size_t last = frame.size() * 8;
    while (last > 7 * 8 && !bit(last - 1)) --last;
    // The last 1 bit found is the end of the END element, so the two before it must be 1 as well,
    // and all three must lie behind the 7-byte header.
    if (last < 7 * 8 + 3 || !bit(last - 2) || !bit(last - 3)) return {};
    const std::size_t end = last - 3;
    BitWriter w;
    // Copied bit by bit, because END need not start on a byte boundary. If last is 400, bits 56 to
    // 396 are kept.
    for (std::size_t i = 7 * 8; i < end; ++i) w.Put(std::uint32_t(bit(i)), 1);
    const std::vector<std::uint8_t> sbr = SbrPayload(channelConfig);
    w.Put(6, 3);  // a fill element carrying it
    if (sbr.size() < 15) {
      w.Put(std::uint32_t(sbr.size()), 4);
    } else {
      // A count of 15 says that a second field follows, and the size is then 15 plus that field
      // minus 1. For 20 bytes the fields are 15 and 6.
      w.Put(15, 4);
      w.Put(std::uint32_t(sbr.size() - 14), 8);
    }
    for (std::uint8_t b : sbr) w.Put(b, 8);
    w.Put(7, 3);  // END
    w.Align();
    std::vector<std::uint8_t> rebuilt(frame.begin(), frame.begin() + 7);
    rebuilt.insert(rebuilt.end(), w.bytes.begin(), w.bytes.end());
    const std::size_t length = rebuilt.size();
    // Only the 13 length bits change. The masks keep the upper six bits of byte 3 and the lower
    // five of byte 5, which belong to other header fields.
    rebuilt[3] = std::uint8_t((rebuilt[3] & 0xFC) | (length >> 11));
    rebuilt[4] = std::uint8_t(length >> 3);
    rebuilt[5] = std::uint8_t((rebuilt[5] & 0x1F) | ((length & 7) << 5));
    out.insert(out.end(), rebuilt.begin(), rebuilt.end());
  }
  return out;
}

// The bit rate follows the sample rate: 128 kbps from 32000 Hz up and 64 below, so 22050 Hz gets
// 64.
musicgen::Mp3Spec Spec(musicgen::RateControl rate, int sampleRate, int channels, bool info) {
  musicgen::Mp3Spec s;
  s.seconds = 1.5;
  s.rate = rate;
  s.sampleRate = sampleRate;
  s.channels = channels;
  s.infoHeader = info;
  s.kbps = sampleRate >= 32000 ? 128 : 64;
  return s;
}

// Works on its own copy of the spec, so the caller's stays without tags.
static musicgen::Mp3Spec WithTags(musicgen::Mp3Spec s, bool id3v2, bool id3v1) {
  if (id3v2) s.id3v2 = musicgen::Id3v2Tag{"标题", "歌手", musicgen::MakeCoverPng("L", 0x3366CC, 64)};
  s.id3v1 = id3v1;
  return s;
}

// The names serve as test names and as file names, so they must differ and use only letters,
// digits and underscores.
std::vector<Variant> Variants() {
  return {
      {"cbr_44100_stereo_info", Spec(musicgen::RateControl::CBR, 44100, 2, true)},
      {"cbr_48000_mono_noinfo", Spec(musicgen::RateControl::CBR, 48000, 1, false)},
      {"cbr_32000_stereo_noinfo", Spec(musicgen::RateControl::CBR, 32000, 2, false)},
      {"cbr_22050_mono_info", Spec(musicgen::RateControl::CBR, 22050, 1, true)},
      {"cbr_16000_stereo_info", Spec(musicgen::RateControl::CBR, 16000, 2, true)},
      {"cbr_8000_mono_noinfo", Spec(musicgen::RateControl::CBR, 8000, 1, false)},
      {"vbr_44100_stereo_info", Spec(musicgen::RateControl::VBR, 44100, 2, true)},
      {"vbr_48000_stereo_noinfo", Spec(musicgen::RateControl::VBR, 48000, 2, false)},
      {"vbr_22050_stereo_info", Spec(musicgen::RateControl::VBR, 22050, 2, true)},
      {"vbr_8000_mono_info", Spec(musicgen::RateControl::VBR, 8000, 1, true)},
      {"abr_32000_mono_info", Spec(musicgen::RateControl::ABR, 32000, 1, true)},
      {"abr_16000_stereo_noinfo", Spec(musicgen::RateControl::ABR, 16000, 2, false)},
      {"abr_44100_stereo_info", Spec(musicgen::RateControl::ABR, 44100, 2, true)},
      {"id3v2_cover_cbr", WithTags(Spec(musicgen::RateControl::CBR, 44100, 2, true), true, false)},
      {"id3v1_vbr", WithTags(Spec(musicgen::RateControl::VBR, 44100, 2, true), false, true)},
      {"id3v2_id3v1_noinfo", WithTags(Spec(musicgen::RateControl::CBR, 22050, 2, false), true, true)},
  };
}

std::string ScratchDir() {
  // Made on first use, removed with everything in it when the test process ends.
  struct Dir {
    std::string path;
    Dir() {
      const char* base = std::getenv("LUMITUNE_TEST_TMP");
      // An empty variable counts as unset. The process id keeps tests that run side by side out of
      // each other's files.
      path = std::string(base && *base ? base : std::filesystem::temp_directory_path().string()) + "/layers-" +
             std::to_string(getpid());
      std::filesystem::create_directories(path);
    }
    ~Dir() {
      std::error_code ignored;
      // The overload with an error code is used because an exception must not leave a destructor.
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Dir dir;
  return dir.path;
}

// Walks the chunks of a WAV file up to the data chunk. The channel count and rate are set only if
// the format chunk comes before the data, and otherwise keep the caller's values. A file that is
// not a WAV, or has no data chunk, gives an empty result.
std::vector<std::int16_t> ReadWavSamples(const std::string& path, int* channels, int* rate) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0) {
    return {};
  }
  std::size_t at = 12;
  while (at + 8 <= file.size()) {
    std::uint32_t size = 0;
    std::memcpy(&size, file.data() + at + 4, 4);
    const char* id = file.data() + at;
    // 24 bytes are the chunk's 8-byte header and the 16 bytes of a basic format. The channel count
    // is at byte 2 of those 16 and the rate at byte 4.
    if (std::memcmp(id, "fmt ", 4) == 0 && at + 24 <= file.size()) {
      std::uint16_t ch = 0;
      std::uint32_t sr = 0;
      std::memcpy(&ch, file.data() + at + 10, 2);
      std::memcpy(&sr, file.data() + at + 12, 4);
      if (channels) *channels = ch;
      if (rate) *rate = int(sr);
    } else if (std::memcmp(id, "data", 4) == 0) {
      // The stated size is limited to what the file holds, so a cut file gives the samples that
      // are there. An odd last byte is dropped.
      const std::size_t n = std::min<std::size_t>(size, file.size() - at - 8) / 2;
      std::vector<std::int16_t> samples(n);
      std::memcpy(samples.data(), file.data() + at + 8, n * 2);
      return samples;
    }
    // Chunks are padded to an even length, so one with a size of 5 takes 8 + 5 + 1 = 14 bytes.
    at += 8 + size + (size & 1);
  }
  return {};
}

}  // namespace lumitune::test

namespace lumitune::test {

// The queue must be gone before the log and the mutex are destroyed, as its callbacks use both.
QueueHarness::~QueueHarness() { Dispose(); }

// Stops at the first failure and returns its status. The queue then stays set, so Dispose still
// releases it.
OSStatus QueueHarness::Make(const AudioStreamBasicDescription& format, const AudioOutputConfig& output, int count,
                            std::uint32_t bytes) {
  SetAudioOutputConfig(output);
  OSStatus status = AudioQueueNewOutput(&format, &QueueHarness::OnBuffer, this, nullptr, nullptr, 0, &queue);
  if (status != noErr) return status;
  status = AudioQueueAddPropertyListener(queue, kAudioQueueProperty_IsRunning, &QueueHarness::OnRunning, this);
  if (status != noErr) return status;
  for (int i = 0; i < count; ++i) {
    AudioQueueBufferRef b = nullptr;
    status = AudioQueueAllocateBuffer(queue, bytes, &b);
    if (status != noErr) return status;
    // A buffer's position here is the index in its "B" event. The list is complete before the
    // first Enqueue, so no callback reads it while it grows.
    buffers.push_back(b);
  }
  return noErr;
}

// Packs up to n packets one behind the other and describes each by offset and size: packets of 417
// and 418 bytes lie at 0 and 417 and fill 835. It stops early at the end of the stream or at a
// packet that does not fit. The buffer must not be in the queue at the time.
OSStatus QueueHarness::Enqueue(int index, const std::vector<std::vector<std::uint8_t>>& packets, std::size_t first,
                               std::size_t n) {
  AudioQueueBufferRef b = buffers[std::size_t(index)];
  std::vector<AudioStreamPacketDescription> descs;
  std::uint32_t at = 0;
  for (std::size_t i = first; i < first + n && i < packets.size(); ++i) {
    const auto& p = packets[i];
    if (at + p.size() > b->mAudioDataBytesCapacity) break;
    std::memcpy(static_cast<std::uint8_t*>(b->mAudioData) + at, p.data(), p.size());
    descs.push_back(AudioStreamPacketDescription{at, 0, std::uint32_t(p.size())});
    at += std::uint32_t(p.size());
  }
  b->mAudioDataByteSize = at;
  return AudioQueueEnqueueBuffer(queue, b, std::uint32_t(descs.size()), descs.data());
}

// Plays the packets through the buffers in turn and returns once the queue has stopped. The
// perBuffer packets must fit into one buffer, as the position moves on by that number whatever
// Enqueue copied. Returns are counted from the start of the log, so use a harness that has queued
// nothing yet.
bool QueueHarness::PlayAll(const std::vector<std::vector<std::uint8_t>>& packets, std::size_t perBuffer) {
  const int count = int(buffers.size());
  std::size_t next = 0;
  int given = 0;
  bool started = false;
  while (next < packets.size()) {
    const int index = given % count;
    // Buffer `index` is free once it has come back as often as it was given out.
    if (!WaitFor([&](const std::vector<std::string>& e) {
          // With 16 buffers and 35 given out, the next is buffer 3. It was given twice before, as
          // numbers 3 and 19, so it must have come back twice.
          return std::count(e.begin(), e.end(), "B" + std::to_string(index)) >= given / count;
        })) {
      return false;
    }
    if (Enqueue(index, packets, next, perBuffer) != noErr) return false;
    next += perBuffer;
    ++given;
    // The start has to come before the first wait for a used buffer, which only a running queue
    // gives back. With 16 buffers it follows the 15th.
    if (!started && given == count - 1) {
      started = true;
      if (AudioQueueStart(queue, nullptr) != noErr) return false;
    }
  }
  // A short stream ends before that many buffers are filled, so it is started here.
  if (!started && AudioQueueStart(queue, nullptr) != noErr) return false;
  if (AudioQueueFlush(queue) != noErr || AudioQueueStop(queue, false) != noErr) return false;
  // R0 must be the last event, which means that the buffers came back before it.
  return WaitFor([](const std::vector<std::string>& e) { return !e.empty() && e.back() == "R0"; });
}

// May be called again, since the null queue ends a second call at once.
void QueueHarness::Dispose() {
  if (!queue) return;
  AudioQueueDispose(queue, true);
  // Set after the queue's own dispose has returned, so callbacks during it are not counted as late
  // ones.
  disposed_.store(true);
  queue = nullptr;
}

// The condition is called with the mutex held, so it must not call Events or ReturnedCount, which
// take it too. It is checked before the deadline and so runs at least once.
bool QueueHarness::WaitFor(const std::function<bool(const std::vector<std::string>&)>& done, double seconds) {
  // Polls as well, for conditions on the queue's time, which changes without a callback.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::unique_lock lock(mutex_);
  while (!done(events_)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Gives up the mutex while it waits, which lets the callbacks add their events.
    cv_.wait_for(lock, std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<std::string> QueueHarness::Events() {
  // Returns a copy made under the lock, so the caller can go through it while more events arrive.
  std::lock_guard lock(mutex_);
  return events_;
}

// Returns -1 when the queue has no time, so a condition such as "greater than 2000" stays false
// until it runs.
double QueueHarness::SampleTime(OSStatus* status) {
  AudioTimeStamp t{};
  const OSStatus s = AudioQueueGetCurrentTime(queue, nullptr, &t, nullptr);
  if (status) *status = s;
  return s == noErr ? t.mSampleTime : -1;
}

int QueueHarness::ReturnedCount(int index) {
  const auto e = Events();
  // Compares whole strings, so "B1" does not count "B10".
  return int(std::count(e.begin(), e.end(), "B" + std::to_string(index)));
}

void QueueHarness::OnBuffer(void* self, AudioQueueRef, AudioQueueBufferRef buffer) {
  auto* h = static_cast<QueueHarness*>(self);
  if (h->disposed_.load()) h->callbacksAfterDispose.fetch_add(1);
  std::lock_guard lock(h->mutex_);
  const auto it = std::find(h->buffers.begin(), h->buffers.end(), buffer);
  // A buffer that is not in the list is logged under the list's size, "B16" with 16 buffers, and
  // so stands out in the log.
  h->events_.push_back("B" + std::to_string(it - h->buffers.begin()));
  h->cv_.notify_all();
}

void QueueHarness::OnRunning(void* self, AudioQueueRef queue, AudioQueuePropertyID id) {
  auto* h = static_cast<QueueHarness*>(self);
  if (h->disposed_.load()) h->callbacksAfterDispose.fetch_add(1);
  // Starts at 0, so a read that leaves it untouched is logged as R0.
  std::uint32_t running = 0;
  std::uint32_t size = 4;
  AudioQueueGetProperty(queue, id, &running, &size);
  std::lock_guard lock(h->mutex_);
  h->events_.push_back(running ? "R1" : "R0");
  h->cv_.notify_all();
}

}  // namespace lumitune::test
