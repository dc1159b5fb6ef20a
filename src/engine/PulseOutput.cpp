#include "engine/PulseOutput.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/Log.h"

namespace lumitune {
namespace {

// Buffering of a stream, in seconds. A stream plays as soon as it holds kStartBuffer (when new, after
// a skip, a seek or running dry), and then holds up to kBuffer ahead, asked for kRequest at a time:
// the server's own part is (kBuffer - 2 kRequest) / 2, so it renders and asks us for more four times
// a second. (Growing the buffer of a playing stream instead, pa_stream_set_buffer_attr, left the
// server without requests here: the stream ran dry after each change.)
constexpr double kStartBuffer = 0.05;
constexpr double kBuffer = 1.0;
constexpr double kRequest = 0.25;

struct Stream;

// The process's one connection: a threaded main loop whose thread runs every stream's callbacks with
// the loop's lock held. Everything below touches a stream only with that lock.
struct Server {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
};

std::mutex gServerMutex;     // guards the three below, taken before the loop's lock
// Never freed once connected: outputs keep using theirs (harmlessly) after the server went away.
Server* gServer = nullptr;
Stream* gIdle = nullptr;     // the last stream, playing out its tail, ready for the next song
bool gConnectFailed = false;  // tried once and failed: the SDL output from then on

std::uint32_t Bytes(double seconds, int rate, int channels) {
  return std::uint32_t(seconds * rate) * std::uint32_t(channels) * 2u;
}

// One playback stream of the server, reused from song to song while the format stays.
struct Stream {
  pa_stream* stream = nullptr;
  int rate = 0, channels = 0;
  std::uint32_t frameBytes = 0;
  std::atomic<AudioRenderSource*> source{nullptr};
  std::atomic<bool> starved{false};  // Render had less than asked for: Wake should try again
  // With the loop's lock held:
  std::uint64_t silenceFrames = 0;   // to write before the source's audio (another stream's tail)
  float volume = 1.0f;               // of the stream at the server
  bool flushed = false;              // dropped what it held, and nothing written since

  // Writes what the server asks for, as far as the source has it. No lock of ours, no allocation:
  // the audio goes straight into the server's buffer.
  void Fill(std::size_t bytes) {
    AudioRenderSource* from = source.load(std::memory_order_acquire);
    if (!from) return;
    while (bytes >= frameBytes) {
      void* data = nullptr;
      std::size_t length = bytes;
      if (pa_stream_begin_write(stream, &data, &length) < 0 || !data || length < frameBytes) return;
      const std::uint32_t frames = std::uint32_t(std::min(length, bytes) / frameBytes);
      std::uint32_t got = 0;
      if (silenceFrames > 0) {
        got = std::uint32_t(std::min<std::uint64_t>(frames, silenceFrames));
        std::memset(data, 0, std::size_t(got) * frameBytes);
        silenceFrames -= got;
      } else {
        got = from->Render(static_cast<std::int16_t*>(data), frames);
      }
      if (got == 0) {
        pa_stream_cancel_write(stream);
        starved.store(true);
        return;
      }
      pa_stream_write(stream, data, std::size_t(got) * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
      flushed = false;
      bytes -= std::size_t(got) * frameBytes;
      if (got < frames) {
        starved.store(true);
        return;
      }
    }
  }

  pa_buffer_attr Attr() const {
    pa_buffer_attr attr;
    attr.maxlength = std::uint32_t(-1);
    attr.fragsize = std::uint32_t(-1);
    attr.tlength = Bytes(kBuffer, rate, channels);
    attr.minreq = Bytes(kRequest, rate, channels);
    attr.prebuf = Bytes(kStartBuffer, rate, channels);
    return attr;
  }

  // At the server, so that a change is heard at once rather than after what the stream holds.
  void SetVolume(pa_context* context, float value) {
    if (value == volume) return;
    volume = value;
    pa_cvolume level;
    pa_cvolume_set(&level, std::uint8_t(channels), pa_sw_volume_from_linear(double(value)));
    if (pa_operation* op = pa_context_set_sink_input_volume(context, pa_stream_get_index(stream), &level, nullptr,
                                                            nullptr)) {
      pa_operation_unref(op);
    }
  }

  // How long the server still plays what it holds; 0 when it cannot tell.
  double Remaining() {
    if (flushed) return 0;  // the latency would still count the server's own part
    pa_usec_t usec = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream, &usec, &negative) != 0 || negative) return 0;
    return double(usec) / 1e6;
  }

