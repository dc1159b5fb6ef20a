/*
 * Turns a music folder into channels of songs and stations held in memory, and finds a cover
 * picture for a song. A scan lists the subfolders, takes over what is known about files whose size
 * and time are unchanged, reads the others on several threads, writes the results to the optional
 * index and then publishes new channel, song and file tables together. The disk work on song files
 * runs under the scan lock alone, so lookups go on answering from the old tables meanwhile.
 * Inotify events, or a timer without them, decide when a request causes the next scan.
 */
#include "tools/service/MusicLibrary.h"

#include <malloc.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>
#include <thread>
#include <system_error>

#include "base/FileUtil.h"
#include "base/Log.h"
#include "tools/musicgen/MusicGen.h"
#include "tools/service/ServiceDatabase.h"
#include "tools/service/StationList.h"
#include "tools/service/ServiceText.h"

namespace fs = std::filesystem;

namespace lumitune::localservice {
namespace {

constexpr std::size_t kMaxImageBytes = 16 * 1024 * 1024;
// Without a watch on the folders, a list request looks at the folder again at most this often.
constexpr auto kUnwatchedRescanGap = std::chrono::seconds(2);

// The length of the MPEG audio frame (MP3) or ADTS frame (AAC) whose header is at p, 0 when it is not one.
// `key` tells frames of one stream from another's.
std::size_t FrameLength(const unsigned char* p, std::uint32_t* key) {
  // Both kinds of frame begin with eleven set bits. The function reads up to p[5], so the caller
  // must have at least six bytes at p.
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
  const int version = (p[1] >> 3) & 3;  // 0: MPEG-2.5, 1: reserved, 2: MPEG-2, 3: MPEG-1
  const int layer = (p[1] >> 1) & 3;    // 1: III, 2: II, 3: I, 0: ADTS when the version is MPEG-2/4
  if (layer == 0) {
    // ADTS needs a twelfth set bit, and sampling rate indexes above 12 name no usable rate. The
    // key keeps the version bit, profile, rate index and private bit, but not the bit that tells
    // whether a checksum follows.
    if ((p[1] & 0xF6) != 0xF0 || ((p[2] >> 2) & 0x0F) > 12) return 0;
    *key = (std::uint32_t{p[1]} & 0xF8) << 8 | (p[2] & 0xFC);
    // The length has 13 bits spread over three bytes and includes the header. With low bits 0 in
    // p[3], p[4] = 0x2E and p[5] = 0x60 it is 46 * 8 + 3 = 371 bytes.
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
  // The layer bits count downwards, so 3 - layer turns them into a row: 3 (layer I) gives row 0, 1
  // (layer III) gives row 2. The upper half of p[2] picks the column: 9 in MPEG-1 layer III is 128
  // kbit/s.
  const int kbps = kKbps[mpeg1 ? 0 : 1][3 - layer][p[2] >> 4];
  int rate = kRates[(p[2] >> 2) & 3];
  // Zero stands for the free, invalid and reserved table entries. Refusing them here also keeps
  // the divisions below from dividing by zero.
  if (kbps == 0 || rate == 0) return 0;
  // The table holds MPEG-1 rates; MPEG-2 has half and MPEG-2.5 a quarter of them, so 44100 becomes
  // 22050 or 11025.
  rate >>= mpeg1 ? 0 : version == 2 ? 1 : 2;
  // Bitrate and padding may change from frame to frame within one stream, so the key leaves both
  // out and keeps only version, layer and sampling rate.
  const int padding = (p[2] >> 1) & 1;
  *key = (std::uint32_t{p[1]} & 0xFE) << 8 | (p[2] & 0x0C);
  if (layer == 3) return static_cast<std::size_t>((12 * kbps * 1000 / rate + padding) * 4);
  // A layer III frame of MPEG-2 or 2.5 carries half the samples of an MPEG-1 one, hence 72. For
  // MPEG-1 layer III at 128 kbit/s and 44100 Hz, 144 * 128000 / 44100 gives 417 bytes, or 418 with
  // padding.
  const int perKbps = layer == 1 && !mpeg1 ? 72 : 144;
  return static_cast<std::size_t>(perKbps * kbps * 1000 / rate + padding);
}

// Only the characters of s are lowered, so the suffix must be given in lower case.
bool EndsWithNoCase(const std::string& s, const std::string& suffix) {
  if (s.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), s.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// Goes by the leading signature bytes, not by a file extension. Data shorter than a signature
// compares unequal to it and ends at the fallback.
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
    // The first try hashes the bare name, the next ones "name#1", "name#2" and so on. "0" is not
    // given out even when a hash comes to it.
    std::string id = std::to_string(Fnv1a32(salt == 0 ? name : name + "#" + std::to_string(salt)));
    if (id != "0" && taken.insert(id).second) return id;
  }
}

// Compares whole path components, so /srv/music2 does not count as inside /srv/music, which a
// comparison of plain text would allow. Links and ".." must have been resolved in both paths
// before; the root itself counts as inside.
bool InsideRoot(const fs::path& root, const fs::path& real) {
  auto [rootEnd, realIt] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  return rootEnd == root.end();
}

std::string Stem(const std::string& file) {
  // Only the last extension goes: "a.b.mp3" gives "a.b". A name whose only dot comes first stays
  // whole instead of becoming empty.
  std::size_t dot = file.rfind('.');
  return dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
}

// M3U lists count only under these two exact names, while any name ending in .pls is taken; case
// is ignored for both. `kind` is set only when the result is true.
bool IsStationList(const std::string& name, StationListKind* kind) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "stations.m3u" || lower == "stations.m3u8") {
    *kind = StationListKind::M3u;
    return true;
  }
  if (EndsWithNoCase(name, ".pls")) {
    *kind = StationListKind::Pls;
    return true;
  }
  return false;
}

