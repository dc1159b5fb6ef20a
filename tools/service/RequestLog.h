#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumitune::localservice {

// One request as the service saw it. Login and registration keep only the user name (query "username"
// beside "command" or "act") and the outcome; never a password, never the address as sent.
struct RecordedRequest {
  std::string path;                          // decoded, as requested (a fault prefix included)
  std::map<std::string, std::string> query;  // every parameter, decoded; the first of repeated ones
  std::string range;                         // the Range field, empty when none
  std::string time;                          // UTC, "2026-12-18T09:40:01.123Z"
  std::string method;
  int status = 0;
  std::string outcome;                       // "success" or "failure" for accounts, sync and logs, else empty
};

// The time now in UTC, "2026-12-18T09:40:01.123Z".
std::string UtcTimestamp();

// Every request in order, as JSON lines appended to a file as they come (a nameless temporary file when
// given no path). Nothing is kept in memory: when the file would pass the size limit it becomes PATH.1
// (replacing the one before) and a new file starts, so the log stays under twice the limit on disk.
// Texts go through SanitizeUtf8 on the way in, so invalid bytes read back as U+FFFD.
class RequestLog {
 public:
  explicit RequestLog(std::string path, std::uint64_t limitBytes = 8u << 20);
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  void Record(RecordedRequest request);  // fills in the time
  // This log's requests still in the rotated file and the current one, oldest first, read back from the
  // files (lines of earlier runs left out).
  std::vector<RecordedRequest> All() const;

  static std::string ToJsonLine(const RecordedRequest& r);
  // The request a line of ToJsonLine describes; nullopt for anything else.
  static std::optional<RecordedRequest> FromJsonLine(const std::string& line);

 private:
  void Rotate();  // with mutex_ held

  const std::string path_;
  const std::uint64_t limit_;
  mutable std::mutex mutex_;
  std::FILE* current_ = nullptr;
  std::FILE* older_ = nullptr;  // the file rotated out last, still open for All()
  std::uint64_t currentSize_ = 0;
  std::uint64_t currentStart_ = 0, olderStart_ = 0;  // where this run's lines begin in each file
};

}  // namespace lumitune::localservice
