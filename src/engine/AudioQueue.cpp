#include "engine/AudioQueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "base/Log.h"
#include "engine/AudioDecoder.h"
#include "engine/AudioOutput.h"
#include "engine/Futex.h"

namespace lumitune {
namespace {

constexpr std::uint32_t kPacketDescriptionCapacity = 512;
constexpr std::uint32_t kMaxBufferBytes = 1 << 20;
constexpr std::uint64_t kNoWake = ~std::uint64_t(0);
constexpr std::uint32_t kReturnBatch = 4;

// One buffer of the queue: the public part first, its bytes and descriptions in the same allocation.
struct Slot {
  AudioQueueBuffer buffer;
  Slot* next = nullptr;
  bool enqueued = false;
  std::uint32_t packetCount = 0;  // descriptions in use; 0 means the bytes are one raw piece
  std::uint32_t nextPacket = 0;   // next packet to decode
  bool fedAll = false;            // every packet has gone to the decoder
  std::uint64_t lastSerial = 0;   // count of packets fed since the decoder's reset, up to this buffer's last
  bool decoded = false;           // its audio is all in the ring
  std::uint64_t endPos = 0;  // ring position after the buffer's last decoded sample frame

  static Slot* Make(std::uint32_t bytes) {
    const std::size_t descBytes = sizeof(AudioStreamPacketDescription) * kPacketDescriptionCapacity;
    void* memory = ::operator new(sizeof(Slot) + descBytes + bytes, std::nothrow);
    if (!memory) return nullptr;
    auto* descs = reinterpret_cast<AudioStreamPacketDescription*>(static_cast<char*>(memory) + sizeof(Slot));
    void* data = static_cast<char*>(memory) + sizeof(Slot) + descBytes;
    return new (memory) Slot{AudioQueueBuffer{bytes, data, 0, nullptr, kPacketDescriptionCapacity, descs, 0}};
  }
  static void Free(Slot* slot) {
    slot->~Slot();
    ::operator delete(slot);
  }
  static Slot* From(AudioQueueBufferRef buffer) { return reinterpret_cast<Slot*>(buffer); }
};
static_assert(offsetof(Slot, buffer) == 0);

struct Event {
  Slot* returned;  // a buffer to give back, or nullptr for a running-state report
};

}  // namespace

struct OpaqueAudioQueue final : AudioRenderSource {
  OpaqueAudioQueue(const AudioStreamBasicDescription& f, AudioQueueOutputCallback cb, void* ud,
                   std::unique_ptr<AudioDecoder> d)
      : format(f), callback(cb), userData(ud), channels(d->OutputChannels()), rate(d->OutputRate()),
        maxFrames(d->MaxFramesPerPacket()), timeScale(f.mSampleRate / d->OutputRate()), decoder(std::move(d)) {
    std::uint32_t frames = 8192;
    // At least half a second (a steady sound-server stream asks for a quarter of a second at a time,
    // and SDL's device pulls about rate/8 frames) and eight packets.
    while (frames < std::uint32_t(rate) / 2 || frames < 8 * maxFrames) frames *= 2;
    ringFrames = frames;
    ring.assign(std::size_t(frames) * std::size_t(channels), 0);
    events.reserve(64);
    delivering.reserve(64);
  }

  ~OpaqueAudioQueue() {
    for (Slot* s : slots) Slot::Free(s);
  }

  // ---- fixed at creation ----
  const AudioStreamBasicDescription format;
  const AudioQueueOutputCallback callback;
  void* const userData;
  const int channels;  // of the decoder's output, as are `rate` and every position in the ring
  const int rate;
  const std::uint32_t maxFrames;  // the most one packet decodes to
  // The queue's time counts frames of `format`, which a decoder may put out at another rate.
  const double timeScale;
  std::uint32_t ringFrames = 0;
  std::unique_ptr<AudioOutput> output;
  std::thread thread;
  std::thread::id threadId;

