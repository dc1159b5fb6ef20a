#pragma once
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "engine/AudioFileStream.h"
#include "engine/AudioQueue.h"
#include "engine/IcyMetadataReader.h"

// The streaming engine: plays one HTTP(S) URL of compressed audio while it downloads. A worker thread
// per playback reads the download with libcurl, feeds our stream parser and fills 16 queue buffers;
// the output queue decodes and plays them on its own thread.
namespace lumitune {

enum class SonarelState : std::int32_t {
  Idle = 0,
  StartingThread = 1,
  WaitingForData = 2,
  FlushingAtEnd = 3,
  WaitingForQueueStart = 4,
  Playing = 5,
  Buffering = 6,
  Stopping = 7,
  Stopped = 8,
  Paused = 9,
};

enum class SonarelStopReason : std::int32_t {
  StopNone = 0,
  StopAtEnd = 1,
  StopByCaller = 2,
  StopOnError = 3,
  StopForSeek = 4,
};

enum class SonarelErrorCode : std::int32_t {
  NoError = 0,
  NetworkConnectionFailed = 1,
  FileStreamGetPropertyFailed = 2,
  FileStreamSeekFailed = 3,
  ParseBytesFailed = 4,
  FileStreamOpenFailed = 5,
  FileStreamCloseFailed = 6,
  NoAudioData = 7,
  QueueCreationFailed = 8,
  BufferAllocationFailed = 9,
  EnqueueFailed = 10,
  AddListenerFailed = 11,
  RemoveListenerFailed = 12,
  QueueStartFailed = 13,
  QueuePauseFailed = 14,
  BufferMismatch = 15,
  QueueDisposeFailed = 16,
  QueueStopFailed = 17,
  QueueFlushFailed = 18,
  PlaybackFailed = 19,
  GetCurrentTimeFailed = 20,
  PacketTooLarge = 21,
};

// Posted after every change of an engine's state, always on the main thread, with the engine as object.
inline constexpr char SonarelStatusChangedNotification[] = "SonarelStatusChangedNotification";
// Posted on the main thread, with the engine as object, each time a station's in-band metadata names
// a title or an address other than the last: read them with streamTitle() and streamUrl().
inline constexpr char SonarelMetadataChangedNotification[] = "SonarelMetadataChangedNotification";

// HTTP header fields by name; names compare without regard to letter case, as HTTP wants.
struct SonarelHeaderNameLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using SonarelHeaders = std::map<std::string, std::string, SonarelHeaderNameLess>;

// The host's alert: a title, a message (may be empty) and the text of its only button. Called on the
// main thread. Without a hook the engine only logs its alerts.
using SonarelAlertHook =
    std::function<void(const std::string& title, const std::string& message, const std::string& button)>;

class Sonarel : public std::enable_shared_from_this<Sonarel> {
  struct PassKey {};

 public:
  static constexpr std::uint32_t kBufferCount = 16;
  static constexpr std::uint32_t kMaxPacketDescs = 512;
  static constexpr std::uint32_t kAQDefaultBufSize = 8192;
  static constexpr std::uint64_t kBitRateMinPackets = 50;

  // The engine is shared with its worker thread, which keeps it alive until its clean-up ends; that is
  // why engines are only made here. The host must install a MainQueue before starting a playback.
  static std::shared_ptr<Sonarel> Create();
  explicit Sonarel(PassKey);
  ~Sonarel();
  Sonarel(const Sonarel&) = delete;
  Sonarel& operator=(const Sonarel&) = delete;

  // Control; PlayURL, start, stop and pause on the main thread. stop() returns once the engine is Idle,
  // so it must not be called by an observer run inside a change made on the main thread (those run
  // with the engine's lock held, which the worker needs to finish).
  void PlayURL(const std::string& url);
  void start();
  void stop();
  void pause();
  // Kept when no audio has arrived yet and applied to the queue once it is made.
  void SetVolume(float volume);
  float volume() const {
    std::lock_guard lock(engineLock);
    return volume_;
  }
  // 1: an interruption begins (pauses); 0: it ends (resumes a paused playback).
  void handleInterruptionChangeToState(std::uint32_t interruptionState);

