/*
 * Scans media files with TagLib and reports format, texts, length, cover source and whether they
 * hold playable audio. ScanMediaFile guesses the format from the extension, looks for MPEG frames
 * itself in formats served unchanged, then opens the file through OpenTagged and refines the guess
 * by the class TagLib chose. The scan notes just that a tag holds a picture; ReadTagPicture opens
 * the file again to fetch its bytes. Both go through PictureOf, so they agree on what counts as a
 * picture. The state shared between calls is an atomic scan counter and the ID3v1 text handler.
 */
#include "tools/service/MediaTags.h"

#include <aifffile.h>
#include <apefile.h>
#include <apetag.h>
#include <attachedpictureframe.h>
#include <fileref.h>
#include <flacfile.h>
#include <id3v1tag.h>
#include <id3v2tag.h>
#include <mp4file.h>
#include <mpegfile.h>
#include <opusfile.h>
#include <tag.h>
#include <tfilestream.h>
#include <vorbisfile.h>
#include <wavfile.h>
#include <wavpackfile.h>
#include <xiphcomment.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <system_error>

#include "base/FileUtil.h"
#include "base/Log.h"
#include "tools/service/MusicLibrary.h"

namespace fs = std::filesystem;

namespace lumitune::localservice {
namespace {

constexpr const char* kModule = "lumitune-service";
// How far into an MP3 or AAC file we look for its first frames, past any ID3v2 tag.
constexpr std::size_t kAudioProbeBytes = 64 * 1024;
// Bounds how much of a declared tag size ScanMediaFile will read into memory.
constexpr std::size_t kMaxTagBytes = 16 * 1024 * 1024;

std::atomic<std::uint64_t> filesScanned{0};

bool ValidUtf8(const TagLib::ByteVector& data) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t n = data.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    const std::size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
    // A sequence that runs past the end is refused. For a single byte the limit is n + 1, so the
    // test can't fail there; 4 marks a byte that can't start a sequence.
    if (extra == 4 || i + extra >= n + (extra == 0 ? 1 : 0)) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

// ID3v1 fields have no declared encoding: many taggers wrote UTF-8 into them, so keep valid UTF-8 as
// it is and read the rest as Latin-1, as the standard says.
class Id3v1Text : public TagLib::ID3v1::StringHandler {
 public:
  TagLib::String parse(const TagLib::ByteVector& data) const override {
    TagLib::ByteVector trimmed = data;
    // find gives -1 when there is no NUL, and the field then uses its full width.
    int end = static_cast<int>(trimmed.find('\0'));
    if (end >= 0) trimmed.resize(static_cast<unsigned>(end));
    TagLib::String s(trimmed, ValidUtf8(trimmed) ? TagLib::String::UTF8 : TagLib::String::Latin1);
    return s.stripWhiteSpace();
  }
};

// TagLib keeps the pointer, so the handler is static and outlives the call. Initialising a local
// static runs once even when several threads arrive together, so this can be called before each
// open.
void InstallId3v1Handler() {
  static Id3v1Text handler;
  static const bool installed = [] {
    TagLib::ID3v1::Tag::setStringHandler(&handler);
    return true;
  }();
  (void)installed;
}

std::string Text(const TagLib::String& s) {
  // The argument true asks for UTF-8; without it, characters outside Latin-1 would be lost.
  std::string out = s.stripWhiteSpace().to8Bit(true);
  // Fields with NUL-separated multiple values: the first one is the one to show.
  if (std::size_t nul = out.find('\0'); nul != std::string::npos) out.resize(nul);
  return out;
}

// The leading bytes win over the declared type, since tags may declare a wrong one or none. A
// picture shorter than a signature just fails the comparison.
std::string Mime(const std::string& bytes, const std::string& declared) {
  if (bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) return "image/png";
  if (bytes.compare(0, 3, "\xFF\xD8\xFF") == 0) return "image/jpeg";
  if (bytes.compare(0, 4, "GIF8") == 0) return "image/gif";
  return declared.empty() ? "application/octet-stream" : declared;
}

// The size is passed along because picture data contains NUL bytes.
std::string Bytes(const TagLib::ByteVector& v) { return std::string(v.data(), v.size()); }

// Pictures as candidates: the front cover wins over the first of any other kind.
struct PicturePick {
  std::optional<TagPicture> front, first;
  void Offer(const TagLib::ByteVector& data, const std::string& mime, bool isFront) {
    // An empty picture must not take a slot, or it would shut out a real one offered later.
    if (data.isEmpty()) return;
    auto& slot = isFront ? front : first;
    // The first offer for a slot stays, so the order of calls in PictureOf decides between
    // pictures of the same rank.
    if (!slot) slot = TagPicture{Bytes(data), Mime(Bytes(data), mime)};
  }
  // Moves the picture out, so it is meant to be called once, after all offers.
  std::optional<TagPicture> Best() { return front ? std::move(front) : std::move(first); }
};

void FromId3v2(TagLib::ID3v2::Tag* tag, PicturePick& pick) {
  if (!tag) return;
  for (TagLib::ID3v2::Frame* frame : tag->frameList("APIC")) {
    // A frame listed as APIC may still be of another class, for instance when TagLib could not
    // parse it.
    auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
    if (!apic) continue;
    pick.Offer(apic->picture(), apic->mimeType().to8Bit(),
               apic->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover);
  }
}

void FromXiph(TagLib::Ogg::XiphComment* tag, PicturePick& pick) {
  if (!tag) return;
  for (TagLib::FLAC::Picture* p : tag->pictureList()) {
    pick.Offer(p->data(), p->mimeType().to8Bit(), p->type() == TagLib::FLAC::Picture::FrontCover);
  }
}

void FromApe(TagLib::APE::Tag* tag, PicturePick& pick) {
  if (!tag) return;
  const TagLib::APE::ItemListMap& items = tag->itemListMap();
  for (const char* key : {"COVER ART (FRONT)", "COVER ART (OTHER)"}) {
    auto it = items.find(key);
    if (it == items.end() || it->second.type() != TagLib::APE::Item::Binary) continue;
    // "file name" NUL picture bytes
    TagLib::ByteVector value = it->second.binaryData();
    // With "cover.jpg" in front, the NUL is at 9 and the picture starts at 10. No MIME type is
    // stored, so Mime has to tell it from the bytes.
    int nul = value.find('\0');
    if (nul < 0) continue;
    pick.Offer(value.mid(static_cast<unsigned>(nul) + 1), "", std::string(key).find("FRONT") != std::string::npos);
  }
}

// Picks the tags to search by TagLib's file class. For an MP3 the ID3v2 pictures are offered
// before the APE ones, yet a front cover in the APE tag still beats another kind in ID3v2. A
// missing tag arrives as null and the From functions ignore it.
std::optional<TagPicture> PictureOf(TagLib::File* file) {
  PicturePick pick;
  if (auto* f = dynamic_cast<TagLib::MPEG::File*>(file)) {
    FromId3v2(f->ID3v2Tag(), pick);
    FromApe(f->APETag(), pick);
  } else if (auto* f = dynamic_cast<TagLib::FLAC::File*>(file)) {
    for (TagLib::FLAC::Picture* p : f->pictureList()) {
      pick.Offer(p->data(), p->mimeType().to8Bit(), p->type() == TagLib::FLAC::Picture::FrontCover);
    }
    FromXiph(f->xiphComment(), pick);
    FromId3v2(f->ID3v2Tag(), pick);
  } else if (auto* f = dynamic_cast<TagLib::Ogg::File*>(file)) {
    // Ogg::File is the base of several formats and its tag() returns the general Tag type, hence
    // the second cast.
    FromXiph(dynamic_cast<TagLib::Ogg::XiphComment*>(f->tag()), pick);
  } else if (auto* f = dynamic_cast<TagLib::MP4::File*>(file)) {
    if (TagLib::MP4::Tag* tag = f->tag(); tag && tag->contains("covr")) {
      for (const TagLib::MP4::CoverArt& art : tag->item("covr").toCoverArtList()) {
        const char* mime = art.format() == TagLib::MP4::CoverArt::PNG ? "image/png" : "image/jpeg";
        // MP4 covers have no kind, so each is offered as a front cover and the first one that
        // isn't empty wins.
        pick.Offer(art.data(), mime, true);
      }
    }
  } else if (auto* f = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
    FromId3v2(f->ID3v2Tag(), pick);
  } else if (auto* f = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
    FromId3v2(f->tag(), pick);
  } else if (auto* f = dynamic_cast<TagLib::APE::File*>(file)) {
    FromApe(f->APETag(), pick);
  } else if (auto* f = dynamic_cast<TagLib::WavPack::File*>(file)) {
    FromApe(f->APETag(), pick);
  }
  return pick.Best();
}

// The content overrules the extension where the class tells the codec: a .ogg file is Vorbis by
// name, but becomes Opus when TagLib opens it as such. For other classes the guess from the name
// stands.
MediaFormat FormatOf(TagLib::File* file, MediaFormat byName) {
  if (dynamic_cast<TagLib::Ogg::Opus::File*>(file)) return MediaFormat::Opus;
  if (dynamic_cast<TagLib::Ogg::Vorbis::File*>(file)) return MediaFormat::Vorbis;
  if (dynamic_cast<TagLib::FLAC::File*>(file)) return MediaFormat::Flac;
  if (dynamic_cast<TagLib::MP4::File*>(file)) return MediaFormat::Mp4;
  return byName;
}

// Read-only: TagLib opens files for writing when it may, and closing those tells the folder's watch
// that every song was written, so each scan would bring about the next.
struct OpenTagged {
  OpenTagged(const fs::path& real, bool audioProperties) : stream(real.c_str(), true) {
    // Must come before the FileRef is made, as that is when the tags are parsed.
    InstallId3v1Handler();
    // If the stream did not open, ref stays empty and its file() is null, which both users check.
    if (stream.isOpen()) ref = TagLib::FileRef(&stream, audioProperties, TagLib::AudioProperties::Fast);
  }
  // Keep stream declared before ref: members are destroyed in reverse order, and the file inside
  // ref uses the stream until it is gone.
  TagLib::FileStream stream;
  TagLib::FileRef ref;
};

}  // namespace

const char* MediaFormatName(MediaFormat format) {
  switch (format) {
    case MediaFormat::Mp3: return "mp3";
    case MediaFormat::Adts: return "aac";
    case MediaFormat::Flac: return "flac";
    case MediaFormat::Vorbis: return "vorbis";
    case MediaFormat::Opus: return "opus";
    case MediaFormat::Mp4: return "mp4";
    case MediaFormat::Wav: return "wav";
    case MediaFormat::Aiff: return "aiff";
    case MediaFormat::Ape: return "ape";
    case MediaFormat::WavPack: return "wavpack";
    // Left without a default, so that the compiler can warn when a new format has no name here.
    case MediaFormat::Unknown: break;
  }
  return "unknown";
}

// Finds the format by comparing with MediaFormatName, so the two can't disagree on spelling. A new
// format has to join this list too, or its name reads back as Unknown.
MediaFormat MediaFormatNamed(const std::string& name) {
  for (MediaFormat f : {MediaFormat::Mp3, MediaFormat::Adts, MediaFormat::Flac, MediaFormat::Vorbis, MediaFormat::Opus,
                        MediaFormat::Mp4, MediaFormat::Wav, MediaFormat::Aiff, MediaFormat::Ape, MediaFormat::WavPack}) {
    if (name == MediaFormatName(f)) return f;
  }
  return MediaFormat::Unknown;
}

std::uint64_t MediaFilesScanned() { return filesScanned.load(); }

MediaFormat FormatFromName(const std::string& fileName) {
  std::size_t dot = fileName.rfind('.');
  // A leading dot marks a hidden file and not an extension, so ".mp3" is Unknown.
  if (dot == std::string::npos || dot == 0) return MediaFormat::Unknown;
  std::string ext = fileName.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  // The array size must equal the number of entries: a spare slot would hold a null pointer, which
  // the string comparison below can't take.
  static const std::array<std::pair<const char*, MediaFormat>, 14> kByExtension{{
      {"mp3", MediaFormat::Mp3}, {"aac", MediaFormat::Adts}, {"flac", MediaFormat::Flac},
      {"ogg", MediaFormat::Vorbis}, {"oga", MediaFormat::Vorbis}, {"opus", MediaFormat::Opus},
      {"m4a", MediaFormat::Mp4}, {"mp4", MediaFormat::Mp4}, {"wav", MediaFormat::Wav},
      {"aif", MediaFormat::Aiff}, {"aiff", MediaFormat::Aiff}, {"aifc", MediaFormat::Aiff},
      {"ape", MediaFormat::Ape}, {"wv", MediaFormat::WavPack}}};
  for (const auto& [e, f] : kByExtension) {
    if (ext == e) return f;
  }
  return MediaFormat::Unknown;
}

// Returns a record in every case; playable is set to true just where audio was found, and the
// early returns leave the remaining fields untouched.
ScannedFile ScanMediaFile(const fs::path& real, const std::string& relativePath, bool besideImage,
                          bool folderImage) {
  filesScanned.fetch_add(1, std::memory_order_relaxed);
  ScannedFile out;
  out.path = relativePath;
  out.format = FormatFromName(relativePath);
  std::error_code ec;
  out.size = fs::file_size(real, ec);
  const auto mtime = fs::last_write_time(real, ec);
  // The count starts at the file clock's own epoch, which the standard leaves open, so compare it
  // with values made the same way and don't read it as Unix time.
  out.mtimeNs = std::chrono::duration_cast<std::chrono::nanoseconds>(mtime.time_since_epoch()).count();
  // An image beside the song comes first. Otherwise a picture in the tag, found at the end of the
  // scan, replaces Folder or Drawn.
  out.coverSource = besideImage ? CoverSource::Beside : folderImage ? CoverSource::Folder : CoverSource::Drawn;
  if (out.format == MediaFormat::Unknown) return out;

  if (ServedAsIs(out.format)) {
    // Served byte for byte: the player's parser needs real frames, so check for them here.
    std::string ten = ReadFileBytes(real.string(), 10).value_or("");
    std::size_t tagSize = 0;
    if (ten.size() == 10 && ten.compare(0, 3, "ID3") == 0) {
      // The tag size is four groups of seven bits plus the 10-byte header, and 10 more for a
      // footer.
      tagSize = 10 + (std::size_t{static_cast<unsigned char>(ten[6]) & 0x7Fu} << 21 |
                      std::size_t{static_cast<unsigned char>(ten[7]) & 0x7Fu} << 14 |
                      std::size_t{static_cast<unsigned char>(ten[8]) & 0x7Fu} << 7 |
                      (static_cast<unsigned char>(ten[9]) & 0x7Fu)) + ((ten[5] & 0x10) ? 10 : 0);
    }
    // Reads the tag and the probe area behind it in one go: a tag of 4096 bytes makes that 69632
    // bytes.
    const std::string head = ReadFileBytes(real.string(), std::min(tagSize, kMaxTagBytes) + kAudioProbeBytes).value_or("");
    // substr throws when it starts past the end, so a file that ends inside its tag is tested as
    // an empty string and left out.
    if (!MusicLibrary::HoldsMpegAudio(head.size() > tagSize ? head.substr(tagSize) : "")) {
      Log(LogLevel::Warning, kModule, "left out " + relativePath + ": it holds no MPEG audio");
      return out;
    }
    out.playable = true;
    if (out.format == MediaFormat::Adts) return out;  // raw AAC carries no tag TagLib reads
  }

  OpenTagged opened(real, true);
  TagLib::File* file = opened.ref.file();
  // The file belongs to opened.ref and must not be used after opened goes out of scope.
  if (!file || !file->isValid()) {
    if (out.playable) return out;  // an MP3 with frames but a tag TagLib cannot read: keep it untagged
    Log(LogLevel::Warning, kModule,
        "left out " + relativePath + ": not a readable " + std::string(MediaFormatName(out.format)) + " file");
    return out;
  }
  out.format = FormatOf(file, out.format);
  // Fills just the fields that are still empty, so the tag taken first wins field by field: a
  // title from ID3v2 can stand next to a genre from the INFO list.
  auto take = [&out](TagLib::Tag* tag) {
    if (!tag) return;
    if (out.title.empty()) out.title = Text(tag->title());
    if (out.artist.empty()) out.artist = Text(tag->artist());
    if (out.genre.empty()) out.genre = Text(tag->genre());
  };
  take(file->tag());
  // A WAV file's tag() is its ID3v2 tag only; most tools write the RIFF INFO list instead.
  if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) take(wav->InfoTag());
  if (TagLib::AudioProperties* audio = file->audioProperties()) out.durationMs = audio->lengthInMilliseconds();
  // Files probed above have already proved their audio; for the others, a positive sample rate and
  // channel count are the proof.
  if (!out.playable) {
    const TagLib::AudioProperties* audio = file->audioProperties();
    if (!audio || audio->sampleRate() <= 0 || audio->channels() <= 0) {
      Log(LogLevel::Warning, kModule, "left out " + relativePath + ": it holds no audio");
      return out;
    }
    out.playable = true;
  }
  // The search is skipped when an image lies beside the song, as the tag could not win anyway. The
  // picture itself is dropped here, which keeps the scan result small.
  if (!besideImage && PictureOf(file)) out.coverSource = CoverSource::Tag;
  return out;
}

// Leaves out the audio properties, which a picture does not need. The result is nullopt both for a
// file TagLib can't read and for one without a picture.
std::optional<TagPicture> ReadTagPicture(const fs::path& real) {
  OpenTagged opened(real, false);
  TagLib::File* file = opened.ref.file();
  if (!file || !file->isValid()) return std::nullopt;
  return PictureOf(file);
}

}  // namespace lumitune::localservice
