#pragma once
#include <cstdio>
#include <map>
#include <mutex>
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
  std::string outcome;                       // "success" or "failure" for accounts and sync, else empty
};

// Every request in order, in memory and, when given a file, as JSON lines appended to it.
class RequestLog {
 public:
  explicit RequestLog(std::string path);
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  void Record(RecordedRequest request);  // fills in the time
  std::vector<RecordedRequest> All() const;

  static std::string ToJsonLine(const RecordedRequest& r);

 private:
  mutable std::mutex mutex_;
  std::FILE* file_ = nullptr;
  std::vector<RecordedRequest> requests_;
};

}  // namespace lumitune::localservice