// Keeps a port if there is one: host:8000/live gives host:8000. The cut at the first "/", "?" or
// "#" comes before the search for "@", so an "@" in the path or query does no harm.
std::string HostOf(const std::string& url) {
  std::size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  std::size_t end = url.find_first_of("/?#", start);
  std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (std::size_t at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);  // no user:password
  return host;
}

// A file of a channel folder waiting to be read.
struct ScanJob {
  // The first four members are filled in by Rescan, `result` by the thread that takes the job.
  std::string rel;
  fs::path real;
  bool beside = false, folderImage = false;
  ScannedFile result;
};

// Reads the files on a few threads: on a cold disk most of the time is waiting for it.
void ScanAll(std::vector<ScanJob>& jobs) {
  // One thread for every 16 files or part of that, the calling thread included: 40 files use 40 /
  // 16 + 1 = 3 if the cap allows it. The cap is 2 to 8, and the lower bound also covers
  // hardware_concurrency() returning 0 for unknown.
  const std::size_t threads = std::min<std::size_t>(jobs.size() / 16 + 1, std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // fetch_add hands out each index once, so no two threads write the same job and the vector
    // needs no lock as long as nobody resizes it.
    for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
      ScanJob& j = jobs[i];
      j.result = ScanMediaFile(j.real, j.rel, j.beside, j.folderImage);
    }
  };
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  // The results may be read only after these joins.
  for (std::thread& t : pool) t.join();
}

// A file left out (no audio, or damaged) is kept in the index with no format, so that a restart leaves
// it out again without reading it.
ServiceDatabase::LibraryEntry ToEntry(const ScannedFile& f) {
  ServiceDatabase::LibraryEntry e;
  e.path = f.path;
  e.size = static_cast<std::int64_t>(f.size);
  e.mtimeNs = f.mtimeNs;
  e.title = f.title;
  e.artist = f.artist;
  e.genre = f.genre;
  // Only "tag" is read back: images beside a song or in its folder are looked for at every scan.
  e.coverSource = f.coverSource == CoverSource::Tag      ? "tag"
                  : f.coverSource == CoverSource::Beside ? "beside"
                  : f.coverSource == CoverSource::Folder ? "folder"
                                                         : "";
  e.durationMs = f.durationMs;
  // An empty format is the mark for "left out"; FromEntry turns it back into playable = false.
  e.format = f.playable ? MediaFormatName(f.format) : "";
  return e;
}