  // ---- shared with the device callback (atomics only) ----
  std::vector<std::int16_t> ring;
  std::atomic<std::uint64_t> writePos{0};  // sample frames, written by the queue thread
  std::atomic<std::uint64_t> readPos{0};   // sample frames, advanced by Render
  std::atomic<bool> playing{false};
  std::atomic<bool> inRender{false};
  std::atomic<std::uint64_t> wakeAt{kNoWake};  // Render wakes the queue thread once readPos reaches this
  std::atomic<float> volume{1.0f};
  std::atomic<std::uint32_t> wakeSeq{0};
  std::atomic<bool> sleeping{false};  // the queue thread is (about to be) waiting on wakeSeq
  std::atomic<bool> quit{false};
  // How the queue thread and Dispose meet at the end.
  static constexpr std::uint32_t kRunning = 0, kThreadDone = 1, kAbandoned = 2;
  std::atomic<std::uint32_t> ending{kRunning};

  // ---- guarded by mutex (never taken by Render) ----
  std::mutex mutex;
  enum class Run { Stopped, Running, Paused } run = Run::Stopped;
  bool stopAfterPlayout = false;
  bool flushRequested = false;
  bool resetPending = false;
  std::uint64_t generation = 0;  // counts immediate stops, so that decoding planned before one is dropped
  std::vector<Slot*> slots;  // every buffer allocated for this queue
  Slot* head = nullptr;      // enqueued buffers, oldest first
  Slot* tail = nullptr;
  std::vector<Event> events;
  std::vector<std::pair<AudioQueuePropertyListenerProc, void*>> listeners;

  // ---- queue thread only ----
  std::unique_ptr<AudioDecoder> decoder;
  bool decoderMayHaveOutput = false;
  bool decoderDirty = false;  // flushed: start afresh before the next packet
  std::uint64_t packetsSinceReset = 0;
  std::uint64_t framesSinceReset = 0;
  std::vector<Event> delivering;

  void Wake() {
    wakeSeq.fetch_add(1);
    if (sleeping.load()) FutexWakeAll(wakeSeq);
  }


  // ---- Render: the device side. No lock, no allocation. ----
  std::uint32_t Render(std::int16_t* out, std::uint32_t frames) override {
    inRender.store(true);
    if (!playing.load()) {
      inRender.store(false);
      return 0;
    }
    const std::uint64_t r = readPos.load(std::memory_order_relaxed);
    const std::uint64_t w = writePos.load(std::memory_order_acquire);
    const std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(w - r, frames));
    const float gain = volume.load(std::memory_order_relaxed);
    std::uint32_t done = out ? 0 : n;
    while (done < n) {
      const std::uint32_t at = std::uint32_t((r + done) % ringFrames);
      const std::uint32_t run = std::min(n - done, ringFrames - at);
      const std::int16_t* from = ring.data() + std::size_t(at) * std::size_t(channels);
      std::int16_t* to = out + std::size_t(done) * std::size_t(channels);
      const std::size_t count = std::size_t(run) * std::size_t(channels);
      if (gain >= 1.0f) {
        std::memcpy(to, from, count * 2);
      } else {
        for (std::size_t i = 0; i < count; ++i) to[i] = std::int16_t(float(from[i]) * gain);
      }
      done += run;
    }
    readPos.store(r + n, std::memory_order_release);
    inRender.store(false);
    if (r + n >= wakeAt.load()) {
      wakeAt.store(kNoWake);
      Wake();
    }
    return n;
  }

  // ---- queue thread ----

  void ResetDecoder() {
    decoder->Reset();
    decoderMayHaveOutput = false;
    decoderDirty = false;
    packetsSinceReset = 0;
    framesSinceReset = 0;
  }

  // Called with the mutex held: empties the ring once Render is sure to stay out of it.
  void ResetPlayback() {
    playing.store(false);
    while (inRender.load()) std::this_thread::yield();
    readPos.store(0);
    writePos.store(0);
    ResetDecoder();
    resetPending = false;
  }

  std::uint64_t RingFree() const { return ringFrames - (writePos.load() - readPos.load()); }

  void WriteRing(const std::int16_t* pcm, std::uint32_t frames) {
    const std::uint64_t w = writePos.load(std::memory_order_relaxed);
    std::uint32_t done = 0;
    while (done < frames) {
      const std::uint32_t at = std::uint32_t((w + done) % ringFrames);
      const std::uint32_t run = std::min(frames - done, ringFrames - at);
      std::memcpy(ring.data() + std::size_t(at) * std::size_t(channels), pcm + std::size_t(done) * std::size_t(channels),
                  std::size_t(run) * std::size_t(channels) * 2);
      done += run;
    }
    writePos.store(w + frames, std::memory_order_release);
  }

