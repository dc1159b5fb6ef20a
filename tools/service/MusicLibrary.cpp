#include "tools/service/MusicLibrary.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <system_error>

#include "base/FileUtil.h"
#include "base/Log.h"
#include "tools/musicgen/MusicGen.h"
#include "tools/service/Id3Reader.h"
#include "tools/service/ServiceText.h"

namespace fs = std::filesystem;

namespace lumitune::localservice {
namespace {

constexpr std::size_t kMaxTagBytes = 16 * 1024 * 1024;
// How far into the audio we look for its first frames.
constexpr std::size_t kAudioProbeBytes = 64 * 1024;

// The length of the MPEG audio frame (MP3) or ADTS frame (AAC) whose header is at p, 0 when it is not one.
// `key` tells frames of one stream from another's.
std::size_t FrameLength(const unsigned char* p, std::uint32_t* key) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
  const int version = (p[1] >> 3) & 3;  // 0: MPEG-2.5, 1: reserved, 2: MPEG-2, 3: MPEG-1
  const int layer = (p[1] >> 1) & 3;    // 1: III, 2: II, 3: I, 0: ADTS when the version is MPEG-2/4
  if (layer == 0) {
    if ((p[1] & 0xF6) != 0xF0 || ((p[2] >> 2) & 0x0F) > 12) return 0;
    *key = (std::uint32_t{p[1]} & 0xF8) << 8 | (p[2] & 0xFC);
    return std::size_t{p[3] & 0x03u} << 11 | std::size_t{p[4]} << 3 | p[5] >> 5;
  }
  if (version == 1) return 0;
  static const int kKbps[2][3][16] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},   // MPEG-1 layer I
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},      // layer II
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},      // layer III
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},      // MPEG-2/2.5 layer I
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},           // layers II and III
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
  static const int kRates[4] = {44100, 48000, 32000, 0};
  const bool mpeg1 = version == 3;
  const int kbps = kKbps[mpeg1 ? 0 : 1][3 - layer][p[2] >> 4];
  int rate = kRates[(p[2] >> 2) & 3];
  if (kbps == 0 || rate == 0) return 0;
  rate >>= mpeg1 ? 0 : version == 2 ? 1 : 2;
  const int padding = (p[2] >> 1) & 1;
  *key = (std::uint32_t{p[1]} & 0xFE) << 8 | (p[2] & 0x0C);
  if (layer == 3) return static_cast<std::size_t>((12 * kbps * 1000 / rate + padding) * 4);
  const int perKbps = layer == 1 && !mpeg1 ? 72 : 144;
  return static_cast<std::size_t>(perKbps * kbps * 1000 / rate + padding);
}

bool EndsWithNoCase(const std::string& s, const std::string& suffix) {
  if (s.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), s.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

std::string ReadHead(const fs::path& path, std::size_t n) { return ReadFileBytes(path.string(), n).value_or(""); }

std::optional<Id3Info> ReadTag(const fs::path& path, bool wantPicture) {
  std::string head = ReadHead(path, 10);
  std::size_t size = Id3v2TagSize(head);
  if (size == 0 || size > kMaxTagBytes) return std::nullopt;
  return ReadId3v2(ReadHead(path, size), wantPicture);
}

std::string ImageMime(const std::string& bytes, const std::string& fallback) {
  if (bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) return "image/png";
  if (bytes.compare(0, 3, "\xFF\xD8\xFF") == 0) return "image/jpeg";
  if (bytes.compare(0, 4, "GIF8") == 0) return "image/gif";
  return fallback;
}

// A decimal id for a name; a clash with an id already given moves on to the next salt, and names are
// visited in sorted order, so the same folder always gives the same ids.
std::string UniqueId(const std::string& name, std::set<std::string>& taken) {
  for (int salt = 0;; ++salt) {
    std::string id = std::to_string(Fnv1a32(salt == 0 ? name : name + "#" + std::to_string(salt)));
    if (id != "0" && taken.insert(id).second) return id;
  }
}

}  // namespace

bool MusicLibrary::HoldsMpegAudio(const std::string& head) {
  const auto* p = reinterpret_cast<const unsigned char*>(head.data());
  for (std::size_t at = 0; at + 8 <= head.size(); ++at) {
    std::uint32_t key = 0, nextKey = 0;
    const std::size_t length = FrameLength(p + at, &key);
    if (length < 8 || at + length + 8 > head.size()) continue;
    if (FrameLength(p + at + length, &nextKey) > 0 && nextKey == key) return true;
  }
  return false;
}

MusicLibrary::MusicLibrary(std::string musicDir) {
  std::error_code ec;
  root_ = fs::canonical(musicDir, ec);
  if (ec) root_ = fs::absolute(musicDir, ec);
  Rescan();
}

bool MusicLibrary::PlainRelativePath(const std::string& relativePath) {
  if (relativePath.empty() || relativePath.front() == '/' || relativePath.find('\0') != std::string::npos ||
      relativePath.find('\\') != std::string::npos) {
    return false;
  }
  for (const fs::path& part : fs::path(relativePath)) {
    if (part == "..") return false;
  }
  return true;
}

bool MusicLibrary::Exists(const std::string& relativePath) const {
  std::error_code ec;
  return fs::exists(fs::symlink_status(root_ / relativePath, ec));
}

