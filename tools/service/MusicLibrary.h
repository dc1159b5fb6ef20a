#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/service/MediaTags.h"

namespace lumitune::localservice {

class ServiceDatabase;

// One song of the music folder, or one station of a playlist file in it. Ids come from the relative path
// (and a station's address), so they stay the same across restarts and channel modes.
struct LibrarySong {
  std::string id, channelId;
  std::string title, artist, genre;  // from the tag; else the file name and "未知歌手"
  std::string type;           // "yc" for files named *.yc.EXT, "st" for a station, else "fc"
  std::string relativePath;   // under the music folder, "/"-separated; a station's playlist file
  MediaFormat format = MediaFormat::Unknown;
  CoverSource coverSource = CoverSource::Drawn;
  std::string stationUrl;     // stations only: the address the player opens
  std::string versionKey;     // path, size and time: names this version of the file's encode
};

struct LibraryChannel {
  std::string id, name;  // name: the folder's name, the genre, or the playlist file's name
  std::vector<std::string> songIds;
};

struct CoverImage {
  std::string bytes, mime;
};

// How songs are grouped into channels: one per subfolder, or one per genre tag.
enum class ChannelMode { Folders, Genres };

// The music folder as channels. Each subfolder's songs (MP3, AAC, FLAC, Ogg Vorbis, Opus, M4A, WAV,
// AIFF, APE, WavPack files directly in it) make a channel, or, by genre, one channel per genre tag;
// `stations.m3u` and `*.pls` in the folder itself make a channel of stations each. Files that hold no
// readable audio, and files found damaged while encoding, are left out with one log line. Thread-safe.
class MusicLibrary {
 public:
  static constexpr const char* kUnknownArtist = "未知歌手";
  static constexpr const char* kUnknownGenre = "未知流派";

  // With an index (which must outlive the library), what the scans read is kept in it, and the first scan
  // reads only the files whose size or time differ from the index's: a restart costs what changed.
  explicit MusicLibrary(std::string musicDir, ChannelMode mode = ChannelMode::Folders,
                        ServiceDatabase* index = nullptr);
  ~MusicLibrary();
  MusicLibrary(const MusicLibrary&) = delete;
  MusicLibrary& operator=(const MusicLibrary&) = delete;

  // Reads the folder again; tags are re-read only for files whose size or time changed.
  void Rescan();
  // Rescans when the folder has changed since the last scan, as the kernel's watch on its folders
  // reports (without a watch: when the last scan is more than two seconds old). Returns whether it did.
  bool RescanIfChanged();
  // A file whose audio turned out to be damaged (this size and time): left out from the next scan on, and
  // after a restart too while it stays as it is.
  void MarkDamaged(const std::string& versionKey);

  std::vector<LibraryChannel> Channels() const;
  std::optional<LibraryChannel> Channel(const std::string& channelId) const;
  std::vector<LibrarySong> SongsOfChannel(const std::string& channelId) const;
  std::optional<LibrarySong> Song(const std::string& id) const;
  std::size_t SongCount() const;

  // The song's picture: an image file beside it with the same name (.png, .jpg), else the picture in its
  // tag, else the folder's cover.jpg/folder.jpg (.png), else a cover made from the singer's initial.
  std::optional<CoverImage> Cover(const std::string& id) const;

  // The real path of a regular file under the music folder, or nullopt for anything that would leave it:
  // "..", absolute paths, symbolic links pointing outside, missing files.
  std::optional<std::filesystem::path> Resolve(const std::string& relativePath) const;
  // The checks on the text alone: relative, no "..", no NUL or backslash.
  static bool PlainRelativePath(const std::string& relativePath);
  // Whether the bytes at the start of a file (after any ID3v2 tag) hold MPEG audio: two frame headers in
  // a row, MP3 or ADTS AAC.
  static bool HoldsMpegAudio(const std::string& head);
  // Whether anything (a file, a folder, a link) stands at a plain relative path.
  bool Exists(const std::string& relativePath) const;

 private:
  void WatchFolder(const std::filesystem::path& folder);
  void LoadIndex();
  void SaveToIndex(const std::vector<ScannedFile>& files);
  bool DrainWatch();

  std::filesystem::path root_;  // canonical when it exists
  ChannelMode mode_;
  ServiceDatabase* index_ = nullptr;
  std::mutex scanMutex_;        // one scan at a time; held before mutex_
  mutable std::mutex mutex_;
  std::vector<LibraryChannel> channels_;
  std::map<std::string, LibrarySong> songs_;
  std::map<std::string, ScannedFile> scanned_;  // by relative path: what the last scans read
  std::map<std::string, bool> damaged_;         // version keys found damaged
  int watchFd_ = -1;
  bool changed_ = true;
  std::chrono::steady_clock::time_point lastScan_{};
};

// "PATH\nSIZE\nMTIME": what names one version of a file.
std::string VersionKey(const ScannedFile& file);

}  // namespace lumitune::localservice
