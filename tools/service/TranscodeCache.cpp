/*
 * Encodes a source to MP3 on a worker thread and lets replies read the output while it is still
 * being written. Open joins a running encode, hands out a kept file or starts a worker. Run fills
 * the TranscodeJob, renames its .part file to .mp3, evicts old files and then wakes the waiting
 * readers through Finish. The cache's mutex_ guards the tables of running jobs, workers and uses,
 * while each job has its own lock for its progress. Workers use the cache itself, so the
 * destructor joins them through Shutdown before anything else goes.
 */
#include "tools/service/TranscodeCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "base/Log.h"
#include "tools/service/MusicServiceReply.h"
#include "tools/service/Transcoder.h"

namespace fs = std::filesystem;

namespace lumitune::localservice {

// One encode: its file, written as it goes, read by any number of replies at once.
class TranscodeJob : public Payload {
 public:
  // Leaves Running once, through Finish; the waits below rely on that to end.
  enum class State { Running, Done, Failed };

  explicit TranscodeJob(int fd) : fd_(fd) {}
  ~TranscodeJob() override { ::close(fd_); }

  std::uint64_t Size() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
  }
  bool Read(std::uint64_t offset, char* out, std::size_t n) const override {
    while (n > 0) {
      ssize_t r = ::pread(fd_, out, n, static_cast<off_t>(offset));
      if (r <= 0) return false;
      out += r;
      offset += static_cast<std::uint64_t>(r);
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }
  // Blocks until there is something past offset or the encode has ended. Returns the bytes copied,
  // 0 at the end, or -1 on failure, even if written bytes remain unread. With 1000 bytes written,
  // offset 900 and n 4096 it returns 100.
  long long ReadSome(std::uint64_t offset, char* out, std::size_t n) const override {
    std::uint64_t available = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [&] { return written_ > offset || state_ != State::Running; });
      if (state_ == State::Failed) return -1;
      if (written_ <= offset) return 0;  // done, and nothing past offset
      available = written_ - offset;
    }
    // Read without the lock, so a slow disk read does not hold up the encoder; bytes below
    // written_ no longer change.
    const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(n, available));
    return Read(offset, out, m) ? static_cast<long long>(m) : -1;
  }

  // The encoder's side.
  bool Append(const unsigned char* data, std::size_t n) {
    // written_ moves only after the whole block is in the file, so readers can't see a
    // half-written block, and a failed write leaves it unchanged. This relies on a single thread
    // appending to a job.
    std::uint64_t at;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      at = written_;
    }
    for (std::size_t done = 0; done < n;) {
      ssize_t w = ::pwrite(fd_, data + done, n - done, static_cast<off_t>(at + done));
      if (w <= 0) return false;
      done += static_cast<std::size_t>(w);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      written_ += n;
    }
    cv_.notify_all();
    return true;
  }
  void Finish(State state, std::string error = {}) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      state_ = state;
      error_ = std::move(error);
    }
    cv_.notify_all();
  }
  // Waits until the encode has `bytes` bytes or has ended.
  State WaitFor(std::uint64_t bytes, std::string* error) const {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return written_ >= bytes || state_ != State::Running; });
    if (error) *error = error_;
    return state_;
  }
  std::uint64_t Written() const { return Size(); }

  std::atomic<bool> cancel{false};

 private:
  // pread and pwrite take explicit offsets, so many readers and the writer share it without
  // disturbing a file position.
  const int fd_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::uint64_t written_ = 0;
  State state_ = State::Running;
  std::string error_;
};

namespace {

// 64 bits, so that two versions of songs in a large library do not share a cache file.
std::uint64_t Fnv1a64(const std::string& bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::shared_ptr<const Payload> KeptPayload(const fs::path& path) {
  std::shared_ptr<const Payload> payload = FilePayload(path.string());
  // Touched on use, so that eviction takes the songs not played for longest.
  if (payload) ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
  return payload;
}

}  // namespace

TranscodeCache::TranscodeCache(std::string dir, std::uint64_t maxBytes, FailureHandler onFailure)
    : maxBytes_(maxBytes), onFailure_(std::move(onFailure)) {
  std::error_code ec;
  if (dir.empty()) {
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the real path. ownDir_ makes the
    // destructor delete a directory made here and leave a given one.
    std::string pattern = (fs::temp_directory_path(ec) / "lumitune-transcodes-XXXXXX").string();
    if (::mkdtemp(pattern.data())) {
      dir_ = pattern;
      ownDir_ = true;
    }
  } else {
    dir_ = dir;
    fs::create_directories(dir_, ec);
  }
  // Encodes cut short by an earlier stop are no use to anyone.
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".part") fs::remove(it->path(), ec);
  }
}

TranscodeCache::~TranscodeCache() {
  Shutdown();
  if (ownDir_) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

fs::path TranscodeCache::KeptFile(const std::string& key) const {
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.mp3", static_cast<unsigned long long>(Fnv1a64(key)));
  return dir_ / name;
}

void TranscodeCache::Shutdown() {
  std::vector<Worker> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shutDown_ = true;
    for (auto& [key, job] : running_) job->cancel = true;
    // Swapped out so that the joins run without mutex_: Run takes that lock before it ends, and
    // joining under it would deadlock.
    workers.swap(workers_);
  }
  for (Worker& w : workers) w.thread.join();
}