  static void OnWrite(pa_stream*, std::size_t bytes, void* self) { static_cast<Stream*>(self)->Fill(bytes); }
  static void OnState(pa_stream*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }
};

void CloseStream(Stream* s) {
  pa_stream_set_write_callback(s->stream, nullptr, nullptr);
  pa_stream_set_state_callback(s->stream, nullptr, nullptr);
  pa_stream_disconnect(s->stream);
  pa_stream_unref(s->stream);
  delete s;
}

// A stream no longer needed: it plays what it holds to the end, then goes. With the loop's lock held.
void RetireStream(Stream* s) {
  s->source.store(nullptr, std::memory_order_release);
  pa_operation* op = nullptr;
  if (s->Remaining() > 0.001 && !pa_stream_is_corked(s->stream)) {
    op = pa_stream_drain(
        s->stream, [](pa_stream*, int, void* self) { CloseStream(static_cast<Stream*>(self)); }, s);
  }
  if (op) {
    pa_operation_unref(op);
  } else {
    CloseStream(s);
  }
}

void OnContextState(pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

void FreeServer(Server* server) {
  pa_threaded_mainloop_stop(server->loop);
  pa_context_disconnect(server->context);
  pa_context_unref(server->context);
  pa_threaded_mainloop_free(server->loop);
  delete server;
}

// With gServerMutex held.
Server* Connect(std::string* error) {
  if (gServer) {
    pa_threaded_mainloop_lock(gServer->loop);
    const bool ready = pa_context_get_state(gServer->context) == PA_CONTEXT_READY;
    pa_threaded_mainloop_unlock(gServer->loop);
    if (ready) return gServer;
    // The server went away, and its streams with it: the next connection starts afresh.
    Log(LogLevel::Warning, "audio", "lost the connection to the sound server; connecting again");
    pa_threaded_mainloop_lock(gServer->loop);
    if (gIdle) CloseStream(gIdle);
    gIdle = nullptr;
    pa_threaded_mainloop_unlock(gServer->loop);
    gServer = nullptr;
  }
  if (gConnectFailed) {
    *error = "no sound server";
    return nullptr;
  }
  auto* server = new Server;
  server->loop = pa_threaded_mainloop_new();
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Lumitune");
  pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
  server->context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(server->loop), "Lumitune", props);
  pa_proplist_free(props);
  pa_context_set_state_callback(server->context, &OnContextState, server->loop);
  bool ready = false;
  // No autospawn: where no server runs, SDL's own drivers are the answer, not a server started by us.
  if (pa_context_connect(server->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0 &&
      pa_threaded_mainloop_start(server->loop) == 0) {
    pa_threaded_mainloop_lock(server->loop);
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(server->context);
      if (state == PA_CONTEXT_READY) {
        ready = true;
        break;
      }
      if (!PA_CONTEXT_IS_GOOD(state)) break;
      pa_threaded_mainloop_wait(server->loop);
    }
    pa_threaded_mainloop_unlock(server->loop);
  }
  if (!ready) {
    *error = std::string("no sound server: ") + pa_strerror(pa_context_errno(server->context));
    FreeServer(server);
    gConnectFailed = true;
    return nullptr;
  }
  gServer = server;
  return server;
}

// With the loop's lock held.
Stream* NewStream(Server* server, int rate, int channels, std::string* error) {
  pa_sample_spec spec;
  spec.format = PA_SAMPLE_S16NE;
  spec.rate = std::uint32_t(rate);
  spec.channels = std::uint8_t(channels);
  auto* s = new Stream;
  s->rate = rate;
  s->channels = channels;
  s->frameBytes = std::uint32_t(channels) * 2u;
  s->stream = pa_stream_new(server->context, "Lumitune", &spec, nullptr);
  if (!s->stream) {
    *error = std::string("cannot make a sound server stream: ") + pa_strerror(pa_context_errno(server->context));
    delete s;
    return nullptr;
  }
  pa_stream_set_state_callback(s->stream, &Stream::OnState, server->loop);
  pa_stream_set_write_callback(s->stream, &Stream::OnWrite, s);
  const pa_buffer_attr attr = s->Attr();
  const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                       PA_STREAM_INTERPOLATE_TIMING);
  bool ready = false;
  if (pa_stream_connect_playback(s->stream, nullptr, &attr, flags, nullptr, nullptr) == 0) {
    for (;;) {
      const pa_stream_state_t state = pa_stream_get_state(s->stream);
      if (state == PA_STREAM_READY) {
        ready = true;
        break;
      }
      if (!PA_STREAM_IS_GOOD(state)) break;
      pa_threaded_mainloop_wait(server->loop);
    }
  }
  if (!ready) {
    *error = std::string("cannot open a sound server stream: ") + pa_strerror(pa_context_errno(server->context));
    CloseStream(s);
    return nullptr;
  }
  return s;
}