  bool isPlaying() const;
  bool isPaused() const;
  bool isIdle() const;
  bool isWaiting() const;
  bool isFinishing() const;
  bool runLoopShouldExit() const;

  SonarelState state() const { return state_.load(); }
  SonarelStopReason stopReason() const { return stopReason_.load(); }
  SonarelErrorCode errorCode() const { return errorCode_.load(); }
  void setErrorCode(SonarelErrorCode code) { errorCode_.store(code); }
  std::uint32_t bitRate() const { return bitRate_.load(); }
  void setBitRate(std::uint32_t value) { bitRate_.store(value); }
  std::int32_t m_StartTime() const { return m_StartTime_.load(); }
  void setM_StartTime(std::int32_t value) { m_StartTime_.store(value); }
  // The header fields of the first response of the current playback, none before it or after clean-up.
  std::optional<SonarelHeaders> httpHeaders() const;
  // The URL being played, as escaped by PlayURL.
  std::string url() const;

  // What the station says it is playing: the StreamTitle and StreamUrl of its in-band metadata, as
  // plain one-line UTF-8; none until it names one (and for a song that is not a station). A field the
  // station leaves out of a block keeps its last value. The values change on the main thread just
  // before each SonarelMetadataChangedNotification, so its observers read the ones it announces.
  // Any thread.
  std::optional<std::string> streamTitle() const;
  std::optional<std::string> streamUrl() const;

  // Timing, from any thread.
  double progress();
  // The length in seconds: from the frame count that the file's first frame states (Xing, Info or
  // VBRI) when the file's bytes agree with it, else estimated from the bit rate seen so far; 0 while
  // the download has no length.
  double duration() const;
  // duration() comes from the stated frame count (it will not drift as the song plays).
  bool durationIsStated() const;
  double calculatedBitRate() const;
  void seekToTime(double seconds);

  // Sees every state change as it happens, on the changing thread and with the engine's lock held
  // (notifications may arrive after the state moved on). For tools and tests that follow each step.
  void setStateObserver(std::function<void(SonarelState)> observer);

  // A download that delivers no byte for this long while the engine waits for data ends the playback
  // with NoAudioData; time spent waiting for a free buffer does not count. 30 s unless set.
  static void SetStallLimit(std::chrono::milliseconds limit);
  static std::chrono::milliseconds StallLimit();

  static std::string stringForErrorCode(std::int32_t code);
  static std::string stringForErrorCode(SonarelErrorCode code) { return stringForErrorCode(std::int32_t(code)); }
  static std::uint32_t hintForFileExtension(const std::string& extension);
  static void SetAlertHook(SonarelAlertHook hook);

 private:
  friend struct SonarelTestAccess;  // lets the engine tests record errors directly
  static constexpr const char* kLogModule = "Sonarel";

  // One HTTP download of the current playback (a libcurl easy handle in the worker's multi handle).
  struct ReadStream {
    Sonarel* engine = nullptr;
    CURL* easy = nullptr;
    curl_slist* requestFields = nullptr;
    curl_slist* statusAliases = nullptr;  // status lines taken as "HTTP/1.0 200" (Shoutcast's "ICY 200 OK")
    SonarelHeaders responseHeaders;  // of the latest response; redirections start it afresh
    std::string statusLine;          // of the latest response, as sent ("HTTP/1.1 404 Not Found")
    char errorText[CURL_ERROR_SIZE] = {};  // libcurl's own words on a failed transfer
    bool statusChecked = false;      // the final response's status was looked at on its first body bytes
    // A station's reply to our request for in-band metadata: takes the blocks out of its body.
    std::optional<IcyMetadataReader> icy;
    bool refused = false;            // the engine took no more of this body (it is finishing)
    bool completed = false;
    CURLcode result = CURLE_OK;      // of the finished transfer
    unsigned long long bytesRead = 0;  // body bytes handed to the engine
    // The last byte that arrived, or the end of a wait for a free buffer: what the stall limit runs from.
    std::chrono::steady_clock::time_point lastActivity;
    // One event per turn of the event loop: a second piece in the same turn is held back by pausing
    // the transfer, and handed over at the start of the next turn.
    int piecesThisTurn = 0;
    bool held = false;
  };
  enum class StreamEvent { BytesAvailable, ErrorOccurred, EndEncountered };

