/*
 * Writes each request as one JSON line to a file and reads the lines back from disk when they are
 * asked for. Record stamps and formats a request, then under the mutex rotates the file if the
 * line would not fit, appends and flushes. All takes the same mutex and reads the rotated file
 * before the current one, starting in each at the offset where this run's lines begin. Reading
 * goes through the descriptor while writing goes through stdio, so the flush after a write is what
 * makes a line visible to All.
 */
#include "tools/service/RequestLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "base/Log.h"
#include "base/Utf8.h"
#include "tools/service/ServiceText.h"

namespace lumitune::localservice {
namespace {

}  // namespace

std::string UtcTimestamp() {
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  // The seconds and the milliseconds come from the same reading of the clock, so they fit
  // together. The part is padded to three digits: 7 ms is written ".007".
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return StringPrintf("%s.%03dZ", buf, static_cast<int>(ms));
}

namespace {

std::FILE* OpenForAppend(const std::string& path) {
  // "a+" puts writes at the end of the file and also permits the reads ReadLines makes on this
  // descriptor; "e" closes it on exec. A tmpfile has no name and disappears when it is closed.
  std::FILE* f = path.empty() ? std::tmpfile() : std::fopen(path.c_str(), "a+e");
  if (!f) Log(LogLevel::Error, "lumitune-service", "cannot open the request log " + (path.empty() ? "(temporary file)" : path));
  return f;
}

std::uint64_t SizeOf(std::FILE* f) {
  struct stat st {};
  return f && ::fstat(::fileno(f), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Appends the lines of the file to out, reading through the descriptor from the start.
void ReadLines(std::FILE* f, std::uint64_t from, std::vector<RecordedRequest>& out) {
  if (!f) return;
  const int fd = ::fileno(f);
  // Holds the start of a line that a chunk boundary has cut, until the next chunk brings the rest.
  // What is left without a newline at the end of the file is not reported.
  std::string pending;
  char chunk[65536];
  off_t at = static_cast<off_t>(from);
  for (;;) {
    // pread does not move the file position, so the stream Record writes to is undisturbed.
    ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += n;
    pending.append(chunk, static_cast<std::size_t>(n));
    std::size_t begin = 0, nl;
    while ((nl = pending.find('\n', begin)) != std::string::npos) {
      // A line that does not parse is skipped and the reading goes on.
      if (auto r = RequestLog::FromJsonLine(pending.substr(begin, nl - begin))) out.push_back(std::move(*r));
      begin = nl + 1;
    }
    pending.erase(0, begin);
  }
}

// A reader for the JSON our own ToJsonLine writes: objects, strings, integers.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : s_(text) {}
  // Consumes c only if it is the next character after blanks. On false nothing but blanks has been
  // passed, so the caller can try something else.
  bool Literal(char c) {
    Space();
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool Peek(char c) {
    Space();
    return at_ < s_.size() && s_[at_] == c;
  }
  bool AtEnd() {
    Space();
    return at_ == s_.size();
  }
  std::optional<std::string> String() {
    if (!Literal('"')) return std::nullopt;
    std::string out;
    while (at_ < s_.size()) {
      char c = s_[at_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= s_.size()) return std::nullopt;
      char e = s_[at_++];
      switch (e) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::optional<std::uint32_t> cp = Hex4();
          if (!cp) return std::nullopt;
          // A code point above U+FFFF is written as two escapes. D83D and DE00 give 0x10000 +
          // (0x3D << 10) + 0x200 = 0x1F600. A high half without a low one makes the string
          // invalid.
          if (*cp >= 0xD800 && *cp <= 0xDBFF) {
            if (!(at_ + 1 < s_.size() && s_[at_] == '\\' && s_[at_ + 1] == 'u')) return std::nullopt;
            at_ += 2;
            std::optional<std::uint32_t> low = Hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
          }
          AppendUtf8(out, *cp);
          break;
        }
        default: return std::nullopt;
      }
    }
    return std::nullopt;
  }
  std::optional<long long> Integer() {
    Space();
    std::size_t begin = at_;
    if (at_ < s_.size() && s_[at_] == '-') ++at_;
    while (at_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_]))) ++at_;
    // At most 18 characters, sign included, which keeps the value within a long long.
    if (at_ == begin || at_ - begin > 18) return std::nullopt;
    return std::stoll(s_.substr(begin, at_ - begin));
  }

 private:
  void Space() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\r')) ++at_;
  }
  std::optional<std::uint32_t> Hex4() {
    if (at_ + 4 > s_.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[at_++];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return v;
  }

  // A reference: the text must outlive the reader.
  const std::string& s_;
  std::size_t at_ = 0;
};

}  // namespace

