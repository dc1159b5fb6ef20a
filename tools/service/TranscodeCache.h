#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumitune::localservice {

class Payload;
class TranscodeJob;

// The MP3 made from songs in other formats, kept as files in one folder of the state folder and
// bounded in size (the least recently used go first). An encode runs on a thread of its own and writes
// its file as it goes, so a reply can send the first bytes while the rest is still being made; requests
// for a song being encoded share its encode. Thread-safe.
class TranscodeCache {
 public:
  // `damaged`: the source could not be decoded (false: the encode could not be kept, a full disk say).
  using FailureHandler = std::function<void(const std::string& key, const std::string& error, bool damaged)>;

  // dir empty: a private temporary folder, removed at destruction. maxBytes: the bound on the kept files.
  TranscodeCache(std::string dir, std::uint64_t maxBytes, FailureHandler onFailure);
  ~TranscodeCache();  // cancels the encodes still running and waits for them
  TranscodeCache(const TranscodeCache&) = delete;
  TranscodeCache& operator=(const TranscodeCache&) = delete;

  struct Opened {
    std::shared_ptr<const Payload> payload;  // null when the encode failed before its first byte
    bool complete = false;  // the whole MP3, with its length; else bytes still to come (Payload::ReadSome)
    std::string error;
  };
  // The MP3 of `source`, whose version `key` names (path, size and time). From the kept file when there
  // is one; else from the encode, started now or already running. wholeFile: wait for the encode to
  // end (for a range or a length), else only for its first bytes. Blocks the caller up to then.
  Opened Open(const std::filesystem::path& source, const std::string& key, bool wholeFile);

  // Cancels every encode; replies reading one end. Later Opens fail.
  void Shutdown();

  std::filesystem::path Folder() const { return dir_; }
  // The file kept for a key (it may not exist).
  std::filesystem::path KeptFile(const std::string& key) const;

 private:
  void Run(std::shared_ptr<TranscodeJob> job, std::filesystem::path source, std::string key);
  void Evict();
  void ReapFinished();

  std::filesystem::path dir_;
  bool ownDir_ = false;
  std::uint64_t maxBytes_;
  FailureHandler onFailure_;
  std::mutex mutex_;
  bool shutDown_ = false;
  std::map<std::string, std::shared_ptr<TranscodeJob>> running_;  // by key
  // Order of use in this run, by file name: file times are too coarse to order two uses close together.
  std::map<std::string, std::uint64_t> lastUse_;
  std::uint64_t uses_ = 0;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::vector<Worker> workers_;
};

}  // namespace lumitune::localservice
