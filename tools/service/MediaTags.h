#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lumitune::localservice {

// How a file's audio reaches the player: MP3 and ADTS AAC as they are, everything else as MP3 made
// from it on request.
enum class MediaFormat { Unknown, Mp3, Adts, Flac, Vorbis, Opus, Mp4, Wav, Aiff, Ape, WavPack };

const char* MediaFormatName(MediaFormat format);
// The format MediaFormatName gives this name; Unknown for any other text.
MediaFormat MediaFormatNamed(const std::string& name);
// The format a file name promises (by extension, case ignored); Unknown for files that are not songs.
MediaFormat FormatFromName(const std::string& fileName);
inline bool ServedAsIs(MediaFormat f) { return f == MediaFormat::Mp3 || f == MediaFormat::Adts; }

// Where a song's cover comes from, in the order they are tried.
enum class CoverSource { Beside, Tag, Folder, Drawn };

// One file of the music folder as the scan sees it. Plain data, so that it can be kept in an index
// and compared by size and time instead of being read again.
struct ScannedFile {
  std::string path;            // relative to the music folder, "/"-separated
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;    // modification time, nanoseconds since the epoch
  std::string title, artist, genre;  // UTF-8; empty when the tag has none
  CoverSource coverSource = CoverSource::Drawn;
  std::int64_t durationMs = 0;
  MediaFormat format = MediaFormat::Unknown;
  bool playable = false;       // false: not audio of its format, or damaged; the reason went to the log
};

// Reads one file: its size and time, tags (ID3v2/ID3v1, APE, Vorbis comments, FLAC, MP4), whether it
// has a picture in its tag, its length, and whether its audio can be read at all. Logs once why a file
// is left out. `besideImage` and `folderImage`: whether the scan saw such images next to the file.
ScannedFile ScanMediaFile(const std::filesystem::path& real, const std::string& relativePath, bool besideImage,
                          bool folderImage);
// How many files ScanMediaFile has read in this process: what a scan cost, for the log and for tests.
std::uint64_t MediaFilesScanned();

struct TagPicture {
  std::string bytes, mime;
};
// The front cover in a file's tag, else its first picture; nullopt when it has none.
std::optional<TagPicture> ReadTagPicture(const std::filesystem::path& real);

}  // namespace lumitune::localservice