// nullopt for an entry this version cannot take as it is: the file is then read again.
std::optional<ScannedFile> FromEntry(const ServiceDatabase::LibraryEntry& e) {
  // The entry's path later serves as a key and a file name, so it has to pass the same text checks
  // as a path from a request.
  if (e.size < 0 || !MusicLibrary::PlainRelativePath(e.path)) return std::nullopt;
  ScannedFile f;
  f.path = e.path;
  f.size = static_cast<std::uint64_t>(e.size);
  f.mtimeNs = e.mtimeNs;
  f.title = e.title;
  f.artist = e.artist;
  f.genre = e.genre;
  // Every other source becomes Drawn for now; Rescan sets it from the images it finds in the
  // folder.
  f.coverSource = e.coverSource == "tag" ? CoverSource::Tag : CoverSource::Drawn;
  f.durationMs = e.durationMs;
  if (e.format.empty()) {
    f.format = FormatFromName(e.path);
    f.playable = false;
  } else {
    f.format = MediaFormatNamed(e.format);
    // A format name that is not known here makes the whole entry void, which costs one more read
    // of the file.
    if (f.format == MediaFormat::Unknown) return std::nullopt;
    f.playable = true;
  }
  return f;
}

// The order in both lists is the order Cover tries them in. Rescan looks up the same names among a
// folder's files, exactly as written, so the two methods depend on sharing these lists.
const char* const kImageExtensions[] = {".png", ".jpg", ".jpeg"};
const char* const kFolderImages[] = {"cover.jpg", "folder.jpg", "cover.png", "folder.png", "cover.jpeg", "folder.jpeg"};

}  // namespace

std::string VersionKey(const ScannedFile& file) {
  // The path comes first because MarkDamaged takes everything before the first newline as the
  // path. A change of size or time gives another key.
  return file.path + "\n" + std::to_string(file.size) + "\n" + std::to_string(file.mtimeNs);
}

bool MusicLibrary::HoldsMpegAudio(const std::string& head) {
  const auto* p = reinterpret_cast<const unsigned char*>(head.data());
  // Tries every offset, so bytes before the first frame do not matter. Fewer than 8 bytes give
  // false.
  for (std::size_t at = 0; at + 8 <= head.size(); ++at) {
    std::uint32_t key = 0, nextKey = 0;
    const std::size_t length = FrameLength(p + at, &key);
    // The next header must lie within `head` too: a frame of 417 bytes at offset 0 needs at least
    // 425 bytes.
    if (length < 8 || at + length + 8 > head.size()) continue;
    // A few bytes can look like a header by chance; a second one of the same stream exactly where
    // the first frame ends is far less likely to.
    if (FrameLength(p + at + length, &nextKey) > 0 && nextKey == key) return true;
  }
  return false;
}

MusicLibrary::MusicLibrary(std::string musicDir, ChannelMode mode, ServiceDatabase* index)
    : mode_(mode), index_(index) {
  std::error_code ec;
  // The root must be canonical because InsideRoot compares it with canonical paths. A folder that
  // does not exist yet has no canonical form, so its absolute path is kept.
  root_ = fs::canonical(musicDir, ec);
  if (ec) root_ = fs::absolute(musicDir, ec);
  // Non-blocking matters: DrainWatch reads until nothing is left and would otherwise hang there.
  watchFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watchFd_ < 0) Log(LogLevel::Warning, "lumitune-service", "no watch on the music folder: it is read again on requests");
  // Must come before the first scan, which compares the files on disk with what this puts into
  // scanned_.
  LoadIndex();
  Rescan();
}