  // Takes decoded frames out of the decoder while the ring has room; false when it wants more input.
  bool DrainDecoder() {
    while (decoderMayHaveOutput) {
      if (RingFree() < maxFrames) return true;
      const std::int16_t* pcm = nullptr;
      std::uint32_t frames = 0;
      if (decoder->Next(&pcm, &frames)) {
        WriteRing(pcm, std::uint32_t(std::min<std::uint64_t>(frames, RingFree())));
        ++framesSinceReset;
        continue;
      }
      decoderMayHaveOutput = false;
    }
    return false;
  }

  void Feed(const std::uint8_t* data, std::size_t size) {
    if (decoderDirty) ResetDecoder();
    decoder->Feed(data, size);
    ++packetsSinceReset;
    decoderMayHaveOutput = true;
  }

  // A buffer's audio is in the ring once the decoder has put out as many frames as packets went in up to
  // its end. A decoder may hold a frame back until it sees the next packet (mpg123 holds a stream's
  // first), and it skips frames it cannot decode; so once it is drained with later packets fed (or
  // after a flush), the buffer counts as done too.
  void MarkDecoded(bool drained) {
    for (Slot* s = head; s; s = s->next) {
      if (s->decoded) continue;
      if (!s->fedAll) return;
      const bool done = framesSinceReset >= s->lastSerial ||
                        (drained && (packetsSinceReset > s->lastSerial || decoderDirty));
      if (!done) return;
      s->decoded = true;
      s->endPos = writePos.load();
    }
  }

  // What the next step of decoding does. Planned with the mutex held, carried out without it, so that
  // callers are not held up by the decoder.
  struct Work {
    enum class Kind { None, Drain, Packet, Flush } kind = Kind::None;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::uint64_t generation = 0;
  };

  Work PlanDecode() {
    Work w;
    w.generation = generation;
    if (decoderMayHaveOutput) {
      if (RingFree() >= maxFrames) w.kind = Work::Kind::Drain;
      return w;
    }
    for (Slot* s = head; s; s = s->next) {
      if (s->fedAll) continue;
      const auto* bytes = static_cast<const std::uint8_t*>(s->buffer.mAudioData);
      w.kind = Work::Kind::Packet;
      if (s->packetCount == 0) {
        w.data = bytes;
        w.size = s->buffer.mAudioDataByteSize;
        s->nextPacket = 1;
      } else {
        const AudioStreamPacketDescription& d = s->buffer.mPacketDescriptions[s->nextPacket++];
        w.data = bytes + d.mStartOffset;
        w.size = d.mDataByteSize;
      }
      if (s->nextPacket >= std::max<std::uint32_t>(s->packetCount, 1)) {
        s->fedAll = true;
        s->lastSerial = (decoderDirty ? 0 : packetsSinceReset) + 1;
      }
      return w;
    }
    // Everything queued went to the decoder. At the end of a stream the decoder may still hold a
    // frame back for the packet that would follow: let it out.
    if ((flushRequested || stopAfterPlayout) && packetsSinceReset > 0 && !decoderDirty) {
      w.kind = Work::Kind::Flush;
      flushRequested = false;
    }
    return w;
  }

  // Without the mutex: only this thread touches the decoder and writes the ring.
  void Decode(const Work& w) {
    if (w.kind == Work::Kind::Packet) {
      Feed(w.data, w.size);
    } else if (w.kind == Work::Kind::Flush) {
      decoderMayHaveOutput = decoder->Flush();
      decoderDirty = true;
    }
    DrainDecoder();
  }

  bool HasUndecodedWork() const {
    for (Slot* s = head; s; s = s->next) {
      if (!s->fedAll) return true;
    }
    return decoderMayHaveOutput;
  }