void TranscodeCache::ReapFinished() {
  // Called with mutex_ held: a finished worker has only its return left, so joining it is quick.
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->finished->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

TranscodeCache::Opened TranscodeCache::Open(const fs::path& source, const std::string& key, bool wholeFile) {
  Opened out;
  const fs::path kept = KeptFile(key);
  std::shared_ptr<TranscodeJob> job;
  {
    // Lookup and start happen under one lock, so simultaneous requests for a key share one encode
    // and one .part file.
    std::lock_guard<std::mutex> lock(mutex_);
    if (shutDown_) {
      out.error = "the service is stopping";
      return out;
    }
    ReapFinished();
    auto running = running_.find(key);
    if (running != running_.end()) {
      job = running->second;
    } else if (auto payload = KeptPayload(kept)) {
      lastUse_[kept.filename().string()] = ++uses_;
      out.payload = std::move(payload);
      out.complete = true;
      return out;
    } else {
      fs::path part = kept;
      part.replace_extension(".part");
      int fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) {
        out.error = "cannot write " + part.string();
        return out;
      }
      job = std::make_shared<TranscodeJob>(fd);
      running_[key] = job;
      auto finished = std::make_shared<std::atomic<bool>>(false);
      workers_.push_back(Worker{std::thread([this, job, source, key, finished] {
                                  Run(job, source, key);
                                  *finished = true;
                                }),
                                finished});
    }
  }
  std::string error;
  // UINT64_MAX is never reached, so a whole-file request waits for the end; otherwise the first
  // byte is enough and the reply streams the rest.
  const TranscodeJob::State state = job->WaitFor(wholeFile ? UINT64_MAX : 1, &error);
  if (state == TranscodeJob::State::Failed && job->Written() == 0) {
    out.error = error;
    return out;
  }
  if (wholeFile && state == TranscodeJob::State::Failed) {
    out.error = error;
    return out;
  }
  // A streamed encode may have failed after its first bytes; the job is still handed out, and
  // ReadSome then reports -1.
  out.complete = state == TranscodeJob::State::Done;
  out.payload = job;
  return out;
}

void TranscodeCache::Run(std::shared_ptr<TranscodeJob> job, fs::path source, std::string key) {
  bool writeFailed = false;
  std::string error;
  const TranscodeResult result = TranscodeToMp3(
      source,
      [&](const unsigned char* data, std::size_t n) {
        if (job->cancel) return false;
        if (!job->Append(data, n)) writeFailed = true;
        return !writeFailed;
      },
      job->cancel, &error);
  const fs::path kept = KeptFile(key);
  fs::path part = kept;
  part.replace_extension(".part");
  std::error_code ec;
  bool keep = result == TranscodeResult::Done;
  if (keep) {
    fs::rename(part, kept, ec);
    if (ec) {
      Log(LogLevel::Warning, "lumitune-service", "cannot keep the encode of " + source.string() + ": " + ec.message());
      keep = false;
    }
  }
  // Must come before the erase below: once the key is gone, Open may create a new .part file of
  // the same name, and this would delete it.
  if (!keep) fs::remove(part, ec);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_.erase(key);
  }
  // The cache and the log are in order before any reply sees the end.
  if (result == TranscodeResult::Done) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lastUse_[kept.filename().string()] = ++uses_;
    }
    Evict();
    // Also reached when the rename failed: the data stays readable through the job's descriptor,
    // so replies still get all of it.
    job->Finish(TranscodeJob::State::Done);
    return;
  }
  if (result == TranscodeResult::Failed) {
    // The last argument is true when the encoder reported the failure and false when writing did;
    // a cancelled encode calls no handler. mutex_ is not held here.
    if (onFailure_) onFailure_(key, error, true);
    job->Finish(TranscodeJob::State::Failed, error);
    return;
  }
  const std::string why = writeFailed ? "cannot write the encode" : "cancelled";
  if (writeFailed && onFailure_) onFailure_(key, why, false);
  job->Finish(TranscodeJob::State::Failed, why);
}

void TranscodeCache::Evict() {
  std::lock_guard<std::mutex> lock(mutex_);
  struct Entry {
    fs::path path;
    fs::file_time_type time;
    std::uint64_t size;
    std::uint64_t use;  // 0: not used since the start, older than any that was
  };
  std::vector<Entry> entries;
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".mp3") continue;
    std::error_code e;
    Entry entry{it->path(), it->last_write_time(e), it->file_size(e), 0};
    if (e) continue;
    if (auto use = lastUse_.find(entry.path.filename().string()); use != lastUse_.end()) entry.use = use->second;
    total += entry.size;
    entries.push_back(std::move(entry));
  }
  if (total <= maxBytes_) return;
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    // The use count orders files used in this run. The modification time, which KeptPayload
    // refreshes, orders the others, so the order carries over a restart.
    return a.use != b.use ? a.use < b.use : a.time < b.time;
  });
  // Replies still sending a removed file keep it open: removing it under them is safe.
  for (const Entry& e : entries) {
    // With a limit of 100 and sizes 40, 50 and 30 from oldest to newest, removing the first takes
    // the total from 120 to 80 and the loop stops. A file larger than the limit goes too, even if
    // just encoded.
    if (total <= maxBytes_) break;
    if (fs::remove(e.path, ec)) {
      total -= e.size;
      lastUse_.erase(e.path.filename().string());
    }
  }
}

}  // namespace lumitune::localservice
