#pragma once
#include <string>

namespace lumitune {

// One program per user's files: an exclusive lock (flock) on a lock file in their folder, held while the
// object lives and released by the system when the process ends, however it ends.
class InstanceLock {
 public:
  // Tries once, without waiting; held() says whether this process now owns the folder.
  explicit InstanceLock(const std::string& directory, const char* name = "lumitune.lock");
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  bool held() const { return fd_ >= 0; }
  // Why it is not held: another instance has it, or the lock file could not be opened.
  const std::string& why() const { return why_; }

 private:
  int fd_ = -1;
  std::string why_;
};

}  // namespace lumitune
