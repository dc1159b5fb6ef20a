/*
 * Turns one audio file into MP3 in a single pass on the calling thread. Packets read by FFmpeg go
 * to the decoder, its frames through the resampler as planar floats, and LAME's output straight to
 * the sink, so nothing is kept beyond the current buffers. The stages must be emptied in the same
 * order at the end: decoder, resampler, then encoder. A sink that refuses bytes ends the run as
 * Cancelled, while trouble with the source ends it as Failed with a reason.
 */
#include "tools/service/Transcoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#include <lame/lame.h>

#include <memory>
#include <mutex>
#include <vector>

namespace lumitune::localservice {
namespace {

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// FFmpeg's free functions take the address of a pointer and null it. Here that is the by-value
// parameter, which is enough because unique_ptr forgets its own copy.
struct FormatCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwrFreer {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct LameCloser {
  void operator()(lame_global_flags* l) const { lame_close(l); }
};

// FFmpeg's own messages would go to stderr for every damaged packet: our log says it once per file.
void QuietFfmpeg() {
  // The log level is global to the process and encodes may start on several threads, so it is set
  // exactly once.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// Wraps one LAME stream: check Ok(), call Encode any number of times, then Flush once. Bytes reach
// the sink inside those calls.
class Mp3Encoder {
 public:
  Mp3Encoder(int rate, int channels,
             const std::function<bool(const unsigned char*, std::size_t)>& sink)
      : channels_(channels), sink_(sink), lame_(lame_init()) {
    // ok_ stays false here, so the caller finds out through Ok() before any samples are sent.
    if (!lame_) return;
    lame_set_in_samplerate(lame_.get(), rate);
    lame_set_out_samplerate(lame_.get(), rate);
    lame_set_num_channels(lame_.get(), channels);
    lame_set_mode(lame_.get(), channels == 1 ? MONO : JOINT_STEREO);
    lame_set_VBR(lame_.get(), vbr_off);
    lame_set_brate(lame_.get(), kTranscodeKbps);
    // The Xing/LAME frame could only be filled in once the end is known; the stream goes out before.
    lame_set_bWriteVbrTag(lame_.get(), 0);
    lame_set_quality(lame_.get(), 3);
    ok_ = lame_init_params(lame_.get()) >= 0;
  }
  bool Ok() const { return ok_; }

  // Planar float samples in [-1, 1]; false when the sink gave up or lame failed.
  bool Encode(const float* left, const float* right, int samples) {
    // LAME's documented worst case is 1.25 bytes per sample plus 7200: 1152 samples need room for
    // 1440 + 7200 = 8640 bytes.
    out_.resize(static_cast<std::size_t>(samples) * 5 / 4 + 7200);
    // In mono the resampler fills the left plane only, so that plane is passed for both sides.
    int n = lame_encode_buffer_ieee_float(lame_.get(), left, channels_ == 1 ? left : right, samples, out_.data(),
                                          static_cast<int>(out_.size()));
    // Zero bytes is normal: LAME holds samples back until it can finish a frame. The sink is not
    // called with an empty piece.
    return n >= 0 && (n == 0 || sink_(out_.data(), static_cast<std::size_t>(n)));
  }
  bool Flush() {
    // No new samples come in, so the fixed part of the bound is enough for the frames LAME still
    // holds.
    out_.resize(7200);
    int n = lame_encode_flush(lame_.get(), out_.data(), static_cast<int>(out_.size()));
    return n >= 0 && (n == 0 || sink_(out_.data(), static_cast<std::size_t>(n)));
  }

 private:
  int channels_;
  // A reference, not a copy: the function passed to the constructor must outlive the encoder.
  const std::function<bool(const unsigned char*, std::size_t)>& sink_;
  std::unique_ptr<lame_global_flags, LameCloser> lame_;
  std::vector<unsigned char> out_;
  bool ok_ = false;
};

}  // namespace

// Examples: 22050 and 88200 give 44100, 8000 and 16000 give 32000, 24000 and 96000 give 48000.
// Zero would pass the 11025 test, so the caller rejects rates that are not positive first.
int Mp3RateFor(int sourceRate) {
  if (sourceRate == 32000 || sourceRate == 44100 || sourceRate == 48000) return sourceRate;
  if (sourceRate % 11025 == 0) return 44100;
  if (sourceRate == 16000 || sourceRate == 8000) return 32000;
  return 48000;
}

TranscodeResult TranscodeToMp3(const std::filesystem::path& source,
                               const std::function<bool(const unsigned char*, std::size_t)>& sink,
                               const std::atomic<bool>& cancel, std::string* error) {
  QuietFfmpeg();
  auto fail = [error](std::string why) {
    if (error) *error = std::move(why);
    return TranscodeResult::Failed;
  };
  AVFormatContext* rawFormat = nullptr;
  // On failure avformat_open_input frees the context itself, so the owning pointer is made only
  // after success.
  if (int rc = avformat_open_input(&rawFormat, source.c_str(), nullptr, nullptr); rc < 0) {
    return fail("cannot open: " + AvError(rc));
  }
  std::unique_ptr<AVFormatContext, FormatCloser> format(rawFormat);
  if (int rc = avformat_find_stream_info(format.get(), nullptr); rc < 0) return fail("cannot read: " + AvError(rc));
  const AVCodec* decoder = nullptr;
  const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (stream < 0 || !decoder) return fail("no audio stream it can decode");
  std::unique_ptr<AVCodecContext, CodecFreer> codec(avcodec_alloc_context3(decoder));
  if (!codec) return fail("out of memory");
  if (int rc = avcodec_parameters_to_context(codec.get(), format->streams[stream]->codecpar); rc < 0) {
    return fail("bad codec parameters: " + AvError(rc));
  }
  if (int rc = avcodec_open2(codec.get(), decoder, nullptr); rc < 0) return fail("cannot open the decoder: " + AvError(rc));
  // Lets the demuxer drop other streams, such as cover art, early. The read loop still compares
  // the stream index, since discarding is only a request.
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (static_cast<int>(i) != stream) format->streams[i]->discard = AVDISCARD_ALL;
  }
  // LAME is set up before the first frame is decoded, so the rate and channel count must already
  // be known from the stream parameters.
  if (codec->sample_rate <= 0 || codec->ch_layout.nb_channels <= 0) return fail("no sample rate or channels");