void MusicLibrary::LoadIndex() {
  if (!index_) return;
  std::map<std::string, ScannedFile> known;
  for (const ServiceDatabase::LibraryEntry& e : index_->LibraryEntries()) {
    // Entries that FromEntry refuses are dropped here, so the scan treats their files as new.
    if (std::optional<ScannedFile> f = FromEntry(e)) known.emplace(f->path, std::move(*f));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  scanned_ = std::move(known);
}

// Both callers run this without holding mutex_, so lookups do not wait for the database.
void MusicLibrary::SaveToIndex(const std::vector<ScannedFile>& files) {
  if (!index_ || files.empty()) return;
  std::vector<ServiceDatabase::LibraryEntry> entries;
  entries.reserve(files.size());
  for (const ScannedFile& f : files) entries.push_back(ToEntry(f));
  // The index only spares reading files again: without it the service still serves what it read.
  (void)index_->UpsertLibraryEntries(entries);
}

MusicLibrary::~MusicLibrary() {
  if (watchFd_ >= 0) ::close(watchFd_);
}

bool MusicLibrary::PlainRelativePath(const std::string& relativePath) {
  if (relativePath.empty() || relativePath.front() == '/' || relativePath.find('\0') != std::string::npos ||
      relativePath.find('\\') != std::string::npos) {
    return false;
  }
  // Only a whole component ".." is refused; a name such as "a..b" passes.
  for (const fs::path& part : fs::path(relativePath)) {
    if (part == "..") return false;
  }
  return true;
}

bool MusicLibrary::Exists(const std::string& relativePath) const {
  std::error_code ec;
  // Looks at the link itself and does not follow it, so a link whose target is missing still
  // counts as existing.
  return fs::exists(fs::symlink_status(root_ / relativePath, ec));
}

std::optional<fs::path> MusicLibrary::Resolve(const std::string& relativePath) const {
  if (!PlainRelativePath(relativePath)) return std::nullopt;
  std::error_code ec;
  // canonical() follows all links and fails for a missing file, so what is checked below is the
  // file that would really be opened.
  fs::path real = fs::canonical(root_ / relativePath, ec);
  if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
  // The real path must still lie under the root: this is what refuses links that lead outside.
  if (!InsideRoot(root_, real)) return std::nullopt;
  return real;
}

// Called with mutex_ held, since it may change watchFd_. One folder that cannot be watched ends
// the whole watch: with only some folders watched, changes in the others would go unnoticed,
// whereas without a watch RescanIfChanged goes by time.
void MusicLibrary::WatchFolder(const fs::path& folder) {
  if (watchFd_ < 0) return;
  // Adding a folder already watched only returns its watch again.
  constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                    IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
  if (inotify_add_watch(watchFd_, folder.c_str(), kEvents) < 0) {
    Log(LogLevel::Warning, "lumitune-service", "cannot watch " + folder.string() + ": " + std::strerror(errno));
    ::close(watchFd_);
    watchFd_ = -1;
  }
}

// What the events say is not looked at, only that there were some, because a scan lists all
// folders anyway. The caller holds mutex_ and has checked that watchFd_ is open.
bool MusicLibrary::DrainWatch() {
  bool any = false;
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    ssize_t n = ::read(watchFd_, buffer, sizeof buffer);
    if (n <= 0) break;  // EAGAIN: the kernel has told us everything that happened so far
    any = true;
  }
  return any;
}

bool MusicLibrary::RescanIfChanged() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (watchFd_ >= 0) {
      // The kernel queues a folder's events before the change returns to whoever made it, so a file
      // written just before this request is seen here.
      if (DrainWatch()) changed_ = true;
    } else if (std::chrono::steady_clock::now() - lastScan_ > kUnwatchedRescanGap) {
      changed_ = true;
    }
    // changed_ can also be true without any event, after MarkDamaged or before the first scan.
    if (!changed_) return false;
  }
  // The lock is released by now: Rescan takes scanMutex_ before mutex_, and mutex_ cannot be
  // locked twice by one thread.
  Rescan();
  return true;
}