class PulseOutput final : public AudioOutput {
 public:
  PulseOutput(Server* server, Stream* stream) : server_(server), stream_(stream) {}

  ~PulseOutput() override {
    std::lock_guard lock(gServerMutex);
    pa_threaded_mainloop_lock(server_->loop);
    // No callback runs while we hold the loop's lock; none after this pulls from our source.
    stream_->source.store(nullptr, std::memory_order_release);
    if (server_ == gServer) {
      if (gIdle) RetireStream(gIdle);
      gIdle = stream_;
    } else {
      CloseStream(stream_);  // on a connection that was lost
    }
    pa_threaded_mainloop_unlock(server_->loop);
  }

  void Wake() override {
    if (!stream_->starved.exchange(false)) return;
    pa_threaded_mainloop_lock(server_->loop);
    const std::size_t writable = pa_stream_writable_size(stream_->stream);
    if (writable != std::size_t(-1) && writable > 0) stream_->Fill(writable);
    pa_threaded_mainloop_unlock(server_->loop);
  }

  void Pause(bool paused) override {
    pa_threaded_mainloop_lock(server_->loop);
    if (pa_operation* op = pa_stream_cork(stream_->stream, paused ? 1 : 0, nullptr, nullptr)) pa_operation_unref(op);
    pa_threaded_mainloop_unlock(server_->loop);
  }

  double Delay() override {
    pa_threaded_mainloop_lock(server_->loop);
    const double delay = stream_->Remaining();
    pa_threaded_mainloop_unlock(server_->loop);
    return delay;
  }

  bool SetVolume(float volume) override {
    pa_threaded_mainloop_lock(server_->loop);
    stream_->SetVolume(server_->context, volume);
    pa_threaded_mainloop_unlock(server_->loop);
    return true;
  }

  void Discard() override {
    pa_threaded_mainloop_lock(server_->loop);
    if (pa_operation* op = pa_stream_flush(stream_->stream, nullptr, nullptr)) pa_operation_unref(op);
    // A stopped queue starts again without a resume: a paused stream must not stay corked.
    if (pa_stream_is_corked(stream_->stream) == 1) {
      if (pa_operation* op = pa_stream_cork(stream_->stream, 0, nullptr, nullptr)) pa_operation_unref(op);
    }
    stream_->silenceFrames = 0;
    stream_->flushed = true;
    stream_->starved.store(true);
    pa_threaded_mainloop_unlock(server_->loop);
  }

 private:
  Server* const server_;
  Stream* const stream_;
};

}  // namespace

bool PulseOutputWanted() {
  const char* driver = std::getenv("SDL_AUDIODRIVER");
  return driver == nullptr || *driver == '\0' || std::strcmp(driver, "pulseaudio") == 0 ||
         std::strcmp(driver, "pulse") == 0;
}

std::unique_ptr<AudioOutput> OpenPulseOutput(int sampleRate, int channels, AudioRenderSource* source,
                                             std::string* error) {
  std::lock_guard lock(gServerMutex);
  Server* server = Connect(error);
  if (!server) return nullptr;
  pa_threaded_mainloop_lock(server->loop);
  Stream* stream = nullptr;
  double tail = 0;
  if (gIdle && gIdle->rate == sampleRate && gIdle->channels == channels &&
      pa_stream_get_state(gIdle->stream) == PA_STREAM_READY) {
    // The last song's tail is still playing: this song's audio follows it on the same stream.
    stream = gIdle;
    gIdle = nullptr;
  } else {
    if (gIdle) {
      tail = gIdle->Remaining();
      RetireStream(gIdle);
      gIdle = nullptr;
    }
    stream = NewStream(server, sampleRate, channels, error);
  }
  if (stream) {
    // On a new stream, the old one's tail plays first: this song starts where that one ends.
    stream->silenceFrames = std::uint64_t(tail * sampleRate);
    if (pa_stream_is_corked(stream->stream) == 1) {
      if (pa_operation* op = pa_stream_cork(stream->stream, 0, nullptr, nullptr)) pa_operation_unref(op);
    }
    stream->source.store(source, std::memory_order_release);
    stream->starved.store(true);  // the first Wake writes what there is
  }
  pa_threaded_mainloop_unlock(server->loop);
  if (!stream) return nullptr;
  return std::make_unique<PulseOutput>(server, stream);
}

bool ActivatePulseOutput(std::string* error) {
  std::lock_guard lock(gServerMutex);
  std::string ignored;
  return Connect(error ? error : &ignored) != nullptr;
}

}  // namespace lumitune