  // Played buffers go back in small batches while the decoder still has work, so that the one who fills
  // them is woken once for several; when the decoder would run dry they go back at once.
  void ReturnPlayedBuffers() {
    const std::uint64_t r = readPos.load();
    std::uint32_t played = 0;
    for (Slot* s = head; s && s->decoded && s->endPos <= r; s = s->next) ++played;
    if (played == 0 || (played < kReturnBatch && !stopAfterPlayout && HasUndecodedWork())) return;
    for (; played > 0; --played) {
      Slot* s = head;
      head = s->next;
      if (!head) tail = nullptr;
      s->next = nullptr;
      s->enqueued = false;
      events.push_back(Event{s});
    }
  }

  void CheckPlayedOut() {
    if (!stopAfterPlayout || head || writePos.load() != readPos.load()) return;
    stopAfterPlayout = false;
    flushRequested = false;
    run = Run::Stopped;
    playing.store(false);
    resetPending = true;
    events.push_back(Event{nullptr});
  }

  // Sets where Render should wake us; false when that point has already passed.
  bool ArmWake() {
    std::uint64_t at = kNoWake;
    const std::uint64_t w = writePos.load();
    bool undecoded = false;
    for (Slot* s = head; s; s = s->next) undecoded |= !s->fedAll;
    if ((undecoded || decoderMayHaveOutput) && RingFree() < maxFrames) {
      at = w - ringFrames / 2;  // wait for half the ring, so that decoding runs in batches
      // ... or for a batch of buffers to have played
      std::uint32_t n = 0;
      for (Slot* s = head; s && s->decoded; s = s->next) {
        if (++n == kReturnBatch) {
          at = std::min(at, s->endPos);
          break;
        }
      }
    } else if (head && head->decoded) {
      at = head->endPos;
    }
    if (stopAfterPlayout) at = std::min(at, w);
    wakeAt.store(at);
    return at == kNoWake || readPos.load() < at;
  }

  void Deliver() {
    for (const Event& e : delivering) {
      if (quit.load()) break;
      if (e.returned) {
        callback(userData, this, &e.returned->buffer);
      } else {
        std::vector<std::pair<AudioQueuePropertyListenerProc, void*>> copy;
        {
          std::lock_guard lock(mutex);
          copy = listeners;
        }
        for (auto& [proc, data] : copy) {
          if (quit.load()) break;
          proc(data, this, kAudioQueueProperty_IsRunning);
        }
      }
    }
    delivering.clear();
  }

  void ThreadMain() {
    for (;;) {
      const std::uint32_t seen = wakeSeq.load();
      bool busy = false;
      Work work;
      {
        std::lock_guard lock(mutex);
        if (quit.load()) break;
        // A stop's reset comes before anything enqueued after it is decoded.
        if (resetPending) ResetPlayback();
        playing.store(run == Run::Running);
        work = PlanDecode();
      }
      const std::uint64_t before = writePos.load();
      if (work.kind != Work::Kind::None) Decode(work);
      const bool wroteAudio = writePos.load() != before;
      {
        std::lock_guard lock(mutex);
        if (work.kind != Work::Kind::None && work.generation == generation) MarkDecoded(!decoderMayHaveOutput);
        busy = work.kind != Work::Kind::None;
        ReturnPlayedBuffers();
        CheckPlayedOut();
        if (!events.empty()) {
          delivering.swap(events);
          busy = true;
        }
        if (!busy) busy = !ArmWake();
      }
      // Wake an offline output when a batch is ready or when we are about to sleep. Only this thread
      // wakes the output.
      if (!busy || (wroteAudio && RingFree() <= ringFrames / 2)) output->Wake();
      Deliver();
      if (quit.load()) break;
      if (!busy) {
        sleeping.store(true);
        if (wakeSeq.load() == seen) FutexWait(wakeSeq, seen);
        sleeping.store(false);
      }
    }
    // Whoever comes second (this thread or Dispose) frees the queue.
    if (ending.exchange(kThreadDone) == kAbandoned) {
      output.reset();
      thread.detach();
      delete this;
      return;
    }
    FutexWakeAll(ending);
  }

  // ---- caller side ----

