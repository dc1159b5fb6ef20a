// MusicService: files, byte ranges and sending a reply through the fault knobs.
#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <charconv>

#include "base/Log.h"
#include "tools/service/MusicLibrary.h"
#include "tools/service/MusicServiceReply.h"
#include "tools/service/TranscodeCache.h"

namespace lumitune::localservice {
namespace {

class StringPayload : public Payload {
 public:
  explicit StringPayload(std::string text) : text_(std::move(text)) {}
  std::uint64_t Size() const override { return text_.size(); }
  bool Read(std::uint64_t offset, char* out, std::size_t n) const override {
    // The range must lie wholly inside the text: of 10 bytes, offset 8 with n 2 succeeds, while n
    // 3 fails and copies nothing. ReadSome shortens n before it comes here.
    if (offset + n > text_.size()) return false;
    std::copy_n(text_.data() + offset, n, out);
    return true;
  }

 private:
  std::string text_;
};

// Takes over an open descriptor and closes it in its destructor, so the file stays readable while
// a reply holds the payload, even after its name is gone from the folder.
class OpenFilePayload : public Payload {
 public:
  OpenFilePayload(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~OpenFilePayload() override { ::close(fd_); }
  std::uint64_t Size() const override { return size_; }
  bool Read(std::uint64_t offset, char* out, std::size_t n) const override {
    while (n > 0) {
      // pread may return fewer bytes than asked, hence the loop. It leaves the descriptor's own
      // position alone, so replies sharing a payload do not disturb one another.
      ssize_t r = ::pread(fd_, out, n, static_cast<off_t>(offset));
      if (r <= 0) return false;  // a file cut short since it was measured
      out += r;
      offset += static_cast<std::uint64_t>(r);
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

// The whole text must be a decimal number: from_chars accepts no sign or leading space for an
// unsigned type, reports overflow through ec, and stops early on "12x", which the comparison of
// end catches.
bool ParseNumber(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

enum class RangeKind { Whole, Part, Unsatisfiable };

// One "bytes=" range; anything else (another unit, several ranges, garbage) is ignored: whole file.
RangeKind ParseRange(const std::string& field, std::uint64_t size, std::uint64_t& start, std::uint64_t& end) {
  std::string_view v(field);
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  if (v.substr(0, 6) != "bytes=" || v.find(',') != std::string_view::npos) return RangeKind::Whole;
  v.remove_prefix(6);
  std::size_t dash = v.find('-');
  if (dash == std::string_view::npos) return RangeKind::Whole;
  std::string_view first = v.substr(0, dash), last = v.substr(dash + 1);
  std::uint64_t a = 0, b = 0;
  if (first.empty()) {  // the last b bytes
    if (!ParseNumber(last, b)) return RangeKind::Whole;
    if (b == 0 || size == 0) return RangeKind::Unsatisfiable;
    // Of 1000 bytes, "-200" gives 800 to 999, and "-5000" is capped by min to 0 to 999. An empty
    // payload was turned away above, so size - 1 cannot wrap.
    start = size - std::min(b, size);
    end = size - 1;
    return RangeKind::Part;
  }
  if (!ParseNumber(first, a)) return RangeKind::Whole;
  if (!last.empty()) {
    if (!ParseNumber(last, b)) return RangeKind::Whole;
    // A reversed range such as "5-2" counts as malformed, not as unsatisfiable.
    if (b < a) return RangeKind::Whole;
  }
  // Also catches an empty payload, before size - 1 is used below.
  if (a >= size) return RangeKind::Unsatisfiable;
  start = a;
  // end is inclusive: of 1000 bytes, "900-1000" gives 900 to 999, and so does "900-".
  end = last.empty() ? size - 1 : std::min(b, size - 1);
  return RangeKind::Part;
}

// The server library makes its end-of-chunks marker at the first end it sends, behind a guard the
// thread sanitizer cannot see in the uninstrumented library: the first end goes through a lock, so that
// every later one is seen to come after it.
void EndChunks(httplib::DataSink& sink) {
  static std::mutex first;
  static std::atomic<bool> made{false};
  // The acquire load pairs with the release store below, which comes after done() has returned: a
  // thread that reads true also sees what the first end wrote, and may skip the lock.
  if (made.load(std::memory_order_acquire)) {
    sink.done();
    return;
  }
  std::lock_guard<std::mutex> lock(first);
  sink.done();
  made.store(true, std::memory_order_release);
}

// Sends one reply's body, chunk by chunk, as the knobs allow.
struct BodySender {
  std::shared_ptr<const ServiceReply> reply;
  Faults faults;
  std::function<bool(std::chrono::milliseconds)> wait;  // false when the service stops
  std::chrono::steady_clock::time_point began{};
  std::vector<char> buffer = std::vector<char>(16384);

  // Called repeatedly with the number of body bytes sent so far; sends at most one piece per call.
  // Returning false makes the server drop the connection. offset counts from the start of the
  // body, so reply->start is added when the payload is read.
  bool Pump(std::size_t offset, httplib::DataSink& sink, bool chunked) {
    // A growing payload has no length yet: everything up to its end.
    const std::uint64_t length = reply->streaming ? UINT64_MAX : reply->length;
    if (offset >= length) {
      if (chunked) EndChunks(sink);
      return true;
    }
    // A negative mark means the knob is off; 0 cuts the reply before its first byte. When both
    // marks are reached together, closing wins over stalling.
    if (faults.closeAfterBytes >= 0 && offset >= static_cast<std::uint64_t>(faults.closeAfterBytes)) return false;
    if (faults.stallAfterBytes >= 0 && offset >= static_cast<std::uint64_t>(faults.stallAfterBytes)) {
      // Keep the connection open and quiet until the client gives up or the service stops.
      wait(std::chrono::minutes(2));
      return false;
    }
    // n shrinks so that a piece ends exactly on a mark: with closeAfterBytes 20000, a long body
    // goes out as 16384 and 3616 bytes, and the third call returns false. The checks above leave
    // offset below both marks in use, so the subtractions cannot wrap.
    std::uint64_t n = std::min<std::uint64_t>(length - offset, buffer.size());
    if (faults.closeAfterBytes >= 0) n = std::min<std::uint64_t>(n, faults.closeAfterBytes - offset);
    if (faults.stallAfterBytes >= 0) n = std::min<std::uint64_t>(n, faults.stallAfterBytes - offset);
    if (faults.throttleKBps > 0) {
      const double bytesPerSecond = faults.throttleKBps * 1024.0;
      // A twentieth of a second's worth: 64 KB/s gives 65536 / 20, cut to 3276 bytes. The lower
      // bound of 1 keeps a piece from being empty.
      const std::uint64_t slice = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(bytesPerSecond / 20));
      n = std::min(n, slice);
      if (offset == 0) began = std::chrono::steady_clock::now();
      // Hold each slice back until the rate allows it (the first slice goes at once).
      for (;;) {
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        double due = static_cast<double>(offset + n - slice) / bytesPerSecond - elapsed;
        if (due <= 0) break;
        // A remainder under a millisecond would be cut to 0 and make the loop spin, so it waits at
        // least 1 ms and measures again.
        if (!wait(std::chrono::milliseconds(std::max(1, static_cast<int>(due * 1000))))) return false;
      }
    }
    if (reply->streaming) {
      const long long got = reply->payload->ReadSome(offset, buffer.data(), static_cast<std::size_t>(n));
      // A failed encode ends the reply without its last chunk: the player sees a cut reply, not an end.
      if (got < 0) return false;
      if (got == 0) {
        EndChunks(sink);
        return true;
      }
      n = static_cast<std::uint64_t>(got);
    } else if (!reply->payload->Read(reply->start + offset, buffer.data(), static_cast<std::size_t>(n))) {
      return false;
    }
    if (!sink.write(buffer.data(), static_cast<std::size_t>(n))) return false;
    // With a known length the end marker follows the last piece. A streaming reply has length
    // UINT64_MAX here and ends through got == 0 instead.
    if (chunked && offset + n >= length) EndChunks(sink);
    return true;
  }
};

}  // namespace

std::shared_ptr<const Payload> TextPayload(std::string text) {
  return std::make_shared<StringPayload>(std::move(text));
}

std::shared_ptr<const Payload> FilePayload(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  // Measures the open descriptor, not the path, so size and bytes belong to the same file even if
  // the path is replaced meanwhile. A directory can be opened read-only too, which is why the type
  // is checked.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_shared<OpenFilePayload>(fd, static_cast<std::uint64_t>(st.st_size));
}

ServiceReply TextReply(int status, std::string text, std::string contentType) {
  ServiceReply r;
  r.status = status;
  r.contentType = std::move(contentType);
  // Must come before the move below, which leaves text without its contents.
  r.length = text.size();
  r.payload = TextPayload(std::move(text));
  return r;
}

ServiceReply ContentReply(std::shared_ptr<const Payload> payload, std::string contentType,
                                 const std::string& range) {
  ServiceReply r;
  r.contentType = std::move(contentType);
  r.cacheControl = "max-age=86400";
  r.headers.push_back({"Accept-Ranges", "bytes"});
  const std::uint64_t size = payload->Size();
  std::uint64_t start = 0, end = 0;
  switch (range.empty() ? RangeKind::Whole : ParseRange(range, size, start, end)) {
    case RangeKind::Whole:
      r.length = size;
      break;
    case RangeKind::Part:
      r.status = 206;
      r.start = start;
      // Both ends are included: 800 to 999 is 200 bytes.
      r.length = end - start + 1;
      r.headers.push_back({"Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" +
                                                std::to_string(size)});
      break;
    case RangeKind::Unsatisfiable:
      r = TextReply(416, "range not satisfiable\n");
      r.headers.push_back({"Content-Range", "bytes */" + std::to_string(size)});
      return r;
  }
  r.payload = std::move(payload);
  return r;
}

ServiceReply MusicService::FileReply(const std::string& relativePath, const std::string& range) {
  std::optional<std::filesystem::path> real = library_->Resolve(relativePath);
  if (!real) {
    // Resolve gives nothing both for a missing file and for a path it refuses. 404 is kept for a
    // plain relative path that does not exist; the rest gets 403.
    bool missing = MusicLibrary::PlainRelativePath(relativePath) && !library_->Exists(relativePath);
    return missing ? TextReply(404, "not found\n") : TextReply(403, "forbidden: not a file of the music folder\n");
  }
  std::shared_ptr<const Payload> payload = FilePayload(real->string());
  if (!payload) return TextReply(404, "not found\n");
  std::string ext = real->extension().string();
  // ".MP3" must match too. The unsigned char parameter matters, as tolower is undefined for
  // negative values.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string type = ext == ".mp3"   ? "audio/mpeg"
                     : ext == ".png" ? "image/png"
                     : (ext == ".jpg" || ext == ".jpeg") ? "image/jpeg"
                                                         : "application/octet-stream";
  return ContentReply(std::move(payload), type, range);
}

ServiceReply MusicService::AudioReply(const LibrarySong& song, const httplib::Request& req) {
  const std::string range = req.get_header_value("Range");
  if (ServedAsIs(song.format)) return FileReply(song.relativePath, range);
  std::optional<std::filesystem::path> real = library_->Resolve(song.relativePath);
  if (!real) return TextReply(404, "not found\n");
  // A range or a length needs the whole encode; a plain request starts while it is being made.
  const bool whole = !range.empty() || req.method == "HEAD";
  TranscodeCache::Opened opened = transcodes_->Open(*real, song.versionKey, whole);
  if (!opened.payload) return TextReply(500, "cannot play this song: " + opened.error + "\n");
  // A finished encode has a size, so it can be measured and cut into ranges like a file. An
  // unfinished one goes on below as a streaming reply with length 0 and no Accept-Ranges.
  if (opened.complete) return ContentReply(std::move(opened.payload), "audio/mpeg", range);
  ServiceReply r;
  r.contentType = "audio/mpeg";
  r.cacheControl = "no-store";  // the next request gets the kept file, with its length
  r.payload = std::move(opened.payload);
  r.streaming = true;
  return r;
}

void MusicService::Send(ServiceReply& reply, const Faults& faults, httplib::Response& res) {
  res.status = reply.status;
  // A broken reply is a test's one-off: nobody should keep it.
  bool knobs = faults.throttleKBps > 0 || faults.stallAfterBytes >= 0 || faults.closeAfterBytes >= 0 || faults.chunked;
  res.set_header("Cache-Control", knobs ? "no-store" : reply.cacheControl);
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  // A streaming reply has length 0 as well, and the chunked knob must show even on an empty body,
  // so both are kept out of this shortcut.
  if (!reply.payload || (reply.length == 0 && !faults.chunked && !reply.streaming)) {
    res.set_content("", reply.contentType);
    return;
  }
  // The server asks for the body after Send has returned. The providers therefore share ownership
  // of the sender, which holds its own copy of the reply; the payload itself is shared, not
  // copied. wait captures this, so the service must outlive its replies.
  auto sender = std::make_shared<BodySender>();
  sender->reply = std::make_shared<const ServiceReply>(reply);
  sender->faults = faults;
  sender->wait = [this](std::chrono::milliseconds ms) { return WaitUnlessStopping(ms); };
  if (faults.chunked || reply.streaming) {
    res.set_chunked_content_provider(reply.contentType, [sender](std::size_t offset, httplib::DataSink& sink) {
      return sender->Pump(offset, sink, true);
    });
  } else {
    res.set_content_provider(static_cast<std::size_t>(reply.length), reply.contentType,
                             [sender](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               return sender->Pump(offset, sink, false);
                             });
  }
}

}  // namespace lumitune::localservice
