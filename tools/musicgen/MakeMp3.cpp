/*
 * Builds a complete MP3 in memory: an optional ID3v2 tag, the LAME-encoded frames, then an
 * optional ID3v1 tag. MakeMp3 checks the spec, sets up the encoder, synthesises the PCM and feeds
 * it through in chunks, appending to one byte vector. The Info frame can be filled in only after
 * the flush, so it is written back over the first frame at firstFrameOffset. Failures come out as
 * an Mp3File with empty bytes, which WriteMp3 turns into false.
 */
#include <lame/lame.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "base/FileUtil.h"
#include "tools/musicgen/MusicGen.h"

namespace lumitune::musicgen {
namespace {

void PutBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// UTF-16LE with a byte-order mark, the text form every ID3v2.3 reader takes.
std::vector<std::uint8_t> Utf16WithBom(const std::string& utf8) {
  std::vector<std::uint8_t> out = {0xFF, 0xFE};
  auto put = [&out](std::uint32_t unit) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  };
  // The lead byte gives the number of continuation bytes, each adding six bits. A stray
  // continuation byte or an invalid lead becomes U+FFFD.
  for (std::size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp;
    int extra;
    if (c < 0x80) { cp = c; extra = 0; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
    else { cp = 0xFFFD; extra = 0; }
    ++i;
    for (int k = 0; k < extra; ++k, ++i) {
      // The break leaves i on the offending byte, which is then decoded on its own: E6 41 gives
      // U+FFFD followed by "A".
      if (i >= utf8.size() || (static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) { cp = 0xFFFD; break; }
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
    }
    // Code points past 16 bits need a surrogate pair: U+1F600 leaves 0xF600, which splits into
    // D83D and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  put(0);
  return out;
}

// In ID3v2.3 a frame size is a plain 32-bit number, unlike the tag size in MakeId3v2, and leaves
// out the 10-byte frame header. The two zeros are the flags.
void AddFrame(std::vector<std::uint8_t>& tag, const char id[4], const std::vector<std::uint8_t>& body) {
  tag.insert(tag.end(), id, id + 4);
  PutBigEndian32(tag, static_cast<std::uint32_t>(body.size()));
  tag.push_back(0);
  tag.push_back(0);
  tag.insert(tag.end(), body.begin(), body.end());
}

std::vector<std::uint8_t> TextFrameBody(const std::string& utf8) {
  std::vector<std::uint8_t> body = {1};  // encoding: UTF-16 with BOM
  std::vector<std::uint8_t> text = Utf16WithBom(utf8);
  body.insert(body.end(), text.begin(), text.end());
  return body;
}

// ID3v2.3: TIT2, TPE1 and an APIC front cover, no unsynchronisation, no padding.
std::vector<std::uint8_t> MakeId3v2(const Id3v2Tag& t) {
  std::vector<std::uint8_t> frames;
  if (!t.title.empty()) AddFrame(frames, "TIT2", TextFrameBody(t.title));
  if (!t.artist.empty()) AddFrame(frames, "TPE1", TextFrameBody(t.artist));
  if (!t.coverPng.empty()) {
    // Latin-1 description encoding, the MIME type with its zero, picture type 3 (front cover), no description.
    static constexpr std::uint8_t kHead[] = {0, 'i', 'm', 'a', 'g', 'e', '/', 'p', 'n', 'g', 0, 3, 0};
    std::vector<std::uint8_t> body(std::begin(kHead), std::end(kHead));
    body.insert(body.end(), t.coverPng.begin(), t.coverPng.end());
    AddFrame(frames, "APIC", body);
  }
  std::vector<std::uint8_t> tag = {'I', 'D', '3', 3, 0, 0};
  // The tag size leaves out the 10-byte header and is stored seven bits to a byte, so no size byte
  // has its top bit set: 300 becomes 0, 0, 2, 44.
  std::uint32_t size = static_cast<std::uint32_t>(frames.size());
  for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(static_cast<std::uint8_t>((size >> shift) & 0x7F));
  tag.insert(tag.end(), frames.begin(), frames.end());
  return tag;
}

// Copies at most n bytes of UTF-8 without cutting a character in two, zero-filling the rest.
void PutFixedText(std::vector<std::uint8_t>& out, const std::string& text, std::size_t n) {
  // If the cut falls inside a character, len moves back to its first byte. With n = 30, two ASCII
  // letters and ten 3-byte characters (32 bytes) keep 29 bytes and get one zero.
  std::size_t len = std::min(text.size(), n);
  while (len < text.size() && len > 0 && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80) --len;
  out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(len));
  out.insert(out.end(), n - len, 0);
}

// The fields must add up to exactly 128 bytes (3 + 30 + 30 + 30 + 4 + 30 + 1), because readers
// look for "TAG" that far from the end of the file.
std::vector<std::uint8_t> MakeId3v1(const Mp3Spec& spec) {
  std::vector<std::uint8_t> tag = {'T', 'A', 'G'};
  PutFixedText(tag, spec.id3v2 ? spec.id3v2->title : "Lumitune test", 30);
  PutFixedText(tag, spec.id3v2 ? spec.id3v2->artist : "musicgen", 30);
  PutFixedText(tag, "", 30);  // album
  PutFixedText(tag, "2026", 4);
  PutFixedText(tag, "", 30);  // comment
  tag.push_back(255);         // no genre
  return tag;
}

// Closes the encoder on each of the many early returns in MakeMp3.
struct LameHandle {
  lame_global_flags* gfp = lame_init();
  ~LameHandle() {
    if (gfp) lame_close(gfp);
  }
};

}  // namespace

Mp3File MakeMp3(const Mp3Spec& spec) {
  Mp3File file;
  // Written as !(seconds > 0) so that NaN is refused too.
  if (SamplesPerFrame(spec.sampleRate) == 0 || (spec.channels != 1 && spec.channels != 2) ||
      !(spec.seconds > 0) || spec.seconds > kMaxSeconds) {
    return file;
  }
  LameHandle lame;
  if (!lame.gfp) return file;
  lame_global_flags* gfp = lame.gfp;
  lame_set_num_channels(gfp, spec.channels);
  lame_set_in_samplerate(gfp, spec.sampleRate);
  // Set explicitly, since LAME may otherwise pick a lower output rate to suit the bit rate.
  lame_set_out_samplerate(gfp, spec.sampleRate);
  lame_set_mode(gfp, spec.channels == 1 ? MONO : JOINT_STEREO);
  lame_set_quality(gfp, 7);  // fast: test music needs no finer psychoacoustics
  lame_set_write_id3tag_automatic(gfp, 0);  // our own tags, so the frame offsets stay ours to know
  lame_set_bWriteVbrTag(gfp, spec.infoHeader ? 1 : 0);
  switch (spec.rate) {
    case RateControl::CBR:
      lame_set_VBR(gfp, vbr_off);
      lame_set_brate(gfp, spec.kbps);
      break;
    case RateControl::VBR:
      lame_set_VBR(gfp, vbr_default);
      lame_set_VBR_quality(gfp, static_cast<float>(std::clamp(spec.vbrQuality, 0, 9)));
      break;
    case RateControl::ABR:
      lame_set_VBR(gfp, vbr_abr);
      lame_set_VBR_mean_bitrate_kbps(gfp, spec.kbps);
      break;
  }
  // Must follow all the settings above and come before the first encode call.
  if (lame_init_params(gfp) < 0) return file;

  std::vector<std::int16_t> pcm = Synthesize(spec.seconds, spec.sampleRate, spec.channels, spec.seed);
  // Samples per channel, not MPEG frames; those are counted in audioFrames.
  const std::size_t frames = pcm.size() / spec.channels;
  file.samplesPerChannel = frames;

  if (spec.id3v2) file.bytes = MakeId3v2(*spec.id3v2);
  file.firstFrameOffset = file.bytes.size();

  constexpr std::size_t kChunk = 8192;
  // LAME's worst case for one call, 1.25 bytes per sample plus 7200: 17440 bytes here. A larger
  // kChunk needs a larger buffer.
  std::vector<unsigned char> out(kChunk * 5 / 4 + 7200);
  for (std::size_t at = 0; at < frames; at += kChunk) {
    int n = static_cast<int>(std::min(kChunk, frames - at));
    // The PCM is interleaved, so a stereo chunk at sample 8192 starts at element 16384.
    short* src = pcm.data() + at * spec.channels;
    int written = spec.channels == 2
                      ? lame_encode_buffer_interleaved(gfp, src, n, out.data(), static_cast<int>(out.size()))
                      : lame_encode_buffer(gfp, src, src, n, out.data(), static_cast<int>(out.size()));
    // A fresh Mp3File drops the tag and frames gathered so far, so callers don't mistake them for
    // a whole file.
    if (written < 0) return Mp3File{};
    file.bytes.insert(file.bytes.end(), out.begin(), out.begin() + written);
  }
  // The encoder holds samples back between calls; without the flush the end of the piece would be
  // missing.
  int written = lame_encode_flush(gfp, out.data(), static_cast<int>(out.size()));
  if (written < 0) return Mp3File{};
  file.bytes.insert(file.bytes.end(), out.begin(), out.begin() + written);
  file.audioFrames = static_cast<std::uint64_t>(lame_get_frameNum(gfp));

  if (spec.infoHeader) {
    // The encoder left a placeholder frame at the start; the final tag knows the real frame count,
    // the encoder delay and the padding.
    std::vector<unsigned char> tag(2880);
    // Returns 0 when there is no tag, or the size needed when the buffer is too small, so n is
    // checked before the copy. The copy replaces bytes in place and moves no later frame.
    std::size_t n = lame_get_lametag_frame(gfp, tag.data(), tag.size());
    if (n == 0 || n > tag.size() || file.firstFrameOffset + n > file.bytes.size()) return Mp3File{};
    std::memcpy(file.bytes.data() + file.firstFrameOffset, tag.data(), n);
  }
  if (spec.id3v1) {
    std::vector<std::uint8_t> v1 = MakeId3v1(spec);
    file.bytes.insert(file.bytes.end(), v1.begin(), v1.end());
  }
  return file;
}

// info is filled in only after the file is written; on failure it keeps its old value. The move
// must come last, as the bytes view points into file.
bool WriteMp3(const std::string& path, const Mp3Spec& spec, Mp3File* info) {
  Mp3File file = MakeMp3(spec);
  if (file.bytes.empty()) return false;
  std::string_view bytes(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
  if (!WriteFileAtomically(path, bytes)) return false;
  if (info) *info = std::move(file);
  return true;
}

}  // namespace lumitune::musicgen