void MusicLibrary::MarkDamaged(const std::string& versionKey) {
  std::optional<ScannedFile> damaged;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // This entry is what makes the next scan leave the file out, and changed_ makes the next
    // request run that scan. A replaced file has another key and is not affected.
    damaged_[versionKey] = true;
    changed_ = true;
    auto it = scanned_.find(versionKey.substr(0, versionKey.find('\n')));
    // The file may have been scanned again since the damage was found; then the index keeps the
    // newer version's entry.
    if (it != scanned_.end() && VersionKey(it->second) == versionKey) {
      damaged = it->second;
      damaged->playable = false;
    }
  }
  // The copy is written once the lock is gone. Its empty format in the index keeps the file out
  // after a restart, when damaged_ is empty again.
  if (damaged) SaveToIndex({*damaged});
}

void MusicLibrary::Rescan() {
  std::lock_guard<std::mutex> scanLock(scanMutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag and the queued events are cleared before anything is listed. A change during the
    // scan then leaves a new event or sets the flag again, and leads to another scan; clearing
    // them at the end would lose it.
    changed_ = false;
    if (watchFd_ >= 0) DrainWatch();
    lastScan_ = std::chrono::steady_clock::now();
    WatchFolder(root_);
  }
  std::vector<std::string> folders;
  std::vector<std::pair<std::string, StationListKind>> stationFiles;
  std::error_code ec;
  for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code e;
    if (name.empty() || name[0] == '.') continue;
    StationListKind kind;
    if (IsStationList(name, &kind)) {
      if (it->is_regular_file(e)) stationFiles.emplace_back(name, kind);
      continue;
    }
    if (!it->is_directory(e)) continue;
    // A linked folder counts only when it stays inside the music folder.
    fs::path real = fs::canonical(it->path(), e);
    if (e || !InsideRoot(root_, real)) continue;
    folders.push_back(name);
  }
  // Directory order is arbitrary. Sorting gives the channels a fixed order and lets UniqueId
  // settle clashes the same way each time.
  std::sort(folders.begin(), folders.end());
  std::sort(stationFiles.begin(), stationFiles.end());

  // What each folder holds, and which files need reading (new, or changed in size or time).
  struct FolderFiles {
    std::string name;
    std::vector<std::string> songs;  // relative paths, in name order
  };
  std::vector<FolderFiles> listing;
  std::vector<ScanJob> jobs;
  std::map<std::string, ScannedFile> scanned;
  std::map<std::string, ScannedFile> previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Works on a copy, so mutex_ is free while files are listed and read.
    previous = scanned_;
  }
  for (const std::string& folder : folders) {
    const fs::path dir = root_ / folder;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Watched before it is listed, so a file added in between is either in the listing or leaves
      // an event.
      WatchFolder(dir);
    }
    std::set<std::string> names;
    std::vector<std::pair<std::string, bool>> files;  // name, is a link
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (name.empty() || name[0] == '.') continue;
      // All visible names are kept, not just songs, because the cover images are looked up among
      // them.
      names.insert(name);
      std::error_code e;
      if (FormatFromName(name) != MediaFormat::Unknown) files.emplace_back(name, it->is_symlink(e));
    }
    bool folderImage = false;
    for (const char* image : kFolderImages) folderImage = folderImage || names.count(image);
    std::sort(files.begin(), files.end());
    FolderFiles entry{folder, {}};
    for (const auto& [file, link] : files) {
      const std::string rel = folder + "/" + file;
      fs::path real = dir / file;
      if (link) {
        // Resolve refuses links that lead outside the music folder or to something other than a
        // regular file; such songs are skipped.
        std::optional<fs::path> resolved = Resolve(rel);
        if (!resolved) continue;
        real = *resolved;
      }
      std::error_code e;
      const std::uint64_t size = fs::file_size(real, e);
      if (e) continue;  // not a regular file
      const auto mtime = fs::last_write_time(real, e);
      const std::int64_t mtimeNs = std::chrono::duration_cast<std::chrono::nanoseconds>(mtime.time_since_epoch()).count();
      bool beside = false;
      for (const char* ext : kImageExtensions) beside = beside || names.count(Stem(file) + ext);
      // Listed before it is known whether the file is playable; that is checked when the channels
      // are built.
      entry.songs.push_back(rel);
      auto old = previous.find(rel);
      if (old != previous.end() && old->second.size == size && old->second.mtimeNs == mtimeNs) {
        ScannedFile kept = old->second;
        // Images come and go beside a song without touching it.
        if (beside) kept.coverSource = CoverSource::Beside;
        else if (kept.coverSource != CoverSource::Tag) kept.coverSource = folderImage ? CoverSource::Folder : CoverSource::Drawn;
        scanned[rel] = kept;
        continue;
      }
      jobs.push_back(ScanJob{rel, real, beside, folderImage, {}});
    }
    listing.push_back(std::move(entry));
  }
  ScanAll(jobs);
  std::vector<ScannedFile> read;
  read.reserve(jobs.size());
  for (ScanJob& job : jobs) {
    // The copy for the index must be made before the next line moves the result away.
    read.push_back(job.result);
    scanned[job.rel] = std::move(job.result);
  }
  const bool readAny = !jobs.empty();
  // The index is pruned only when a file known before is missing from this scan, which spares the
  // delete on an ordinary rescan.
  const bool anyGone = std::any_of(previous.begin(), previous.end(),
                                   [&scanned](const auto& kept) { return !scanned.count(kept.first); });
  jobs = {};
  previous = {};
  SaveToIndex(read);
  if (index_ && anyGone) {
    std::vector<std::string> present;
    present.reserve(scanned.size());
    for (const auto& [rel, file] : scanned) present.push_back(rel);
    (void)index_->DeleteLibraryEntriesExcept(present);
  }
  read = {};

  // From here on readers wait while the new tables are built from the results.
  std::lock_guard<std::mutex> lock(mutex_);
  std::map<std::string, LibrarySong> songs;
  std::vector<LibraryChannel> channels;
  // One set serves folder, genre and station channels, and one serves songs and stations, so an id
  // is unique across kinds. The prefixes in the hashed text keep a folder and a playlist of the
  // same name from starting with the same hash.
  std::set<std::string> channelIds, songIds;
  std::map<std::string, std::vector<std::string>> byGenre;
  for (const FolderFiles& folder : listing) {
    LibraryChannel channel{UniqueId("channel:" + folder.name, channelIds), folder.name, {}};
    for (const std::string& rel : folder.songs) {
      // Each listed path has an entry by now, either kept from the last scan or read by a job.
      const ScannedFile& file = scanned[rel];
      if (!file.playable || damaged_.count(VersionKey(file))) continue;
      // "Rock/Song.yc.mp3" becomes "Song.yc.mp3" and then "Song.yc"; the marker below sets the
      // type and is cut off, which leaves "Song" as the title for a file without one in its tag.
      std::string stem = Stem(rel.substr(folder.name.size() + 1));
      LibrarySong song;
      song.type = "fc";
      if (EndsWithNoCase(stem, ".yc")) {
        song.type = "yc";
        stem.resize(stem.size() - 3);
      } else if (EndsWithNoCase(stem, ".fc")) {
        stem.resize(stem.size() - 3);
      }
      // Made from the path and not from the tag, so editing a title or genre does not change it.
      song.id = UniqueId(rel, songIds);
      song.relativePath = rel;
      song.title = file.title.empty() ? stem : file.title;
      song.artist = file.artist.empty() ? kUnknownArtist : file.artist;
      song.genre = file.genre;
      song.format = file.format;
      song.coverSource = file.coverSource;
      song.versionKey = VersionKey(file);
      if (mode_ == ChannelMode::Genres) {
        // The song's channelId stays empty here; the genre's channel gets its id only after all
        // folders have been gone through.
        byGenre[file.genre.empty() ? kUnknownGenre : file.genre].push_back(song.id);
      } else {
        song.channelId = channel.id;
        channel.songIds.push_back(song.id);
      }
      // The subscript copies the id as the key before the assignment moves the song, so using
      // song.id here is well defined.
      songs[song.id] = std::move(song);
    }
    // A folder without playable songs still becomes an empty channel, unlike a station list
    // without stations.
    if (mode_ == ChannelMode::Folders) channels.push_back(std::move(channel));
  }
  for (auto& [genre, ids] : byGenre) {
    LibraryChannel channel{UniqueId("genre:" + genre, channelIds), genre, std::move(ids)};
    for (const std::string& id : channel.songIds) songs[id].channelId = channel.id;
    channels.push_back(std::move(channel));
  }
  for (const auto& [file, kind] : stationFiles) {
    // A station list may be a link too, so it passes the same check as a song before it is read.
    std::optional<fs::path> real = Resolve(file);
    if (!real) continue;
    LibraryChannel channel{UniqueId("stations:" + file, channelIds), Stem(file), {}};
    for (const Station& station : ParseStationList(ReadFileBytes(real->string(), 1024 * 1024).value_or(""), kind)) {
      LibrarySong song;
      // An address listed twice in one file keeps both entries: the second gets a salted id.
      song.id = UniqueId("station:" + file + "\n" + station.url, songIds);
      song.channelId = channel.id;
      song.type = "st";
      song.relativePath = file;
      song.title = station.title;
      song.artist = HostOf(station.url);
      song.stationUrl = station.url;
      channel.songIds.push_back(song.id);
      songs[song.id] = std::move(song);
    }
    if (!channel.songIds.empty()) channels.push_back(std::move(channel));
  }
  // The tables are replaced under one lock, so a reader does not find a channel that names a song
  // missing from songs_.
  channels_ = std::move(channels);
  songs_ = std::move(songs);
  scanned_ = std::move(scanned);
  // The readers' threads leave what TagLib freed in their own heaps: give it back, or a large library
  // keeps its whole first scan's garbage for good.
  if (readAny) malloc_trim(0);
}