  OSStatus Enqueue(Slot* s, std::uint32_t count, const AudioStreamPacketDescription* descs) {
    if (s->buffer.mAudioDataByteSize > s->buffer.mAudioDataBytesCapacity) return kAudioQueueErr_InvalidParameter;
    if (count > kPacketDescriptionCapacity) return kAudioQueueErr_InvalidParameter;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (descs[i].mStartOffset < 0 ||
          std::uint64_t(descs[i].mStartOffset) + descs[i].mDataByteSize > s->buffer.mAudioDataByteSize) {
        return kAudioQueueErr_InvalidParameter;
      }
    }
    if (count > 0 && descs != s->buffer.mPacketDescriptions) {
      std::memcpy(s->buffer.mPacketDescriptions, descs, sizeof(AudioStreamPacketDescription) * count);
    }
    s->buffer.mPacketDescriptionCount = count;
    s->packetCount = count;
    s->nextPacket = 0;
    s->fedAll = false;
    s->lastSerial = 0;
    s->decoded = false;
    s->endPos = 0;
    s->enqueued = true;
    s->next = nullptr;
    if (tail) {
      tail->next = s;
    } else {
      head = s;
    }
    tail = s;
    return noErr;
  }

  // Gives every queued buffer back and drops what was decoded; with the mutex held.
  void StopNow() {
    ++generation;
    for (Slot* s = head; s;) {
      Slot* next = s->next;
      s->next = nullptr;
      s->enqueued = false;
      events.push_back(Event{s});
      s = next;
    }
    head = tail = nullptr;
    const bool wasRunning = run != Run::Stopped;
    run = Run::Stopped;
    stopAfterPlayout = false;
    flushRequested = false;
    playing.store(false);
    resetPending = true;
    if (wasRunning) events.push_back(Event{nullptr});
    // A skip or a seek: what the device still holds of the old audio is not played.
    if (output) output->Discard();
  }

  bool Owns(AudioQueueBufferRef buffer) const {
    return std::find(slots.begin(), slots.end(), Slot::From(buffer)) != slots.end();
  }
};

OSStatus AudioQueueNewOutput(const AudioStreamBasicDescription* inFormat, AudioQueueOutputCallback inCallbackProc,
                             void* inUserData, void* inCallbackRunLoop, void*, std::uint32_t,
                             AudioQueueRef* outAQ) {
  if (!inFormat || !inCallbackProc || !outAQ || inCallbackRunLoop) return kAudioQueueErr_InvalidParameter;
  *outAQ = nullptr;
  std::string error;
  std::unique_ptr<AudioDecoder> decoder = AudioDecoder::Create(*inFormat, &error);
  if (!decoder) {
    Log("audio queue: " + error);
    return kAudioQueueErr_UnsupportedFormat;
  }
  auto queue = std::make_unique<OpaqueAudioQueue>(*inFormat, inCallbackProc, inUserData, std::move(decoder));
  queue->output = AudioOutput::Open(GetAudioOutputConfig(), queue->rate, queue->channels, queue.get(), &error);
  if (!queue->output) {
    Log("audio queue: " + error);
    return kAudioQueueErr_OutputUnavailable;
  }
  OpaqueAudioQueue* q = queue.release();
  q->thread = std::thread([q] { q->ThreadMain(); });
  q->threadId = q->thread.get_id();
  *outAQ = q;
  return noErr;
}

OSStatus AudioQueueAddPropertyListener(AudioQueueRef inAQ, AudioQueuePropertyID inID,
                                       AudioQueuePropertyListenerProc inProc, void* inUserData) {
  if (!inAQ || !inProc) return kAudioQueueErr_InvalidParameter;
  if (inID != kAudioQueueProperty_IsRunning) return kAudioQueueErr_InvalidProperty;
  std::lock_guard lock(inAQ->mutex);
  inAQ->listeners.emplace_back(inProc, inUserData);
  return noErr;
}

OSStatus AudioQueueRemovePropertyListener(AudioQueueRef inAQ, AudioQueuePropertyID inID,
                                          AudioQueuePropertyListenerProc inProc, void* inUserData) {
  if (!inAQ) return kAudioQueueErr_InvalidParameter;
  if (inID != kAudioQueueProperty_IsRunning) return kAudioQueueErr_InvalidProperty;
  std::lock_guard lock(inAQ->mutex);
  auto& l = inAQ->listeners;
  const auto it = std::find(l.begin(), l.end(), std::make_pair(inProc, inUserData));
  if (it == l.end()) return kAudioQueueErr_InvalidParameter;
  l.erase(it);
  return noErr;
}

