#include "tools/service/RequestLog.h"

#include <chrono>
#include <ctime>

#include "base/Log.h"
#include "tools/service/ServiceText.h"

namespace lumitune::localservice {
namespace {

std::string UtcNow() {
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return StringPrintf("%s.%03dZ", buf, static_cast<int>(ms));
}

}  // namespace

RequestLog::RequestLog(std::string path) {
  if (path.empty()) return;
  file_ = std::fopen(path.c_str(), "a");
  if (!file_) Log("lumitune-service: cannot open the request log " + path);
}

RequestLog::~RequestLog() {
  if (file_) std::fclose(file_);
}

std::string RequestLog::ToJsonLine(const RecordedRequest& r) {
  std::string line = "{\"time\":" + JsonString(r.time) + ",\"method\":" + JsonString(r.method) +
                     ",\"path\":" + JsonString(r.path) + ",\"query\":{";
  bool first = true;
  for (const auto& [key, value] : r.query) {
    line += (first ? "" : ",") + JsonString(key) + ":" + JsonString(value);
    first = false;
  }
  line += "},\"range\":" + JsonString(r.range) + ",\"status\":" + std::to_string(r.status);
  if (!r.outcome.empty()) line += ",\"outcome\":" + JsonString(r.outcome);
  return line + "}";
}

void RequestLog::Record(RecordedRequest request) {
  request.time = UtcNow();
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_) {
    std::string line = ToJsonLine(request) + "\n";
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
  }
  requests_.push_back(std::move(request));
}

std::vector<RecordedRequest> RequestLog::All() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

}  // namespace lumitune::localservice