  // Engine state, errors, notifications (Sonarel.cpp). Each takes the engine's lock itself; callers
  // may hold it (the lock is recursive).
  void setState(SonarelState newState);
  void mainThreadStateNotification();
  // Records the first error and logs it once; `cause` (the HTTP status, libcurl's reason) is written
  // beside the message.
  void failWithErrorCode(SonarelErrorCode code, const std::string& cause = {});
  void presentAlertWithTitle(const std::string& title, const std::string& message);
  void wakeWorker();

  // Download (SonarelDownload.cpp). Worker thread only; each takes the engine's lock where it needs it.
  [[nodiscard]] bool openReadStream();
  void closeReadStream();
  [[nodiscard]] bool runEventLoopTurn();
  // Why the download failed, for the log line of NoAudioData: the HTTP status of a reply that is not
  // 2xx, else libcurl's reason for `result` (CURLE_OK: none).
  std::string downloadFailureCause(ReadStream* readStream, CURLcode result) const;
  // The end of the download once the queue has what there is: play out and stop. Engine's lock held.
  void finishAtEndOfStream();
  // Returns what the write callback answers libcurl.
  size_t handleReadFromStream(ReadStream* readStream, StreamEvent event, const char* bytes = nullptr,
                              size_t length = 0);
  void collectResponseHeader(ReadStream* readStream, const char* line, size_t length);
  void internalSeekToTime(double seconds);
  // Hands body bytes (audio only, the metadata already taken out) to handleReadFromStream in chunks;
  // false when the engine did not take them all.
  [[nodiscard]] bool handOverBody(ReadStream* readStream, const char* bytes, size_t length);
  // One metadata block of a station, on the worker: a new title or address is delivered to the main thread.
  void handleStreamMetadata(std::string_view block);
  // The frame count's length, 0 when the file states none or its bytes cannot hold that many frames.
  double statedDuration() const;
  static size_t WriteCallback(char* data, size_t size, size_t count, void* userData);
  static size_t HeaderCallback(char* data, size_t size, size_t count, void* userData);

  // Parser and queue (SonarelQueue.cpp).
  void handlePropertyChangeForFileStream(AudioFileStreamID stream, AudioFileStreamPropertyID property,
                                         std::uint32_t* flags);
  void handleAudioPackets(const void* data, std::uint32_t numberBytes, std::uint32_t numberPackets,
                          AudioStreamPacketDescription* descriptions);
  void createQueue();
  // fileLength = dataOffset + audioDataByteCount, unless that is more than the server's Content-Length.
  void takeStatedFileLength();
  // Hands the current buffer over, then waits (without the engine's lock) until the next one is free,
  // or a stop, an error or a seek that will be carried out ends the wait.
  void enqueueBuffer();
  // The wait of enqueueBuffer; also after a seek, whose stop gives the buffers back.
  void waitForFillBuffer();
  // Whether the buffer to fill next is ours (not with the queue); takes queueBuffersMutex.
  [[nodiscard]] bool fillBufferFree();
  // Wakes a worker waiting for a free buffer so that it can see a stop or an error.
  void releaseBufferWaiter();
  void handleBufferCompleteForQueue(AudioQueueRef queue, AudioQueueBufferRef buffer);
  void handlePropertyChangeForQueue(AudioQueueRef queue, AudioQueuePropertyID property);
  static void MyPropertyListenerProc(void* client, AudioFileStreamID stream, AudioFileStreamPropertyID property,
                                     std::uint32_t* flags);
  static void MyPacketsProc(void* client, std::uint32_t numberBytes, std::uint32_t numberPackets,
                            const void* data, AudioStreamPacketDescription* descriptions);
  static void MyAudioQueueOutputCallback(void* client, AudioQueueRef queue, AudioQueueBufferRef buffer);
  static void MyAudioQueueIsRunningCallback(void* client, AudioQueueRef queue, AudioQueuePropertyID property);

