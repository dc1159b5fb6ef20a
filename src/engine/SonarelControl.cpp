// Control of a playback (PlayURL, start, stop, pause) and the worker thread with its event loop.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/Clock.h"
#include "base/Log.h"
#include "base/MainQueue.h"
#include "base/UrlEscape.h"
#include "engine/Sonarel.h"

namespace lumitune {
namespace {

[[noreturn]] void ProgrammingError(const char* message) {
  Log(LogLevel::Error, "Sonarel", message);
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

}  // namespace

void Sonarel::PlayURL(const std::string& url) {
  errorCode_.store(SonarelErrorCode::NoError);
  {
    std::lock_guard lock(engineLock);
    m_url = EscapeUrlText(url);
  }
  m_StartTime_.store(static_cast<std::int32_t>(UnixSeconds()));
  start();
}

void Sonarel::start() {
  std::lock_guard lock(engineLock);
  const SonarelState current = state_.load();
  if (current == SonarelState::Paused) {
    pause();
    return;
  }
  if (current != SonarelState::Idle) return;
  MainQueue* mainQueue = MainQueue::Get();
  if (mainQueue == nullptr || !mainQueue->IsMainThread())
    ProgrammingError("Playback can only be started from the main thread.");
  // A worker of an earlier playback has set Idle and only has to return.
  if (internalThread.joinable()) internalThread.join();
  // A new playback says nothing yet of what it plays.
  ++metadataGeneration;
  workerStreamTitle.reset();
  workerStreamUrl.reset();
  streamTitle_.reset();
  streamUrl_.reset();
  malformedMetadataLogged = false;
  setState(SonarelState::StartingThread);
  internalThread = std::thread([self = shared_from_this()] { self->startInternal(); });
}

void Sonarel::stop() {
  if (!requestStop()) return;
  {
    // Looks at the state every 0.1 s at the latest; the clean-up also wakes it when it reaches Idle.
    std::unique_lock idle(idleMutex);
    while (state_.load() != SonarelState::Idle) idleCondition.wait_for(idle, std::chrono::milliseconds(100));
  }
  // The worker has set Idle and only has to return; collecting it leaves no thread behind.
  std::thread finished;
  {
    std::lock_guard lock(engineLock);
    lastProgress = 0;
    if (internalThread.joinable() && internalThread.get_id() != std::this_thread::get_id())
      finished = std::move(internalThread);
  }
  if (finished.joinable()) finished.join();
}

bool Sonarel::requestStop() {
  {
    std::lock_guard lock(engineLock);
    fileLength.store(0);
    dataOffset.store(0);
    processedPacketsSizeTotal.store(0);
    processedPacketsCount.store(0);
    contentLength = 0;
    audioDataPacketCount.store(0);
    const SonarelState current = state_.load();
    if (audioQueue != nullptr &&
        (current == SonarelState::Playing || current == SonarelState::Paused ||
         current == SonarelState::Buffering || current == SonarelState::WaitingForQueueStart)) {
      stopReason_.store(SonarelStopReason::StopByCaller);
      setState(SonarelState::Stopping);
      err.store(AudioQueueStop(audioQueue, true));
      if (err.load() != noErr) {
        failWithErrorCode(SonarelErrorCode::QueueStopFailed);
        return false;
      }
    } else if (current != SonarelState::Idle) {
      stopReason_.store(SonarelStopReason::StopByCaller);
      setState(SonarelState::Stopped);
    }
    seekWasRequested = false;
    seekInterruptsWait.store(false);
    releaseBufferWaiter();
  }
  return true;
}

void Sonarel::pause() {
  std::lock_guard lock(engineLock);
  const SonarelState current = state_.load();
  if (current == SonarelState::Playing) {
    err.store(AudioQueuePause(audioQueue));
    if (err.load() != noErr)
      failWithErrorCode(SonarelErrorCode::QueuePauseFailed);
    else
      setState(SonarelState::Paused);
  } else if (current == SonarelState::Paused) {
    err.store(AudioQueueStart(audioQueue, nullptr));
    if (err.load() != noErr) {
      failWithErrorCode(SonarelErrorCode::QueueStartFailed);
      return;
    }
    setState(SonarelState::Playing);
    if (endOfStreamWhilePaused) {
      endOfStreamWhilePaused = false;
      finishAtEndOfStream();
    }
  }
}

void Sonarel::handleInterruptionChangeToState(std::uint32_t interruptionState) {
  // There is no audio session to reactivate here: the output is opened per queue.
  if (interruptionState == 1 || interruptionState == 0) pause();
}

void Sonarel::startInternal() {
  bool opened = false;
  {
    std::lock_guard lock(engineLock);
    const SonarelState current = state_.load();
    if (current != SonarelState::StartingThread) {
      if (current != SonarelState::Stopping && current != SonarelState::Stopped)
        Log(LogLevel::Warning, kLogModule, StringPrintf("### Not starting audio thread. State code is: %ld", static_cast<long>(current)));
      setState(SonarelState::Idle);
      return;
    }
    workerId = std::this_thread::get_id();
    multi = curl_multi_init();
    opened = multi != nullptr && openReadStream();
  }
  if (!opened) {
    cleanUpPlayback();
    return;
  }
  while (true) {
    const bool hadSource = runEventLoopTurn();
    bool sought = false;
    {
      std::lock_guard lock(engineLock);
      if (seekWasRequested) {
        internalSeekToTime(requestedSeekTime);
        seekWasRequested = false;
        seekInterruptsWait.store(false);
        sought = true;
      }
    }
    // A seek may have ended a wait for a buffer that the queue still holds; the seek's stop gives it back.
    if (sought) waitForFillBuffer();
    {
      // Every queued buffer has played out and the download is behind: wait for 15 again.
      std::lock_guard lock(engineLock);
      if (buffersUsed.load() == 0 && state_.load() == SonarelState::Playing) {
        err.store(AudioQueuePause(audioQueue));
        if (err.load() != noErr) {
          failWithErrorCode(SonarelErrorCode::QueuePauseFailed);
          break;
        }
        setState(SonarelState::Buffering);
      }
    }
    if (!hadSource || runLoopShouldExit()) break;
  }
  cleanUpPlayback();
}

void Sonarel::cleanUpPlayback() {
  AudioQueueRef queue = nullptr;
  {
    std::lock_guard lock(engineLock);
    closeReadStream();
    if (audioFileStream != nullptr) {
      err.store(AudioFileStreamClose(audioFileStream));
      audioFileStream = nullptr;
      if (err.load() != noErr) failWithErrorCode(SonarelErrorCode::FileStreamCloseFailed);
    }
    queue = audioQueue;
    audioQueue = nullptr;
  }
  if (queue != nullptr) {
    // Disposing waits for the queue's thread, whose running-state callback may be waiting for the
    // engine's lock: so it is done without holding it. Nothing sees the queue any more.
    const OSStatus status = AudioQueueDispose(queue, true);
    std::lock_guard lock(engineLock);
    err.store(status);
    if (status != noErr) failWithErrorCode(SonarelErrorCode::QueueDisposeFailed);
    for (auto& buffer : audioQueueBuffer) buffer = nullptr;
  }
  std::lock_guard lock(engineLock);
  if (multi != nullptr) {
    curl_multi_cleanup(multi);
    multi = nullptr;
  }
  httpHeaders_.reset();
  bytesFilled = 0;
  packetsFilled = 0;
  seekByteOffset = 0;
  packetBufferSize = 0;
  setState(SonarelState::Idle);
  workerId = std::thread::id();
}

}  // namespace lumitune