  const int outRate = Mp3RateFor(codec->sample_rate);
  // Anything above two channels is mixed down to stereo by the resampler: 6 channels become 2.
  const int outChannels = codec->ch_layout.nb_channels == 1 ? 1 : 2;
  Mp3Encoder encoder(outRate, outChannels, sink);
  if (!encoder.Ok()) return fail("cannot set up the MP3 encoder");

  std::unique_ptr<SwrContext, SwrFreer> swr;
  // The shape the converter was last built for. A layout can own memory, hence the uninit calls
  // before the function returns.
  AVChannelLayout swrInLayout{};
  int swrInRate = 0, swrInFormat = -1;
  AVChannelLayout outLayout{};
  av_channel_layout_default(&outLayout, outChannels);
  std::vector<float> left, right;
  std::int64_t samplesOut = 0;
  bool sinkGaveUp = false;

  // Converts what swr holds (frame null: drains it) and encodes it.
  auto convert = [&](const AVFrame* frame) -> bool {
    const int inSamples = frame ? frame->nb_samples : 0;
    // An upper bound that includes samples the resampler still holds, with a few to spare. 1152
    // samples at 22.05 kHz come out as about 2304 at 44.1 kHz.
    const int room = static_cast<int>(swr_get_out_samples(swr.get(), inSamples)) + 32;
    left.resize(static_cast<std::size_t>(room));
    right.resize(static_cast<std::size_t>(room));
    std::uint8_t* out[2] = {reinterpret_cast<std::uint8_t*>(left.data()), reinterpret_cast<std::uint8_t*>(right.data())};
    const int n = swr_convert(swr.get(), out, room, frame ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr,
                              inSamples);
    if (n < 0) return false;
    // Counted so that a file which decodes without error but yields no sound can be told apart at
    // the end.
    samplesOut += n;
    if (n > 0 && !encoder.Encode(left.data(), right.data(), n)) {
      sinkGaveUp = true;
      return false;
    }
    return true;
  };
  auto take = [&](const AVFrame* frame) -> bool {
    // Set up the converter by the first frame, and again whenever a stream changes its shape midway.
    if (!swr || frame->sample_rate != swrInRate || frame->format != swrInFormat ||
        av_channel_layout_compare(&frame->ch_layout, &swrInLayout) != 0) {
      // The old converter still holds the tail of the earlier shape. It is drained before being
      // replaced, or a short piece would be missing at the change.
      if (swr && !convert(nullptr)) return false;
      SwrContext* raw = nullptr;
      AVChannelLayout inLayout{};
      // Some decoders give only a channel count without saying which channels they are. The
      // default layout for that count stands in, or stereo when there is no count either.
      if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0) {
        av_channel_layout_default(&inLayout, frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : 2);
      } else if (av_channel_layout_copy(&inLayout, &frame->ch_layout) < 0) {
        return false;
      }
      int rc = swr_alloc_set_opts2(&raw, &outLayout, AV_SAMPLE_FMT_FLTP, outRate, &inLayout,
                                   static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
      av_channel_layout_uninit(&inLayout);
      // Ownership is taken before the checks, so a context whose swr_init fails is freed too.
      swr.reset(raw);
      if (rc < 0 || swr_init(swr.get()) < 0) return false;
      av_channel_layout_uninit(&swrInLayout);
      // Stores the frame's own layout, not the default put in its place. Otherwise a frame with an
      // unspecified layout would never match, and the converter would be rebuilt for each one.
      av_channel_layout_copy(&swrInLayout, &frame->ch_layout);
      swrInRate = frame->sample_rate;
      swrInFormat = frame->format;
    }
    return convert(frame);
  };

  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  if (!packet || !frame) return fail("out of memory");
  std::string failure;
  // One packet may yield no frame or several, so frames are taken until the decoder asks for more
  // input (EAGAIN) or has been drained (EOF). Both are normal ends; false means stop, with the
  // reason in failure unless the sink gave up.
  auto receiveAll = [&]() -> bool {
    for (;;) {
      int rc = avcodec_receive_frame(codec.get(), frame.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) {
        failure = "decode error: " + AvError(rc);
        return false;
      }
      bool ok = take(frame.get());
      av_frame_unref(frame.get());
      if (!ok) {
        if (!sinkGaveUp) failure = "cannot convert the samples";
        return false;
      }
    }
  };
  bool ok = true;
  for (;;) {
    if (cancel.load(std::memory_order_relaxed)) {
      av_channel_layout_uninit(&swrInLayout);
      return TranscodeResult::Cancelled;
    }
    int rc = av_read_frame(format.get(), packet.get());
    // Only a true end of file leaves ok set and so reaches the draining below; other read errors
    // fail the whole encode.
    if (rc == AVERROR_EOF) break;
    if (rc < 0) {
      failure = "read error: " + AvError(rc);
      ok = false;
      break;
    }
    if (packet->stream_index == stream) {
      // receiveAll empties the decoder after each packet, which leaves it ready to accept the next
      // one.
      rc = avcodec_send_packet(codec.get(), packet.get());
      if (rc < 0 && rc != AVERROR(EAGAIN)) {
        failure = "decode error: " + AvError(rc);
        ok = false;
      }
    }
    // Released before the checks, so that packets of other streams and those that failed are let
    // go too.
    av_packet_unref(packet.get());
    // After a failed send receiveAll is skipped, which keeps the first error as the reason.
    if (!ok || !receiveAll()) {
      ok = false;
      break;
    }
  }
  if (ok) {
    // A null packet tells the decoder that the input has ended, so it hands over the frames it
    // kept back. Only then is the resampler's tail taken; swr is null when no frame ever came.
    avcodec_send_packet(codec.get(), nullptr);
    ok = receiveAll() && (!swr || convert(nullptr));
    if (!ok && failure.empty() && !sinkGaveUp) failure = "cannot convert the samples";
  }
  av_channel_layout_uninit(&swrInLayout);
  // Tested before ok, which is false in this case as well: the source is not to blame, and failure
  // is empty.
  if (sinkGaveUp) return TranscodeResult::Cancelled;
  if (!ok) return fail(failure);
  // Comes before Flush, so a file without sound fails without the encoder's closing bytes being
  // sent.
  if (samplesOut == 0) return fail("no audio in it");
  if (!encoder.Flush()) return TranscodeResult::Cancelled;
  return TranscodeResult::Done;
}

}  // namespace lumitune::localservice
