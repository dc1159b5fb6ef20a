#pragma once
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumitune::localservice {

// One song of the music folder. Ids come from the relative path, so they stay the same across restarts.
struct LibrarySong {
  std::string id, channelId;
  std::string title, artist;  // from the ID3v2 tag; else the file name and "未知歌手"
  std::string type;           // "yc" for files named *.yc.mp3, else "fc"
  std::string relativePath;   // under the music folder, "/"-separated
};

struct LibraryChannel {
  std::string id, name;  // name: the folder's name
  std::vector<std::string> songIds;
};

struct CoverImage {
  std::string bytes, mime;
};

// The music folder as channels: one per subfolder, holding the MP3 files directly in it. Thread-safe.
// A file named .mp3 that holds no MPEG audio (a text, a picture) is left out, with one log line.
class MusicLibrary {
 public:
  explicit MusicLibrary(std::string musicDir);

  // Reads the folder again; tags are re-read only for files whose size or time changed.
  void Rescan();
  std::vector<LibraryChannel> Channels() const;
  std::vector<LibrarySong> SongsOfChannel(const std::string& channelId) const;
  std::optional<LibrarySong> Song(const std::string& id) const;

  // The song's picture: an image file beside it with the same name (.png, .jpg), else the picture of its
  // ID3v2 tag, else a cover made from the singer's initial.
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
  struct Cached {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type mtime;
    std::string title, artist;
    bool audio = false;
  };
  std::filesystem::path root_;  // canonical when it exists
  mutable std::mutex mutex_;
  std::vector<LibraryChannel> channels_;
  std::map<std::string, LibrarySong> songs_;
  std::map<std::string, Cached> tagCache_;  // by relative path
};

}  // namespace lumitune::localservice