std::size_t MusicLibrary::SongCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return songs_.size();
}

std::vector<LibraryChannel> MusicLibrary::Channels() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return channels_;
}

std::optional<LibraryChannel> MusicLibrary::Channel(const std::string& channelId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const LibraryChannel& c : channels_) {
    if (c.id == channelId) return c;
  }
  return std::nullopt;
}

std::vector<LibrarySong> MusicLibrary::SongsOfChannel(const std::string& channelId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<LibrarySong> out;
  for (const LibraryChannel& c : channels_) {
    if (c.id != channelId) continue;
    // at() relies on Rescan having stored a song for each id in a channel. An unknown channel
    // gives an empty list.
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
  // Song copies the entry under the lock and releases it, so the file reads below hold up neither
  // scans nor lookups.
  std::optional<LibrarySong> song = Song(id);
  if (!song) return std::nullopt;
  auto imageFile = [this](const std::string& rel) -> std::optional<CoverImage> {
    if (std::optional<fs::path> real = Resolve(rel)) {
      if (std::optional<std::string> bytes = ReadFileBytes(real->string(), kMaxImageBytes)) {
        return CoverImage{*bytes, ImageMime(*bytes, "application/octet-stream")};
      }
    }
    return std::nullopt;
  };
  // A station's relativePath is its playlist file, so images named after that path are not looked
  // for and the cover is drawn.
  if (song->type != "st") {
    // Looked at again on each request: an image put beside a song shows without a rescan.
    const std::string base = Stem(song->relativePath);
    for (const char* ext : kImageExtensions) {
      if (auto image = imageFile(base + ext)) return image;
    }
    if (song->coverSource == CoverSource::Tag) {
      if (std::optional<fs::path> real = Resolve(song->relativePath)) {
        if (std::optional<TagPicture> picture = ReadTagPicture(*real)) return CoverImage{picture->bytes, picture->mime};
      }
    }
    const std::string folder = fs::path(song->relativePath).parent_path().string();
    for (const char* name : kFolderImages) {
      if (auto image = imageFile(folder + "/" + name)) return image;
    }
  }
  const std::string& who = song->type == "st" ? song->title : song->artist;
  // The low 24 bits of the name's hash go in with the name, so the same singer or station gets the
  // same arguments each time.
  std::vector<std::uint8_t> png = musicgen::MakeCoverPng(who, Fnv1a32(who) & 0xFFFFFF, 160);
  return CoverImage{std::string(png.begin(), png.end()), "image/png"};
}

}  // namespace lumitune::localservice