std::optional<fs::path> MusicLibrary::Resolve(const std::string& relativePath) const {
  if (!PlainRelativePath(relativePath)) return std::nullopt;
  std::error_code ec;
  fs::path real = fs::canonical(root_ / relativePath, ec);
  if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
  // The real path must still lie under the root: this is what refuses links that lead outside.
  auto [rootEnd, realIt] = std::mismatch(root_.begin(), root_.end(), real.begin(), real.end());
  if (rootEnd != root_.end()) return std::nullopt;
  return real;
}

void MusicLibrary::Rescan() {
  std::vector<std::string> folders;
  std::error_code ec;
  for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.' || !it->is_directory(ec)) continue;
    // A linked folder counts only when it stays inside the music folder.
    fs::path real = fs::canonical(it->path(), ec);
    if (ec) continue;
    auto [rootEnd, realIt] = std::mismatch(root_.begin(), root_.end(), real.begin(), real.end());
    if (rootEnd != root_.end()) continue;
    folders.push_back(name);
  }
  std::sort(folders.begin(), folders.end());

  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<LibraryChannel> channels;
  std::map<std::string, LibrarySong> songs;
  std::map<std::string, Cached> cache;
  std::set<std::string> channelIds, songIds;
  for (const std::string& folder : folders) {
    LibraryChannel channel{UniqueId("channel:" + folder, channelIds), folder, {}};
    std::vector<std::string> files;
    for (fs::directory_iterator it(root_ / folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (!name.empty() && name[0] != '.' && EndsWithNoCase(name, ".mp3")) files.push_back(name);
    }
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
      std::string rel = folder + "/" + file;
      std::optional<fs::path> real = Resolve(rel);
      if (!real) continue;
      std::string stem = file.substr(0, file.size() - 4);
      LibrarySong song;
      song.channelId = channel.id;
      song.relativePath = rel;
      song.type = "fc";
      if (EndsWithNoCase(stem, ".yc")) {
        song.type = "yc";
        stem.resize(stem.size() - 3);
      } else if (EndsWithNoCase(stem, ".fc")) {
        stem.resize(stem.size() - 3);
      }
      Cached entry;
      entry.size = fs::file_size(*real, ec);
      entry.mtime = fs::last_write_time(*real, ec);
      auto old = tagCache_.find(rel);
      if (old != tagCache_.end() && old->second.size == entry.size && old->second.mtime == entry.mtime) {
        entry = old->second;
      } else {
        const std::size_t tagSize = Id3v2TagSize(ReadHead(*real, 10));
        const std::string head = ReadHead(*real, tagSize + kAudioProbeBytes);
        entry.audio = HoldsMpegAudio(head.size() > tagSize ? head.substr(tagSize) : "");
        if (!entry.audio) {
          Log(LogLevel::Warning, "lumitune-service", "left out " + rel + ": it holds no MPEG audio");
        } else if (std::optional<Id3Info> tag = ReadTag(*real, false)) {
          entry.title = tag->title;
          entry.artist = tag->artist;
        }
      }
      cache[rel] = entry;
      if (!entry.audio) continue;
      song.id = UniqueId(rel, songIds);
      song.title = entry.title.empty() ? stem : entry.title;
      song.artist = entry.artist.empty() ? "未知歌手" : entry.artist;
      channel.songIds.push_back(song.id);
      songs[song.id] = song;
    }
    channels.push_back(std::move(channel));
  }
  channels_ = std::move(channels);
  songs_ = std::move(songs);
  tagCache_ = std::move(cache);
}

std::vector<LibraryChannel> MusicLibrary::Channels() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return channels_;
}

std::vector<LibrarySong> MusicLibrary::SongsOfChannel(const std::string& channelId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<LibrarySong> out;
  for (const LibraryChannel& c : channels_) {
    if (c.id != channelId) continue;
    for (const std::string& id : c.songIds) out.push_back(songs_.at(id));
  }
  return out;
}

std::optional<LibrarySong> MusicLibrary::Song(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = songs_.find(id);
  if (it == songs_.end()) return std::nullopt;
  return it->second;
}

std::optional<CoverImage> MusicLibrary::Cover(const std::string& id) const {
  std::optional<LibrarySong> song = Song(id);
  if (!song) return std::nullopt;
  std::string base = song->relativePath.substr(0, song->relativePath.size() - 4);
  for (const char* ext : {".png", ".jpg", ".jpeg"}) {
    if (std::optional<fs::path> beside = Resolve(base + ext)) {
      if (std::optional<std::string> bytes = ReadFileBytes(beside->string(), kMaxTagBytes)) {
        return CoverImage{*bytes, ImageMime(*bytes, "application/octet-stream")};
      }
    }
  }
  if (std::optional<fs::path> real = Resolve(song->relativePath)) {
    std::optional<Id3Info> tag = ReadTag(*real, true);
    if (tag && !tag->picture.empty()) return CoverImage{tag->picture, ImageMime(tag->picture, tag->pictureMime)};
  }
  std::vector<std::uint8_t> png =
      musicgen::MakeCoverPng(song->artist, Fnv1a32(song->artist) & 0xFFFFFF, 160);
  return CoverImage{std::string(png.begin(), png.end()), "image/png"};
}

}  // namespace lumitune::localservice