OSStatus AudioQueueAllocateBuffer(AudioQueueRef inAQ, std::uint32_t inBufferByteSize,
                                  AudioQueueBufferRef* outBuffer) {
  if (!inAQ || !outBuffer) return kAudioQueueErr_InvalidParameter;
  *outBuffer = nullptr;
  if (inBufferByteSize == 0 || inBufferByteSize > kMaxBufferBytes) return kAudioQueueErr_InvalidParameter;
  Slot* slot = Slot::Make(inBufferByteSize);
  if (!slot) return kAudioQueueErr_InvalidParameter;
  std::lock_guard lock(inAQ->mutex);
  inAQ->slots.push_back(slot);
  *outBuffer = &slot->buffer;
  return noErr;
}

OSStatus AudioQueueEnqueueBuffer(AudioQueueRef inAQ, AudioQueueBufferRef inBuffer, std::uint32_t inNumPacketDescs,
                                 const AudioStreamPacketDescription* inPacketDescs) {
  if (!inAQ || !inBuffer || (inNumPacketDescs > 0 && !inPacketDescs)) return kAudioQueueErr_InvalidParameter;
  OSStatus status = noErr;
  {
    std::lock_guard lock(inAQ->mutex);
    if (!inAQ->Owns(inBuffer) || Slot::From(inBuffer)->enqueued) return kAudioQueueErr_InvalidBuffer;
    if (inBuffer->mAudioDataByteSize == 0) return kAudioQueueErr_BufferEmpty;
    status = inAQ->Enqueue(Slot::From(inBuffer), inNumPacketDescs, inPacketDescs);
    if (status == noErr) inAQ->Wake();
  }
  return status;
}

OSStatus AudioQueueStart(AudioQueueRef inAQ, const AudioTimeStamp*) {
  if (!inAQ) return kAudioQueueErr_InvalidParameter;
  {
    std::lock_guard lock(inAQ->mutex);
    if (inAQ->run == OpaqueAudioQueue::Run::Stopped) inAQ->events.push_back(Event{nullptr});
    if (inAQ->run == OpaqueAudioQueue::Run::Paused) inAQ->output->Pause(false);
    inAQ->run = OpaqueAudioQueue::Run::Running;
    if (!inAQ->resetPending) inAQ->playing.store(true);
    inAQ->Wake();  // with the mutex held: a callback may dispose of the queue once it is released
  }
  return noErr;
}

OSStatus AudioQueuePause(AudioQueueRef inAQ) {
  if (!inAQ) return kAudioQueueErr_InvalidParameter;
  std::lock_guard lock(inAQ->mutex);
  if (inAQ->run == OpaqueAudioQueue::Run::Running) {
    inAQ->run = OpaqueAudioQueue::Run::Paused;
    inAQ->playing.store(false);
    inAQ->output->Pause(true);  // heard at once, not after what the device holds
  }
  return noErr;
}

OSStatus AudioQueueFlush(AudioQueueRef inAQ) {
  if (!inAQ) return kAudioQueueErr_InvalidParameter;
  {
    std::lock_guard lock(inAQ->mutex);
    inAQ->flushRequested = true;
    inAQ->Wake();
  }
  return noErr;
}

OSStatus AudioQueueStop(AudioQueueRef inAQ, bool inImmediate) {
  if (!inAQ) return kAudioQueueErr_InvalidParameter;
  {
    std::lock_guard lock(inAQ->mutex);
    if (inImmediate || inAQ->run == OpaqueAudioQueue::Run::Stopped) {
      inAQ->StopNow();
    } else {
      // Play what is queued, then stop; a paused queue plays on so that its end is heard and reported.
      inAQ->stopAfterPlayout = true;
      if (inAQ->run == OpaqueAudioQueue::Run::Paused) inAQ->output->Pause(false);
      inAQ->run = OpaqueAudioQueue::Run::Running;
      if (!inAQ->resetPending) inAQ->playing.store(true);
    }
    inAQ->Wake();  // with the mutex held: a callback may dispose of the queue once it is released
  }
  return noErr;
}

