/*
 * Reads title, artist and picture from ID3 tags held in memory. Id3v2TagSize works on the first
 * bytes, so a caller can learn how much to load before handing the whole tag to ReadId3v2, which
 * calls it again to check what it got. ReadId3v2 walks the frames and decodes their texts by the
 * encoding byte in front of them. ReadId3v1 cuts fixed fields out of a 128-byte block and has no
 * encoding to go by. No state is kept between calls.
 */
#include "tools/service/Id3Reader.h"

#include <cstdint>
#include <cstring>

#include "base/Utf8.h"

namespace lumitune::localservice {
namespace {

// Each byte carries seven bits: 00 00 02 01 is 2 * 128 + 1 = 257.
std::uint32_t SyncSafe(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 21) | (std::uint32_t{p[1]} << 14) | (std::uint32_t{p[2]} << 7) | p[3];
}

// Stops at a zero unit and ignores an odd last byte.
std::string Utf16ToUtf8(const unsigned char* p, std::size_t n, bool bigEndian) {
  std::string out;
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    std::uint32_t u = bigEndian ? (p[i] << 8 | p[i + 1]) : (p[i + 1] << 8 | p[i]);
    if (u == 0) break;
    // A high and a low surrogate make one character: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = U+1F600. The extra step of 2 skips the low half.
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < n) {
      std::uint32_t lo = bigEndian ? (p[i + 2] << 8 | p[i + 3]) : (p[i + 3] << 8 | p[i + 2]);
      if (lo >= 0xDC00 && lo < 0xE000) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    // A surrogate without its partner becomes U+FFFD, as it has no valid UTF-8 form.
    AppendUtf8(out, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
  }
  return out;
}

// A text in one of the four ID3 encodings, up to its terminator or the end.
std::string DecodeText(int encoding, const unsigned char* p, std::size_t n) {
  switch (encoding) {
    case 0: {  // Latin-1
      std::string out;
      for (std::size_t i = 0; i < n && p[i]; ++i) AppendUtf8(out, p[i]);
      return out;
    }
    case 1:  // UTF-16 with a byte-order mark
      if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) return Utf16ToUtf8(p + 2, n - 2, true);
      if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) return Utf16ToUtf8(p + 2, n - 2, false);
      // Without a byte-order mark the text is read as little-endian.
      return Utf16ToUtf8(p, n, false);
    case 2:
      return Utf16ToUtf8(p, n, true);
    // Encoding 3 is UTF-8 already, so its bytes are copied as they are; unknown encoding values
    // take this path too.
    default: {
      std::size_t len = 0;
      while (len < n && p[len]) ++len;
      return std::string(reinterpret_cast<const char*>(p), len);
    }
  }
}

// Where a terminated string in the given encoding ends (after its terminator), or n.
std::size_t SkipTerminated(int encoding, const unsigned char* p, std::size_t n) {
  if (encoding == 1 || encoding == 2) {
    // Moves by whole units, because two zero bytes can also belong to neighbouring characters: in
    // 41 00 00 01 the zeros at offsets 1 and 2 are no terminator.
    for (std::size_t i = 0; i + 1 < n; i += 2)
      if (p[i] == 0 && p[i + 1] == 0) return i + 2;
    return n;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] == 0) return i + 1;
  return n;
}

// Takes out the zero byte that the tag's writer put after each FF: FF 00 E0 becomes FF E0, and FF
// 00 00 becomes FF 00.
std::string Unsynchronise(const std::string& data) {
  std::string out;
  out.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    out += data[i];
    if (static_cast<unsigned char>(data[i]) == 0xFF && i + 1 < data.size() && data[i + 1] == 0) ++i;
  }
  return out;
}

bool ValidUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    // Refuses a sequence cut off by the end. A Latin-1 text ending in E9 fails here, as E9
    // announces two more bytes, and Id3v1Field then decodes it as Latin-1.
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size()) return false;
    for (int k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0xC0) != 0x80) return false;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

