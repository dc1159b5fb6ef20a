// The engine object: creation, states and their notification, errors, the alert, the predicates.
#include "engine/Sonarel.h"

#include <strings.h>

#include <mutex>

#include "base/Log.h"
#include "base/MainQueue.h"
#include "base/NotificationCenter.h"

namespace lumitune {
namespace {

// A function-local static is built on first use, so an alert hook can be installed even during the
// start-up of other static objects.
std::mutex& AlertHookMutex() {
  static std::mutex m;
  return m;
}
SonarelAlertHook& AlertHook() {
  static SonarelAlertHook hook;
  return hook;
}

std::atomic<std::chrono::milliseconds::rep> gStallLimitMs{30000};

}  // namespace

// Names that differ only in case compare as equal keys, so a lookup of "content-length" finds
// "Content-Length".
bool SonarelHeaderNameLess::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// make_shared is what lets setState use weak_from_this(); the private PassKey keeps other code
// from constructing an engine without it.
std::shared_ptr<Sonarel> Sonarel::Create() {
  // libcurl wants its global set-up once, before any handle exists.
  static std::once_flag curlReady;
  std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return std::make_shared<Sonarel>(PassKey{});
}

Sonarel::Sonarel(PassKey) {}

Sonarel::~Sonarel() {
  stop();
  // The last reference may be the worker's own, dropped as its thread ends.
  if (internalThread.joinable()) {
    // A thread cannot join itself, so when the worker drops the last reference it is detached;
    // from any other thread the join waits until the worker has ended.
    if (internalThread.get_id() == std::this_thread::get_id())
      internalThread.detach();
    else
      internalThread.join();
  }
}

// Setting the current state again does nothing: no observer call, no notification. The new value
// is stored before anyone is told, so an observer that reads state() already gets it. The engine's
// lock is held to the end, which keeps changes and their observer calls in one order.
void Sonarel::setState(SonarelState newState) {
  std::lock_guard lock(engineLock);
  if (state_.load() == newState) return;
  state_.store(newState);
  if (stateObserver) stateObserver(newState);
  if (newState == SonarelState::Idle) {
    // The state is already Idle when this mutex is taken, so a waiter that checks it under the
    // same mutex either sees Idle or is asleep in time to get the notify.
    std::lock_guard idle(idleMutex);
    idleCondition.notify_all();
  }
  wakeWorker();
  MainQueue* mainQueue = MainQueue::Get();
  if (mainQueue == nullptr) return;  // no main thread to deliver on
  // On the main thread the notification goes out at once, still under the engine's lock; from
  // other threads it is queued.
  if (mainQueue->IsMainThread()) {
    mainThreadStateNotification();
  } else {
    // The weak reference keeps a queued notification from prolonging the engine's life; if the
    // engine is gone by then, nothing is posted.
    mainQueue->Post([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->mainThreadStateNotification();
    });
  }
}

void Sonarel::setStateObserver(std::function<void(SonarelState)> observer) {
  std::lock_guard lock(engineLock);
  stateObserver = std::move(observer);
}

void Sonarel::mainThreadStateNotification() {
  NotificationCenter::Default().Post(SonarelStatusChangedNotification, this);
}

// Lets the worker see a change made elsewhere now rather than at the end of its current wait.
void Sonarel::wakeWorker() {
  std::lock_guard lock(engineLock);
  // The lock keeps multi from changing between the test and the call. The worker is not waiting in
  // libcurl while it runs this, so waking itself would only cut a later wait short.
  if (multi != nullptr && !onWorkerThread()) curl_multi_wakeup(multi);
}

bool Sonarel::onWorkerThread() const {
  std::lock_guard lock(engineLock);
  return workerId != std::thread::id() && workerId == std::this_thread::get_id();
}

// The first error wins: later ones return before logging or stopping anything, so the log names
// the original cause rather than its consequences.
void Sonarel::failWithErrorCode(SonarelErrorCode code, const std::string& cause) {
  std::lock_guard lock(engineLock);
  if (errorCode_.load() != SonarelErrorCode::NoError) return;
  errorCode_.store(code);
  std::string line = stringForErrorCode(code);
  const OSStatus status = err.load();
  if (status != noErr) {
    const auto bits = static_cast<std::uint32_t>(status);
    // A status is often four packed characters, so it is printed both ways: 0x666D743F gives "fmt?
    // 1718449215".
    line += StringPrintf(" err: %c%c%c%c %d", char(bits >> 24), char(bits >> 16), char(bits >> 8), char(bits),
                         static_cast<int>(status));
  }
  if (!cause.empty()) line += " (" + cause + ")";
  Log(LogLevel::Error, kLogModule, line);
  const SonarelState current = state_.load();
  // Only these three states stop the queue here. In the others the recorded code is enough, since
  // runLoopShouldExit() then returns true. The stop reason is stored before setState so that
  // observers of Stopping read StopOnError.
  if (current == SonarelState::Playing || current == SonarelState::Paused || current == SonarelState::Buffering) {
    stopReason_.store(SonarelStopReason::StopOnError);
    setState(SonarelState::Stopping);
    AudioQueueStop(audioQueue, true);
  }
  // The worker may be waiting for a free buffer or for the network, so both waits are ended.
  // setState wakes only the second, and only when the state changes.
  releaseBufferWaiter();
  wakeWorker();
}

void Sonarel::presentAlertWithTitle(const std::string& title, const std::string& message) {
  Log(LogLevel::Warning, kLogModule, StringPrintf("Alert: %s %s", title.c_str(), message.c_str()));
  MainQueue* mainQueue = MainQueue::Get();
  if (mainQueue == nullptr) return;
  // The texts are captured by value because the caller's strings may be gone when this runs.
  mainQueue->Post([title, message] {
    SonarelAlertHook hook;
    {
      std::lock_guard lock(AlertHookMutex());
      // The hook is looked up at delivery, so one replaced in the meantime is not called. It is
      // copied and called outside the mutex, which is not recursive: a hook that calls
      // SetAlertHook would otherwise deadlock.
      hook = AlertHook();
    }
    if (hook) hook(title, message, "OK");
  });
}

// One limit shared by all engines; being atomic, it can be changed while a worker reads it.
void Sonarel::SetStallLimit(std::chrono::milliseconds limit) { gStallLimitMs.store(limit.count()); }

std::chrono::milliseconds Sonarel::StallLimit() { return std::chrono::milliseconds(gStallLimitMs.load()); }

void Sonarel::SetAlertHook(SonarelAlertHook hook) {
  std::lock_guard lock(AlertHookMutex());
  AlertHook() = std::move(hook);
}

bool Sonarel::isPlaying() const { return state_.load() == SonarelState::Playing; }
bool Sonarel::isPaused() const { return state_.load() == SonarelState::Paused; }
bool Sonarel::isIdle() const { return state_.load() == SonarelState::Idle; }

bool Sonarel::isWaiting() const {
  // Held across both tests so that isFinishing(), which takes the recursive lock again, judges the
  // same state as s.
  std::lock_guard lock(engineLock);
  const SonarelState s = state_.load();
  return isFinishing() || s == SonarelState::StartingThread || s == SonarelState::WaitingForData ||
         s == SonarelState::WaitingForQueueStart || s == SonarelState::Buffering;
}

// An error counts in every state but Idle. A stop counts unless it serves a seek, after which
// playback goes on: Stopping with StopByCaller is finishing, Stopping with StopForSeek is not.
bool Sonarel::isFinishing() const {
  std::lock_guard lock(engineLock);
  const SonarelState s = state_.load();
  return (errorCode_.load() != SonarelErrorCode::NoError && s != SonarelState::Idle) ||
         ((s == SonarelState::Stopping || s == SonarelState::Stopped) &&
          stopReason_.load() != SonarelStopReason::StopForSeek);
}

// Stricter than isFinishing() about stops: Stopping is not enough, the state must have reached
// Stopped. An error, however, ends the loop in any state, Idle included.
bool Sonarel::runLoopShouldExit() const {
  std::lock_guard lock(engineLock);
  return errorCode_.load() != SonarelErrorCode::NoError ||
         (state_.load() == SonarelState::Stopped && stopReason_.load() != SonarelStopReason::StopForSeek);
}

// Returns a copy made under the lock, so the caller can keep it while the engine replaces its own.
std::optional<SonarelHeaders> Sonarel::httpHeaders() const {
  std::lock_guard lock(engineLock);
  return httpHeaders_;
}

std::string Sonarel::url() const {
  std::lock_guard lock(engineLock);
  return m_url;
}

// Takes a plain integer, so a value outside the enumeration, such as 99, matches no case and gets
// the same general text as PlaybackFailed. Without a default label the compiler can warn when a
// new code has no text.
std::string Sonarel::stringForErrorCode(std::int32_t code) {
  switch (static_cast<SonarelErrorCode>(code)) {
    case SonarelErrorCode::NoError: return "No error.";
    case SonarelErrorCode::NetworkConnectionFailed: return "Network connection failed";
    case SonarelErrorCode::FileStreamGetPropertyFailed: return "File stream get property failed.";
    case SonarelErrorCode::FileStreamSeekFailed: return "File stream seek failed.";
    case SonarelErrorCode::ParseBytesFailed: return "Parse bytes failed.";
    case SonarelErrorCode::FileStreamOpenFailed: return "Open audio file stream failed.";
    case SonarelErrorCode::FileStreamCloseFailed: return "Close audio file stream failed.";
    case SonarelErrorCode::NoAudioData: return "No audio data found.";
    case SonarelErrorCode::QueueCreationFailed: return "Audio queue creation failed.";
    case SonarelErrorCode::BufferAllocationFailed: return "Audio buffer allocation failed.";
    case SonarelErrorCode::EnqueueFailed: return "Queueing of audio buffer failed.";
    case SonarelErrorCode::AddListenerFailed: return "Audio queue add listener failed.";
    case SonarelErrorCode::RemoveListenerFailed: return "Audio queue remove listener failed.";
    case SonarelErrorCode::QueueStartFailed: return "Audio queue start failed.";
    case SonarelErrorCode::QueuePauseFailed: return "Audio queue pause failed.";
    case SonarelErrorCode::BufferMismatch: return "Audio queue buffers don't match.";
    case SonarelErrorCode::QueueDisposeFailed: return "Audio queue dispose failed.";
    case SonarelErrorCode::QueueStopFailed: return "Audio queue stop failed.";
    case SonarelErrorCode::QueueFlushFailed: return "Audio queue flush failed.";
    case SonarelErrorCode::PlaybackFailed: break;
    case SonarelErrorCode::GetCurrentTimeFailed: return "Audio queue get current time failed.";
    case SonarelErrorCode::PacketTooLarge: return "Audio packets are larger than kAQDefaultBufSize.";
  }
  return "Audio playback failed";
}

// The match is exact, in lower case and without a dot: "wav" gives the WAVE type, while ".wav", an
// empty string or an unlisted extension gives the MP3 type.
std::uint32_t Sonarel::hintForFileExtension(const std::string& extension) {
  static const std::pair<const char*, std::uint32_t> kHints[] = {
      {"mp3", kAudioFileMP3Type},  {"wav", kAudioFileWAVEType},  {"aifc", kAudioFileAIFCType},
      {"aiff", kAudioFileAIFFType}, {"m4a", kAudioFileM4AType},   {"mp4", kAudioFileMPEG4Type},
      {"caf", kAudioFileCAFType},  {"aac", kAudioFileAAC_ADTSType},
  };
  for (const auto& [name, type] : kHints)
    if (extension == name) return type;
  return kAudioFileMP3Type;
}

}  // namespace lumitune