OSStatus AudioQueueDispose(AudioQueueRef inAQ, bool) {
  if (!inAQ) return kAudioQueueErr_InvalidParameter;
  inAQ->quit.store(true);
  if (std::this_thread::get_id() == inAQ->threadId) {
    // From one of its own callbacks: the queue thread frees the queue when the callback returns.
    inAQ->ending.store(OpaqueAudioQueue::kAbandoned);
    return noErr;
  }
  {
    std::lock_guard lock(inAQ->mutex);
    inAQ->Wake();
  }
  // A callback in progress is waited for, but not for ever: one that waits for a lock the caller holds
  // would never return. Such a callback finishes after Dispose, and the queue goes with it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (inAQ->ending.load() == OpaqueAudioQueue::kRunning && std::chrono::steady_clock::now() < deadline) {
    FutexWait(inAQ->ending, OpaqueAudioQueue::kRunning, 0.05);
  }
  if (inAQ->ending.exchange(OpaqueAudioQueue::kAbandoned) == OpaqueAudioQueue::kRunning) {
    Log("audio queue: disposed while a callback of it was still running (waiting for the disposer?)");
    return noErr;
  }
  inAQ->thread.join();
  inAQ->output.reset();  // Render may run until here; the queue's memory is still there for it
  delete inAQ;
  return noErr;
}

OSStatus AudioQueueGetCurrentTime(AudioQueueRef inAQ, void*, AudioTimeStamp* outTimeStamp,
                                  bool* outTimelineDiscontinuity) {
  if (!inAQ) return kAudioQueueErr_InvalidParameter;
  std::lock_guard lock(inAQ->mutex);
  if (inAQ->run == OpaqueAudioQueue::Run::Stopped) return kAudioQueueStatus_Stopped;
  if (outTimeStamp) {
    // What has been heard: the device may hold much of what it has taken (a second, at a sound server).
    const double heard = double(inAQ->readPos.load()) - inAQ->output->Delay() * double(inAQ->rate);
    outTimeStamp->mSampleTime = inAQ->resetPending ? 0.0 : std::max(heard, 0.0) * inAQ->timeScale;
    outTimeStamp->mHostTime = std::uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    outTimeStamp->mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
  }
  if (outTimelineDiscontinuity) *outTimelineDiscontinuity = false;
  return noErr;
}

OSStatus AudioQueueSetParameter(AudioQueueRef inAQ, AudioQueueParameterID inParamID, float inValue) {
  if (!inAQ) return kAudioQueueErr_InvalidParameter;
  if (inParamID != kAudioQueueParam_Volume) return kAudioQueueErr_InvalidParameter;
  if (!(inValue >= 0.0f)) inValue = 0.0f;  // NaN too
  inValue = std::min(inValue, 1.0f);
  // A device that holds much audio ahead applies the volume itself, so that a change is heard at once.
  inAQ->volume.store(inAQ->output->SetVolume(inValue) ? 1.0f : inValue);
  return noErr;
}

OSStatus AudioQueueSetProperty(AudioQueueRef inAQ, AudioQueuePropertyID inID, const void* inData,
                               std::uint32_t inDataSize) {
  if (!inAQ) return kAudioQueueErr_InvalidParameter;
  // Neither MPEG audio nor AAC in ADTS frames needs a cookie: it is accepted and not used.
  if (inID == kAudioQueueProperty_MagicCookie) return (inData || inDataSize == 0) ? noErr : kAudioQueueErr_InvalidParameter;
  return kAudioQueueErr_InvalidProperty;
}

OSStatus AudioQueueGetProperty(AudioQueueRef inAQ, AudioQueuePropertyID inID, void* outData,
                               std::uint32_t* ioDataSize) {
  if (!inAQ || !ioDataSize) return kAudioQueueErr_InvalidParameter;
  if (inID != kAudioQueueProperty_IsRunning) return kAudioQueueErr_InvalidProperty;
  if (*ioDataSize < 4 || !outData) return kAudioQueueErr_InvalidPropertySize;
  std::uint32_t running = 0;
  {
    std::lock_guard lock(inAQ->mutex);
    running = inAQ->run != OpaqueAudioQueue::Run::Stopped ? 1 : 0;
  }
  std::memcpy(outData, &running, 4);
  *ioDataSize = 4;
  return noErr;
}

}  // namespace lumitune