// A fixed-width ID3v1 field: up to its first NUL, trailing blanks dropped.
std::string Id3v1Field(const std::string& tag, std::size_t at, std::size_t width) {
  std::string raw = tag.substr(at, width);
  raw = raw.substr(0, raw.find('\0'));
  while (!raw.empty() && raw.back() == ' ') raw.pop_back();
  if (ValidUtf8(raw)) return raw;
  return DecodeText(0, reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

}  // namespace

std::optional<Id3Info> ReadId3v1(const std::string& last128) {
  if (last128.size() != 128 || last128.compare(0, 3, "TAG") != 0) return std::nullopt;
  Id3Info info;
  info.title = Id3v1Field(last128, 3, 30);
  info.artist = Id3v1Field(last128, 33, 30);
  return info;
}

std::size_t Id3v2TagSize(const std::string& head) {
  if (head.size() < 10 || std::memcmp(head.data(), "ID3", 3) != 0) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(head.data());
  // Size bytes use seven bits, so a set top bit means this is no valid header.
  if (p[3] < 2 || p[3] > 4 || (p[6] | p[7] | p[8] | p[9]) & 0x80) return 0;
  std::size_t footer = (p[3] == 4 && (p[5] & 0x10)) ? 10 : 0;
  // The size field leaves out the 10-byte header and the footer: a field of 257 gives 267, or 277
  // with a footer.
  return 10 + SyncSafe(p + 6) + footer;
}

// Frames other than title, artist and picture are stepped over. A damaged frame length ends the
// walk, but what was read until then is still returned.
std::optional<Id3Info> ReadId3v2(const std::string& tag, bool wantPicture) {
  std::size_t size = Id3v2TagSize(tag);
  if (size == 0 || size > tag.size()) return std::nullopt;
  const int version = static_cast<unsigned char>(tag[3]);
  const unsigned char flags = static_cast<unsigned char>(tag[5]);
  std::string body = tag.substr(10, SyncSafe(reinterpret_cast<const unsigned char*>(tag.data()) + 6));
  // Before 2.4 the scheme covers the whole body and frame sizes count the restored bytes, so it
  // must be undone before the walk. In 2.4 it is undone frame by frame below.
  if (version < 4 && (flags & 0x80)) body = Unsynchronise(body);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(body.data());
  std::size_t at = 0, n = body.size();
  if (version >= 3 && (flags & 0x40) && n >= 4) {  // skip the extended header
    // The 2.4 size includes its own four bytes and the 2.3 size does not, hence the + 4. A size
    // beyond the body simply keeps the loop from starting.
    std::size_t ext = version == 4 ? SyncSafe(p) : (std::uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]) + 4;
    at = ext;
  }
  const std::size_t idLen = version == 2 ? 3 : 4, headLen = version == 2 ? 6 : 10;
  Id3Info info;
  bool haveFront = false;
  // A zero where a frame id should start means padding, which runs to the end of the tag.
  while (at + headLen <= n && p[at] != 0) {
    std::string id(reinterpret_cast<const char*>(p + at), idLen);
    std::size_t len;
    // The same four bytes differ by version: 00 00 01 00 is 256 in 2.3 but 128 in 2.4.
    if (version == 2) len = p[at + 3] << 16 | p[at + 4] << 8 | p[at + 5];
    else if (version == 3) len = std::uint32_t{p[at + 4]} << 24 | p[at + 5] << 16 | p[at + 6] << 8 | p[at + 7];
    else len = SyncSafe(p + at + 4);
    bool frameUnsync = version == 4 && (p[at + 9] & 0x02);
    bool compressedOrEncrypted = version >= 3 && (version == 3 ? (p[at + 9] & 0xC0) : (p[at + 9] & 0x0C));
    at += headLen;
    // The loop condition guarantees at <= n here, so the subtraction can't wrap.
    if (len > n - at) break;
    std::string frame = body.substr(at, len);
    at += len;
    // at already points to the next frame, so skipping is just a continue. The empty check must
    // come before f[0] is read.
    if (compressedOrEncrypted || frame.empty()) continue;
    if (frameUnsync) frame = Unsynchronise(frame);
    const unsigned char* f = reinterpret_cast<const unsigned char*>(frame.data());
    const int enc = f[0];
    if (id == "TIT2" || id == "TT2") {
      info.title = DecodeText(enc, f + 1, frame.size() - 1);
    } else if (id == "TPE1" || id == "TP1") {
      info.artist = DecodeText(enc, f + 1, frame.size() - 1);
    } else if (wantPicture && (id == "APIC" || id == "PIC") && !haveFront) {
      std::size_t q = 1;
      std::string mime;
      if (id == "PIC") {  // v2.2: a three-letter image format
        if (frame.size() < 5) continue;
        mime = frame.substr(1, 3) == "PNG" ? "image/png" : "image/jpeg";
        // One encoding byte and three format letters put the picture type at offset 4, so the
        // frame needs at least 5 bytes.
        q = 4;
      } else {
        // The MIME type is Latin-1 whatever the frame's encoding says; that encoding applies to
        // the description further on.
        std::size_t end = SkipTerminated(0, f + q, frame.size() - q);
        mime = DecodeText(0, f + q, end);
        q += end;
      }
      if (q >= frame.size()) continue;
      int pictureType = f[q++];
      q += SkipTerminated(enc, f + q, frame.size() - q);  // description
      if (q > frame.size()) continue;
      // The first picture holds the place until one of type 3, the front cover, replaces it; after
      // that no other picture is looked at.
      if (pictureType == 3 || info.picture.empty()) {
        info.picture = frame.substr(q);
        info.pictureMime = mime.empty() ? "image/jpeg" : mime;
        haveFront = pictureType == 3;
      }
    }
  }
  return info;
}

}  // namespace lumitune::localservice