RequestLog::RequestLog(std::string path, std::uint64_t limitBytes) : path_(std::move(path)), limit_(limitBytes) {
  current_ = OpenForAppend(path_);
  // Appended to what earlier runs wrote, which All() leaves out.
  currentSize_ = currentStart_ = SizeOf(current_);
}

RequestLog::~RequestLog() {
  if (current_) std::fclose(current_);
  if (older_) std::fclose(older_);
}

std::string RequestLog::ToJsonLine(const RecordedRequest& r) {
  std::string line = "{\"time\":" + JsonString(r.time) + ",\"method\":" + JsonString(r.method) +
                     ",\"path\":" + JsonString(r.path) + ",\"query\":{";
  bool first = true;
  // The map yields its keys sorted, so the order in the request is lost: id=7 and q=x become
  // {"id":"7","q":"x"}.
  for (const auto& [key, value] : r.query) {
    line += (first ? "" : ",") + JsonString(key) + ":" + JsonString(value);
    first = false;
  }
  line += "},\"range\":" + JsonString(r.range) + ",\"status\":" + std::to_string(r.status);
  if (!r.outcome.empty()) line += ",\"outcome\":" + JsonString(r.outcome);
  return line + "}";
}

std::optional<RecordedRequest> RequestLog::FromJsonLine(const std::string& line) {
  JsonReader in(line);
  RecordedRequest r;
  if (!in.Literal('{')) return std::nullopt;
  bool first = true;
  while (!in.Literal('}')) {
    // A comma is required before each field but the first. After a comma a key must follow, so a
    // trailing comma makes the line invalid.
    if (!first && !in.Literal(',')) return std::nullopt;
    first = false;
    std::optional<std::string> key = in.String();
    if (!key || !in.Literal(':')) return std::nullopt;
    if (*key == "query") {
      if (!in.Literal('{')) return std::nullopt;
      bool firstParam = true;
      while (!in.Literal('}')) {
        if (!firstParam && !in.Literal(',')) return std::nullopt;
        firstParam = false;
        std::optional<std::string> name = in.String();
        if (!name || !in.Literal(':')) return std::nullopt;
        std::optional<std::string> value = in.String();
        if (!value) return std::nullopt;
        r.query.emplace(std::move(*name), std::move(*value));
      }
    } else if (*key == "status") {
      std::optional<long long> status = in.Integer();
      if (!status) return std::nullopt;
      r.status = static_cast<int>(*status);
    } else {
      // An unknown key is read and ignored as long as its value is a string. A key that is absent
      // leaves the field at its default, as with an empty outcome.
      std::optional<std::string> value = in.String();
      if (!value) return std::nullopt;
      if (*key == "time") r.time = std::move(*value);
      else if (*key == "method") r.method = std::move(*value);
      else if (*key == "path") r.path = std::move(*value);
      else if (*key == "range") r.range = std::move(*value);
      else if (*key == "outcome") r.outcome = std::move(*value);
    }
  }
  if (!in.AtEnd()) return std::nullopt;
  return r;
}

void RequestLog::Rotate() {
  if (older_) std::fclose(older_);
  older_ = nullptr;
  // The start offset moves along with the file, before it is cleared: if earlier runs left 500
  // bytes, this run's lines still begin at 500 in the rotated file, and at 0 in the new one.
  olderStart_ = currentStart_;
  currentStart_ = 0;
  if (!path_.empty()) {
    std::fclose(current_);
    current_ = nullptr;
    if (std::rename(path_.c_str(), (path_ + ".1").c_str()) != 0) {
      Log(LogLevel::Error, "lumitune-service", "cannot rotate the request log " + path_ + ": " + std::strerror(errno));
    }
    older_ = std::fopen((path_ + ".1").c_str(), "re");
  } else {
    older_ = current_;  // nameless: the descriptor is all there is of it
  }
  current_ = OpenForAppend(path_);
  currentSize_ = 0;
}

void RequestLog::Record(RecordedRequest request) {
  request.time = UtcTimestamp();
  const std::string line = ToJsonLine(request) + "\n";
  std::lock_guard<std::mutex> lock(mutex_);
  // With a limit of 100, a file of 90 bytes is rotated before a line of 20. An empty file is not
  // rotated, so a line longer than the limit is still written, alone.
  if (current_ && currentSize_ > 0 && currentSize_ + line.size() > limit_) Rotate();
  // Checked after Rotate, which may have failed to open the new file; the request is then dropped.
  if (!current_) return;
  std::fwrite(line.data(), 1, line.size(), current_);
  std::fflush(current_);
  currentSize_ += line.size();
}

std::vector<RecordedRequest> RequestLog::All() const {
  // Held for the whole read, or Rotate could close a file while it is being read.
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RecordedRequest> out;
  ReadLines(older_, olderStart_, out);
  ReadLines(current_, currentStart_, out);
  return out;
}

}  // namespace lumitune::localservice
