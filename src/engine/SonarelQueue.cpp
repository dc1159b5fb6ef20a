// The playback side: the parser's reports and packets, the output queue and its 16 buffers.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "base/Log.h"
#include "engine/Sonarel.h"

namespace lumitune {
namespace {

constexpr std::int32_t kBuffersToStart = Sonarel::kBufferCount - 1;
// A worker waiting for a free buffer is woken once the queue is down to half its buffers, not for each
// one: it then refills several in one go, and playback costs a fraction of the wake-ups.
constexpr std::int32_t kRefillWakeMark = Sonarel::kBufferCount / 2;
constexpr std::int32_t kNearEndBytes = 24384;
constexpr std::int32_t kConstantBitRateEndBytes = 16384;

}  // namespace

void Sonarel::MyPropertyListenerProc(void* client, AudioFileStreamID stream, AudioFileStreamPropertyID property,
                                     std::uint32_t* flags) {
  static_cast<Sonarel*>(client)->handlePropertyChangeForFileStream(stream, property, flags);
}

void Sonarel::MyPacketsProc(void* client, std::uint32_t numberBytes, std::uint32_t numberPackets, const void* data,
                            AudioStreamPacketDescription* descriptions) {
  static_cast<Sonarel*>(client)->handleAudioPackets(data, numberBytes, numberPackets, descriptions);
}

void Sonarel::MyAudioQueueOutputCallback(void* client, AudioQueueRef queue, AudioQueueBufferRef buffer) {
  static_cast<Sonarel*>(client)->handleBufferCompleteForQueue(queue, buffer);
}

void Sonarel::MyAudioQueueIsRunningCallback(void* client, AudioQueueRef queue, AudioQueuePropertyID property) {
  static_cast<Sonarel*>(client)->handlePropertyChangeForQueue(queue, property);
}

void Sonarel::handlePropertyChangeForFileStream(AudioFileStreamID fileStream, AudioFileStreamPropertyID property,
                                                std::uint32_t* /*flags*/) {
  std::lock_guard lock(engineLock);
  if (isFinishing()) return;
  auto readProperty = [&](void* out, std::uint32_t size) {
    err.store(AudioFileStreamGetProperty(fileStream, property, &size, out));
    if (err.load() == noErr) return true;
    failWithErrorCode(SonarelErrorCode::FileStreamGetPropertyFailed);
    return false;
  };
  switch (property) {
    case kAudioFileStreamProperty_ReadyToProducePackets:
      discontinuous = true;
      break;
    case kAudioFileStreamProperty_DataOffset: {
      std::int64_t offset = 0;
      if (!readProperty(&offset, sizeof offset)) return;
      dataOffset.store(static_cast<std::int32_t>(offset));
      if (audioDataByteCount.load() != 0) takeStatedFileLength();
      break;
    }
    case kAudioFileStreamProperty_AudioDataByteCount: {
      std::uint64_t count = 0;
      if (!readProperty(&count, sizeof count)) return;
      audioDataByteCount.store(count);
      takeStatedFileLength();
      break;
    }
    case kAudioFileStreamProperty_AudioDataPacketCount: {
      std::uint64_t count = 0;
      if (!readProperty(&count, sizeof count)) return;
      // Without the frame sizes the format allows, the count cannot be judged: it is not used then.
      std::uint32_t lower = 0, upper = 0;
      std::uint32_t size = sizeof lower;
      if (AudioFileStreamGetProperty(fileStream, kAudioFileStreamProperty_PacketSizeLowerBound, &size, &lower) !=
          noErr)
        lower = 0;
      size = sizeof upper;
      if (AudioFileStreamGetProperty(fileStream, kAudioFileStreamProperty_PacketSizeUpperBound, &size, &upper) !=
          noErr)
        upper = 0;
      packetSizeLowerBound.store(lower);
      packetSizeUpperBound.store(upper);
      audioDataPacketCount.store(lower > 0 && upper >= lower ? count : 0);
      break;
    }
    case kAudioFileStreamProperty_DataFormat:
      if (asbd.mSampleRate == 0) readProperty(&asbd, sizeof asbd);
      break;
    case kAudioFileStreamProperty_FormatList: {
      std::uint32_t size = 0;
      bool writable = false;
      err.store(AudioFileStreamGetPropertyInfo(fileStream, property, &size, &writable));
      if (err.load() != noErr) {
        failWithErrorCode(SonarelErrorCode::FileStreamGetPropertyFailed);
        return;
      }
      std::vector<unsigned char> list(size);
      if (!readProperty(list.data(), size)) return;
      // The first HE-AAC entry wins over the plain AAC description reported before it.
      for (std::size_t at = 0; at + sizeof(AudioFormatListItem) <= list.size(); at += sizeof(AudioFormatListItem)) {
        AudioFormatListItem item;
        std::memcpy(&item, list.data() + at, sizeof item);
        if (item.mASBD.mFormatID == kAudioFormatMPEG4AAC_HE) {
          asbd = item.mASBD;
          break;
        }
      }
      break;
    }
    default:
      break;
  }
}

void Sonarel::takeStatedFileLength() {
  std::lock_guard lock(engineLock);
  const std::uint64_t stated = static_cast<std::uint64_t>(static_cast<std::uint32_t>(dataOffset.load())) +
                               audioDataByteCount.load();
  // A first frame that claims more bytes than the server sends (a cut file, or a header that lies)
  // would send seeks and the length past the end of the file.
  if (contentLength > 0 && stated > static_cast<std::uint64_t>(contentLength)) return;
  if (stated > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return;
  fileLength.store(static_cast<std::int32_t>(static_cast<std::uint32_t>(stated)));
}

void Sonarel::createQueue() {
  std::lock_guard lock(engineLock);
  sampleRate.store(asbd.mSampleRate);
  packetDuration.store(asbd.mSampleRate > 0 ? asbd.mFramesPerPacket / asbd.mSampleRate : 0.0);

  err.store(AudioQueueNewOutput(&asbd, &Sonarel::MyAudioQueueOutputCallback, this, nullptr, nullptr, 0, &audioQueue));
  if (err.load() != noErr) {
    audioQueue = nullptr;
    failWithErrorCode(SonarelErrorCode::QueueCreationFailed);
    return;
  }
  // A volume set before the audio arrived applies from the first sample.
  AudioQueueSetParameter(audioQueue, kAudioQueueParam_Volume, volume_);
  err.store(AudioQueueAddPropertyListener(audioQueue, kAudioQueueProperty_IsRunning,
                                          &Sonarel::MyAudioQueueIsRunningCallback, this));
  if (err.load() != noErr) {
    failWithErrorCode(SonarelErrorCode::AddListenerFailed);
    return;
  }

  std::uint32_t size = sizeof packetBufferSize;
  if (AudioFileStreamGetProperty(audioFileStream, kAudioFileStreamProperty_PacketSizeUpperBound, &size,
                                 &packetBufferSize) != noErr ||
      packetBufferSize == 0) {
    size = sizeof packetBufferSize;
    if (AudioFileStreamGetProperty(audioFileStream, kAudioFileStreamProperty_MaximumPacketSize, &size,
                                   &packetBufferSize) != noErr ||
        packetBufferSize == 0)
      packetBufferSize = kAQDefaultBufSize;
  }

  for (auto& buffer : audioQueueBuffer) {
    err.store(AudioQueueAllocateBuffer(audioQueue, packetBufferSize, &buffer));
    if (err.load() != noErr) {
      buffer = nullptr;
      failWithErrorCode(SonarelErrorCode::BufferAllocationFailed);
      return;
    }
  }

  std::uint32_t cookieSize = 0;
  bool writable = false;
  if (AudioFileStreamGetPropertyInfo(audioFileStream, kAudioFileStreamProperty_MagicCookieData, &cookieSize,
                                     &writable) != noErr)
    return;
  std::vector<unsigned char> cookie(cookieSize, 0);
  if (AudioFileStreamGetProperty(audioFileStream, kAudioFileStreamProperty_MagicCookieData, &cookieSize,
                                 cookie.data()) == noErr)
    AudioQueueSetProperty(audioQueue, kAudioQueueProperty_MagicCookie, cookie.data(), cookieSize);
}

void Sonarel::handleAudioPackets(const void* data, std::uint32_t numberBytes, std::uint32_t numberPackets,
                                 AudioStreamPacketDescription* descriptions) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  {
    std::lock_guard lock(engineLock);
    if (isFinishing()) return;
    if (bitRate_.load() == 0) bitRate_.store(0xFFFFFFFFu);
    discontinuous = false;
    if (audioQueue == nullptr) createQueue();
  }

  if (descriptions != nullptr) {
    for (std::uint32_t i = 0; i < numberPackets; ++i) {
      const std::uint32_t size = descriptions[i].mDataByteSize;
      const std::int64_t offset = descriptions[i].mStartOffset;
      processedPacketsSizeTotal.fetch_add(size);
      processedPacketsCount.fetch_add(1);
      {
        std::lock_guard lock(engineLock);
        if (isFinishing()) return;
        if (size > packetBufferSize) failWithErrorCode(SonarelErrorCode::PacketTooLarge);
        if (offset < 0 || offset + size > numberBytes) continue;  // not inside the parser's data
      }
      if (size > packetBufferSize - bytesFilled) {
        enqueueBuffer();
        if (!fillBufferFree()) return;  // the wait ended for a seek: the rest of this data is not wanted
      }
      {
        std::lock_guard lock(engineLock);
        if (isFinishing()) return;
        if (bytesFilled + size > packetBufferSize) return;
        std::memcpy(static_cast<unsigned char*>(audioQueueBuffer[fillBufferIndex]->mAudioData) + bytesFilled,
                    bytes + offset, size);
        packetDescs[packetsFilled] = descriptions[i];
        packetDescs[packetsFilled].mStartOffset = bytesFilled;
        bytesFilled += size;
        packetsFilled += 1;
      }
      // Near the end every packet goes out in a buffer of its own, so the tail plays without waiting.
      const auto nearEnd = static_cast<std::uint64_t>(static_cast<std::int64_t>(fileLength.load() - kNearEndBytes));
      if (packetsFilled == kMaxPacketDescs || processedPacketsSizeTotal.load() > nearEnd) {
        enqueueBuffer();
        if (!fillBufferFree()) return;
      }
    }
    return;
  }

  // Constant bit rate, no descriptions: copies are cut to what the buffer holds.
  std::uint32_t position = 0;
  std::uint32_t remaining = numberBytes;
  while (remaining > 0) {
    const std::uint32_t room = std::min(kAQDefaultBufSize, packetBufferSize);
    if (remaining > room - bytesFilled) {
      enqueueBuffer();
      if (!fillBufferFree()) return;
    }
    std::lock_guard lock(engineLock);
    if (isFinishing()) return;
    if (bytesFilled >= packetBufferSize) return;
    const std::uint32_t copy = std::min(room - std::min(room, bytesFilled), remaining);
    if (copy == 0) return;
    std::memcpy(static_cast<unsigned char*>(audioQueueBuffer[fillBufferIndex]->mAudioData) + bytesFilled,
                bytes + position, copy);
    bytesFilled += copy;
    position += copy;
    remaining -= copy;
    packetsFilled = 0;
  }
  if (dataOffset.load() > fileLength.load() - kConstantBitRateEndBytes) enqueueBuffer();
}

bool Sonarel::fillBufferFree() {
  std::lock_guard buffers(queueBuffersMutex);
  return !inuse[fillBufferIndex];
}

void Sonarel::enqueueBuffer() {
  {
    std::lock_guard lock(engineLock);
    if (isFinishing() || !stream) return;
    {
      std::lock_guard buffers(queueBuffersMutex);
      inuse[fillBufferIndex] = true;
      buffersUsed.fetch_add(1);
    }
    AudioQueueBufferRef buffer = audioQueueBuffer[fillBufferIndex];
    buffer->mAudioDataByteSize = bytesFilled;
    err.store(packetsFilled != 0 ? AudioQueueEnqueueBuffer(audioQueue, buffer, packetsFilled, packetDescs)
                                 : AudioQueueEnqueueBuffer(audioQueue, buffer, 0, nullptr));
    if (err.load() != noErr) {
      failWithErrorCode(SonarelErrorCode::EnqueueFailed);
      return;
    }
    const SonarelState current = state_.load();
    // "At least" rather than "exactly" 15: buffers still coming back from a queue stopped for a seek
    // can make the count step over 15, and the queue would then never start.
    const bool enoughQueued = buffersUsed.load() >= kBuffersToStart;
    if (current == SonarelState::FlushingAtEnd ||
        (enoughQueued && (current == SonarelState::Buffering || current == SonarelState::WaitingForData ||
                          (current == SonarelState::Stopped &&
                           stopReason_.load() == SonarelStopReason::StopForSeek)))) {
      if (current == SonarelState::Buffering) {
        err.store(AudioQueueStart(audioQueue, nullptr));
        if (err.load() != noErr) {
          failWithErrorCode(SonarelErrorCode::QueueStartFailed);
          return;
        }
        setState(SonarelState::Playing);
      } else {
        setState(SonarelState::WaitingForQueueStart);
        err.store(AudioQueueStart(audioQueue, nullptr));
        if (err.load() != noErr) {
          failWithErrorCode(SonarelErrorCode::QueueStartFailed);
          return;
        }
      }
    }
    if (++fillBufferIndex >= kBufferCount) fillBufferIndex = 0;
    bytesFilled = 0;
    packetsFilled = 0;
  }
  waitForFillBuffer();
}

void Sonarel::waitForFillBuffer() {
  // The only wait for the queue. A stop or an error also ends it, even when the queue was never
  // started and so gives nothing back; so does a seek, which must not wait for the queue to play on.
  std::unique_lock buffers(queueBuffersMutex);
  auto done = [this] {
    if (!inuse[fillBufferIndex]) return true;
    const SonarelState s = state_.load();
    return seekInterruptsWait.load() || errorCode_.load() != SonarelErrorCode::NoError ||
           ((s == SonarelState::Stopping || s == SonarelState::Stopped) &&
            stopReason_.load() != SonarelStopReason::StopForSeek);
  };
  if (done()) return;
  workerWaitsForBuffer.store(true);
  queueBufferReadyCondition.wait(buffers, done);
  workerWaitsForBuffer.store(false);
}

void Sonarel::releaseBufferWaiter() {
  std::lock_guard buffers(queueBuffersMutex);
  queueBufferReadyCondition.notify_all();
}

void Sonarel::handleBufferCompleteForQueue(AudioQueueRef /*queue*/, AudioQueueBufferRef buffer) {
  const auto found = std::find(std::begin(audioQueueBuffer), std::end(audioQueueBuffer), buffer);
  if (found == std::end(audioQueueBuffer)) {
    failWithErrorCode(SonarelErrorCode::BufferMismatch);
    releaseBufferWaiter();
    return;
  }
  std::lock_guard buffers(queueBuffersMutex);
  inuse[found - std::begin(audioQueueBuffer)] = false;
  if (buffersUsed.fetch_sub(1) - 1 <= kRefillWakeMark) queueBufferReadyCondition.notify_all();
}

void Sonarel::handlePropertyChangeForQueue(AudioQueueRef queue, AudioQueuePropertyID property) {
  if (property != kAudioQueueProperty_IsRunning) return;
  std::lock_guard lock(engineLock);
  // The report says that the running state changed; the queue says to what. A queue told to stop after
  // playing out first reports that it started, and must not count as stopped then.
  std::uint32_t running = 0;
  std::uint32_t size = sizeof running;
  const bool known = AudioQueueGetProperty(queue, kAudioQueueProperty_IsRunning, &running, &size) == noErr;
  const SonarelState current = state_.load();
  if (current == SonarelState::Stopping && !(known && running)) {
    setState(SonarelState::Stopped);
  } else if (current == SonarelState::WaitingForQueueStart && !(known && !running)) {
    setState(SonarelState::Playing);
  } else if (current != SonarelState::Stopping) {
    Log(LogLevel::Warning, kLogModule, "AudioQueue changed state in unexpected way.");
  }
}

void Sonarel::SetVolume(float volume) {
  std::lock_guard lock(engineLock);
  volume_ = volume;
  if (audioQueue != nullptr) AudioQueueSetParameter(audioQueue, kAudioQueueParam_Volume, volume);
}

}  // namespace lumitune
