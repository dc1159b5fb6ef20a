#include "base/FileUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace lumitune {
namespace {

constexpr std::string_view kTemporarySuffix = ".tmpXXXXXX";

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Opens a regular file for reading without ever waiting on it: O_NONBLOCK keeps a FIFO from holding the
// open, and fstat after the open judges the file actually opened, not a name that may have changed.
int OpenRegularFile(const std::string& path, struct stat& st, std::string* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (error) *error = std::string("open: ") + std::strerror(errno);
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error) *error = "not a regular file";
    ::close(fd);
    return -1;
  }
  // Regular files never block; reads go on in the ordinary way.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Reads up to maxBytes; false on a read error.
bool ReadUpTo(int fd, std::size_t maxBytes, std::string& out) {
  char chunk[65536];
  while (out.size() < maxBytes) {
    const std::size_t want = std::min(sizeof chunk, maxBytes - out.size());
    const ssize_t n = ::read(fd, chunk, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error, mode_t mode) {
  auto fail = [&](const char* step, int fd, const std::string& tmp) {
    int saved = errno;
    if (fd >= 0) ::close(fd);
    if (!tmp.empty()) ::unlink(tmp.c_str());
    if (error) *error = std::string(step) + ": " + std::strerror(saved);
    return false;
  };
  std::string tmp = path + std::string(kTemporarySuffix);
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return fail("create temporary file", -1, "");
  if (::fchmod(fd, mode) != 0) return fail("set the mode", fd, tmp);
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", fd, tmp);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("fsync", fd, tmp);
  if (::close(fd) != 0) return fail("close", -1, tmp);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("rename", -1, tmp);
  // The rename lives in the folder: until the folder is on disk a power cut may bring back the old name.
  const int dir = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    const bool synced = ::fsync(dir) == 0;
    const int saved = errno;
    ::close(dir);
    if (!synced && saved != EINVAL) {  // some file systems cannot sync a folder; the rename still stands
      errno = saved;
      return fail("fsync the folder", -1, "");
    }
  }
  return true;
}

std::optional<std::string> ReadFileBytes(const std::string& path, std::size_t maxBytes) {
  struct stat st {};
  int fd = OpenRegularFile(path, st, nullptr);
  if (fd < 0) return std::nullopt;
  std::string out;
  const bool ok = ReadUpTo(fd, maxBytes, out);
  ::close(fd);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::string> ReadWholeFile(const std::string& path, std::size_t maxBytes, std::string* error) {
  struct stat st {};
  int fd = OpenRegularFile(path, st, error);
  if (fd < 0) return std::nullopt;
  const std::string tooLarge = "larger than " + std::to_string(maxBytes) + " bytes";
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    if (error) *error = tooLarge;
    return std::nullopt;
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  // One byte past the limit tells a file that grew since fstat from one that fits.
  const bool ok = ReadUpTo(fd, maxBytes == SIZE_MAX ? maxBytes : maxBytes + 1, out);
  const int saved = errno;
  ::close(fd);
  if (!ok || out.size() > maxBytes) {
    if (error) *error = ok ? tooLarge : std::string("read: ") + std::strerror(saved);
    return std::nullopt;
  }
  return out;
}

int RemoveStaleTemporaryFiles(const std::string& directory, std::initializer_list<std::string_view> targets) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    for (std::string_view target : targets) {
      // mkstemp's six letters follow ".tmp" right after the target's name.
      if (name.size() != target.size() + kTemporarySuffix.size() || !name.starts_with(target) ||
          name.substr(target.size(), 4) != ".tmp")
        continue;
      const std::string path = directory + "/" + std::string(name);
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0) ++removed;
      break;
    }
  }
  ::closedir(dir);
  return removed;
}

}  // namespace lumitune