  // Worker thread (SonarelControl.cpp).
  // The first step of stop, under the engine's lock: stop the queue or mark the playback stopped.
  // False when stopping the queue failed (the error is recorded and stop does not wait).
  [[nodiscard]] bool requestStop();
  void startInternal();
  void cleanUpPlayback();
  bool onWorkerThread() const;

  // Control and threading. The engine's lock guards everything below that is not atomic.
  mutable std::recursive_mutex engineLock;
  std::string m_url;
  std::thread internalThread;
  std::thread::id workerId;
  std::atomic<SonarelState> state_{SonarelState::Idle};
  std::function<void(SonarelState)> stateObserver;
  std::atomic<SonarelStopReason> stopReason_{SonarelStopReason::StopNone};
  std::atomic<SonarelErrorCode> errorCode_{SonarelErrorCode::NoError};
  std::atomic<OSStatus> err{noErr};
  std::atomic<std::int32_t> m_StartTime_{0};
  float volume_ = 1.0f;
  bool seekWasRequested = false;
  double requestedSeekTime = 0;
  // A requested seek that will be carried out (length and bit rate known): it ends a wait for a buffer.
  std::atomic<bool> seekInterruptsWait{false};
  // The download ended while the host had paused: the play-out waits for the resume.
  bool endOfStreamWhilePaused = false;
  // stop() sleeps on this between its looks at the state; the clean-up wakes it when it reaches Idle.
  std::mutex idleMutex;
  std::condition_variable idleCondition;

  // Download and timing.
  CURLM* multi = nullptr;  // the worker's event loop; lives from the worker's start to its clean-up
  std::unique_ptr<ReadStream> stream;
  std::optional<SonarelHeaders> httpHeaders_;
  std::atomic<std::int32_t> fileLength{0};
  std::int32_t seekByteOffset = 0;
  std::atomic<std::int32_t> dataOffset{0};
  std::atomic<std::uint64_t> audioDataByteCount{0};
  // The Content-Length of the first download: a byte count in the file's first frame may not raise the
  // file's length above it.
  std::int32_t contentLength = 0;
  // The frame count of the file's first frame, and the frame sizes the format allows, to judge it by.
  std::atomic<std::uint64_t> audioDataPacketCount{0};
  std::atomic<std::uint32_t> packetSizeLowerBound{0};
  std::atomic<std::uint32_t> packetSizeUpperBound{0};
  bool discontinuous = false;
  double seekTime = 0;
  double lastProgress = 0;
  std::atomic<std::uint32_t> bitRate_{0};
  std::atomic<std::uint64_t> processedPacketsCount{0};
  std::atomic<std::uint64_t> processedPacketsSizeTotal{0};

  // Parser and queue.
  AudioFileStreamID audioFileStream = nullptr;
  AudioStreamBasicDescription asbd{};
  std::atomic<double> sampleRate{0};
  std::atomic<double> packetDuration{0};
  AudioQueueRef audioQueue = nullptr;
  AudioQueueBufferRef audioQueueBuffer[kBufferCount] = {};
  bool inuse[kBufferCount] = {};
  std::atomic<std::int32_t> buffersUsed{0};
  std::uint32_t fillBufferIndex = 0;
  std::uint32_t packetBufferSize = 0;
  std::uint32_t bytesFilled = 0;
  std::uint32_t packetsFilled = 0;
  AudioStreamPacketDescription packetDescs[kMaxPacketDescs] = {};
  std::mutex queueBuffersMutex;
  std::condition_variable queueBufferReadyCondition;
  std::atomic<bool> workerWaitsForBuffer{false};  // for the tests: the worker is inside that wait

  // A station's metadata. The worker's last values (to see what is new) under the engine's lock; the
  // values delivered to the main thread, under the engine's lock too. A new playback starts a new
  // generation, so that a delivery still queued from the last one is dropped.
  std::optional<std::string> workerStreamTitle, workerStreamUrl;
  std::optional<std::string> streamTitle_, streamUrl_;
  std::uint64_t metadataGeneration = 0;
  bool malformedMetadataLogged = false;
};

}  // namespace lumitune
