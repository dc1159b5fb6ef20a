/*
 * Tries one non-blocking flock on a lock file that it creates if needed; fd_ is set only once the
 * lock is taken, so it alone tells ownership.
 */
#include "base/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lumitune {

InstanceLock::InstanceLock(const std::string& directory, const char* name) {
  const std::string path = directory + "/" + name;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    why_ = "cannot open " + path + ": " + std::strerror(errno);
    return;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // The text is built before close(), which may change errno.
    why_ = errno == EWOULDBLOCK ? "another instance holds " + path : "cannot lock " + path + ": " + std::strerror(errno);
    ::close(fd);
    return;
  }
  fd_ = fd;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace lumitune
