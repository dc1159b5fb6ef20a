// The download: one HTTP GET per playback or seek on libcurl, read by the worker's event loop and
// handed to the stream parser; seeking with range requests; elapsed time, length and bit rate.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/Log.h"
#include "base/MainQueue.h"
#include "base/NotificationCenter.h"
#include "engine/IcyMetadata.h"
#include "engine/Sonarel.h"

namespace lumitune {
namespace {

constexpr long kMaxRedirections = 10;
constexpr int kEventLoopTurnMs = 250;
constexpr char kAllowedProtocols[] = "http,https";
// Shoutcast servers answer with this instead of an HTTP status line.
constexpr char kShoutcastStatus[] = "ICY 200 OK";

bool IsStatusLine(const std::string& line) { return line.rfind("HTTP/", 0) == 0 || line.rfind("ICY ", 0) == 0; }

[[noreturn]] void ProgrammingError(const char* message) {
  Log(LogLevel::Error, "Sonarel", message);
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

// The extension of the last component of the URL's path (no query, no fragment); empty without a ".".
std::string PathExtension(const std::string& url) {
  std::string::size_type pathStart = 0;
  if (auto scheme = url.find("://"); scheme != std::string::npos) {
    pathStart = url.find('/', scheme + 3);
    if (pathStart == std::string::npos) return "";
  }
  const auto pathEnd = url.find_first_of("?#", pathStart);
  const std::string path = url.substr(pathStart, pathEnd == std::string::npos ? std::string::npos : pathEnd - pathStart);
  const std::string last = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  const auto dot = last.rfind('.');
  return dot == std::string::npos ? "" : last.substr(dot + 1);
}

// A decimal number at the start of the text (after blanks); 0 when it does not begin with digits.
std::int32_t LeadingDecimal(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
  long long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

// Only http and https may be opened: a song address must not read local files or speak other protocols.
bool IsHttpUrl(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return false;
  bool ok = false;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme != nullptr)
      ok = strcasecmp(scheme, "http") == 0 || strcasecmp(scheme, "https") == 0;
    curl_free(scheme);
  }
  curl_url_cleanup(parsed);
  return ok;
}

std::int32_t SaturatedInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

}  // namespace

bool Sonarel::openReadStream() {
  std::lock_guard lock(engineLock);
  if (!onWorkerThread()) ProgrammingError("File stream download must be started on the internalThread");
  if (stream) ProgrammingError("Download stream already initialized");

  auto readStream = std::make_unique<ReadStream>();
  readStream->engine = this;
  readStream->easy = curl_easy_init();
  readStream->lastActivity = std::chrono::steady_clock::now();
  CURL* easy = readStream->easy;
  stream = std::move(readStream);
  bool configured = easy != nullptr;
  if (configured) {
    curl_easy_setopt(easy, CURLOPT_URL, m_url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_PRIVATE, stream.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Sonarel::WriteCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, stream.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Sonarel::HeaderCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, stream.get());
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(kAQDefaultBufSize));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, stream->errorText);
    stream->statusAliases = curl_slist_append(nullptr, kShoutcastStatus);
    curl_easy_setopt(easy, CURLOPT_HTTP200ALIASES, stream->statusAliases);
    configured = curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, kAllowedProtocols) == CURLE_OK &&
                 curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols) == CURLE_OK;
    // A station sends what it is playing inside the stream when asked; its reply's icy-metaint then
    // says where. Other servers pass the field over.
    stream->requestFields = curl_slist_append(nullptr, "Icy-MetaData: 1");
    if (fileLength.load() > 0 && seekByteOffset > 0) {
      const std::string range =
          StringPrintf("Range: bytes=%ld-%ld", static_cast<long>(seekByteOffset), static_cast<long>(fileLength.load()));
      stream->requestFields = curl_slist_append(stream->requestFields, range.c_str());
      discontinuous = true;
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, stream->requestFields);
  }
  if (!configured || curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) != CURLE_OK ||
      curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirections) != CURLE_OK) {
    presentAlertWithTitle("File Error", "Unable to configure network read stream.");
    return false;
  }
  if (m_url.find("https") != std::string::npos) {
    // The best protocol both ends speak, with the system's verification of chain and host name.
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_DEFAULT));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  }

  setState(SonarelState::WaitingForData);

  if (!IsHttpUrl(m_url) || curl_multi_add_handle(multi, easy) != CURLM_OK) {
    closeReadStream();
    presentAlertWithTitle("File Error", "Unable to configure network read stream.");
    return false;
  }
  return true;
}

void Sonarel::closeReadStream() {
  std::lock_guard lock(engineLock);
  if (!stream) return;
  if (stream->easy != nullptr) {
    if (multi != nullptr) curl_multi_remove_handle(multi, stream->easy);
    curl_easy_cleanup(stream->easy);
  }
  curl_slist_free_all(stream->requestFields);
  curl_slist_free_all(stream->statusAliases);
  stream.reset();
}

// One turn: wait at most 0.25 s for the download, then let it run (the write callback parses and may
// block on a free buffer), then look whether the download has stalled. False when there was no
// download to wait for.
bool Sonarel::runEventLoopTurn() {
  ReadStream* current = nullptr;
  {
    std::lock_guard lock(engineLock);
    if (!stream) return false;
    current = stream.get();
  }
  current->piecesThisTurn = 0;
  if (current->held) {
    // The piece held back in the last turn is this turn's event; libcurl hands it over on unpausing.
    current->held = false;
    curl_easy_pause(current->easy, CURLPAUSE_CONT);
  } else {
    curl_multi_poll(multi, nullptr, 0, kEventLoopTurnMs, nullptr);
  }
  int running = 0;
  curl_multi_perform(multi, &running);
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    ReadStream* finished = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &finished);
    if (finished == nullptr || finished->completed) continue;
    finished->completed = true;
    finished->result = message->data.result;
    handleReadFromStream(finished,
                         finished->result == CURLE_OK ? StreamEvent::EndEncountered : StreamEvent::ErrorOccurred);
  }
  // Quiet for too long while we want data: the server or the way to it is gone without saying so.
  // A wait for a free buffer restarts the count when it ends, so our own backpressure never counts.
  std::lock_guard lock(engineLock);
  if (stream.get() == current && !current->completed && !isFinishing()) {
    const auto quiet = std::chrono::steady_clock::now() - current->lastActivity;
    if (quiet > StallLimit()) {
      const double seconds = std::chrono::duration<double>(StallLimit()).count();
      failWithErrorCode(SonarelErrorCode::NoAudioData,
                        StringPrintf("%s: no data for %g s", curl_easy_strerror(CURLE_OPERATION_TIMEDOUT), seconds));
    }
  }
  return true;
}

size_t Sonarel::WriteCallback(char* data, size_t size, size_t count, void* userData) {
  auto* readStream = static_cast<ReadStream*>(userData);
  const size_t total = size * count;
  readStream->lastActivity = std::chrono::steady_clock::now();
  if (!readStream->statusChecked) {
    // The first body bytes of the final response: a reply that is not 2xx (an error page) holds no song.
    readStream->statusChecked = true;
    long status = 0;
    curl_easy_getinfo(readStream->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      Sonarel* engine = readStream->engine;
      engine->failWithErrorCode(SonarelErrorCode::NoAudioData, engine->downloadFailureCause(readStream, CURLE_OK));
      return 0;  // ends the transfer
    }
    if (auto field = readStream->responseHeaders.find("icy-metaint"); field != readStream->responseHeaders.end()) {
      const std::int32_t metaInt = LeadingDecimal(field->second);
      if (metaInt > 0)
        readStream->icy.emplace(static_cast<std::uint32_t>(metaInt));
      else
        Log(LogLevel::Warning, kLogModule,
            StringPrintf("icy-metaint \"%s\" is not a byte count: the stream is played as it comes",
                         field->second.c_str()));
    }
  }
  // libcurl reads on while the socket has data; without this a turn would last the whole download.
  if (readStream->piecesThisTurn > 0) {
    readStream->held = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  ++readStream->piecesThisTurn;
  // A playback that is finishing reads no more: pausing the transfer ends it without an error.
  if (!readStream->icy) return readStream->engine->handOverBody(readStream, data, total) ? total : CURL_WRITEFUNC_PAUSE;
  // libcurl hands a paused piece over again whole: the metadata reader, which has moved on, must not see it twice.
  if (readStream->refused) return CURL_WRITEFUNC_PAUSE;
  Sonarel* engine = readStream->engine;
  const bool taken = readStream->icy->Feed(
      std::string_view(data, total),
      [&](std::string_view audio) { return engine->handOverBody(readStream, audio.data(), audio.size()); },
      [&](std::string_view block) { engine->handleStreamMetadata(block); });
  if (taken) return total;
  readStream->refused = true;
  return CURL_WRITEFUNC_PAUSE;
}

bool Sonarel::handOverBody(ReadStream* readStream, const char* bytes, size_t length) {
  // libcurl keeps each piece within CURLOPT_BUFFERSIZE; cut anyway so that no read exceeds a chunk.
  for (size_t done = 0; done < length;) {
    const size_t piece = std::min<size_t>(length - done, kAQDefaultBufSize);
    const size_t taken = handleReadFromStream(readStream, StreamEvent::BytesAvailable, bytes + done, piece);
    // The parser may have waited for a free buffer: the stall count starts again from here.
    readStream->lastActivity = std::chrono::steady_clock::now();
    if (taken != piece) return false;
    done += piece;
  }
  return true;
}

void Sonarel::handleStreamMetadata(std::string_view block) {
  const std::optional<IcyMetadata> parsed = ParseIcyMetadata(block);
  std::lock_guard lock(engineLock);
  if (isFinishing()) return;
  if (!parsed) {
    // Once per playback: a station that always sends such blocks must not fill the log.
    if (!malformedMetadataLogged)
      Log(LogLevel::Warning, kLogModule,
          StringPrintf("skipped a malformed metadata block of %zu bytes from the station", block.size()));
    malformedMetadataLogged = true;
    return;
  }
  const std::optional<std::string> title = parsed->streamTitle ? parsed->streamTitle : workerStreamTitle;
  const std::optional<std::string> url = parsed->streamUrl ? parsed->streamUrl : workerStreamUrl;
  if (title == workerStreamTitle && url == workerStreamUrl) return;
  workerStreamTitle = title;
  workerStreamUrl = url;
  MainQueue* mainQueue = MainQueue::Get();
  if (mainQueue == nullptr) {
    streamTitle_ = title;
    streamUrl_ = url;
    return;
  }
  mainQueue->Post([weak = weak_from_this(), generation = metadataGeneration, title, url] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard inner(self->engineLock);
      if (generation != self->metadataGeneration) return;
      self->streamTitle_ = title;
      self->streamUrl_ = url;
    }
    // Without the engine's lock: an observer may call anything on the engine.
    NotificationCenter::Default().Post(SonarelMetadataChangedNotification, self.get());
  });
}

std::optional<std::string> Sonarel::streamTitle() const {
  std::lock_guard lock(engineLock);
  return streamTitle_;
}

std::optional<std::string> Sonarel::streamUrl() const {
  std::lock_guard lock(engineLock);
  return streamUrl_;
}

size_t Sonarel::HeaderCallback(char* data, size_t size, size_t count, void* userData) {
  auto* readStream = static_cast<ReadStream*>(userData);
  readStream->lastActivity = std::chrono::steady_clock::now();
  readStream->engine->collectResponseHeader(readStream, data, size * count);
  return size * count;
}

void Sonarel::collectResponseHeader(ReadStream* readStream, const char* line, size_t length) {
  std::string text(line, length);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (IsStatusLine(text)) {
    readStream->responseHeaders.clear();  // a new response (after a redirection) starts afresh
    readStream->statusLine = text;
    return;
  }
  const auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return;
  std::string value = text.substr(colon + 1);
  const auto first = value.find_first_not_of(" \t");
  value = first == std::string::npos ? "" : value.substr(first);
  readStream->responseHeaders[text.substr(0, colon)] = value;
}

size_t Sonarel::handleReadFromStream(ReadStream* readStream, StreamEvent event, const char* bytes, size_t length) {
  if (readStream != stream.get()) return length;  // a download already closed by a seek

  if (event == StreamEvent::ErrorOccurred) {
    failWithErrorCode(SonarelErrorCode::NoAudioData, downloadFailureCause(readStream, readStream->result));
    return 0;
  }

  if (event == StreamEvent::EndEncountered) {
    {
      std::lock_guard lock(engineLock);
      if (isFinishing()) return 0;
    }
    if (bytesFilled > 0) {
      {
        std::lock_guard lock(engineLock);
        if (state_.load() == SonarelState::WaitingForData) setState(SonarelState::FlushingAtEnd);
      }
      enqueueBuffer();
    }
    std::lock_guard lock(engineLock);
    if (state_.load() == SonarelState::WaitingForData) {
      std::string cause = downloadFailureCause(readStream, CURLE_OK);
      if (cause.empty()) cause = StringPrintf("the download ended with no audio in %llu bytes", readStream->bytesRead);
      failWithErrorCode(SonarelErrorCode::NoAudioData, cause);
    } else if (!isFinishing()) {
      // Playing out now would undo the host's pause: the queue plays out once the host resumes.
      if (state_.load() == SonarelState::Paused)
        endOfStreamWhilePaused = true;
      else
        finishAtEndOfStream();
    }
    return 0;
  }

  // Bytes available.
  readStream->bytesRead += length;
  std::uint32_t parseFlags = 0;
  {
    std::lock_guard lock(engineLock);
    if (!httpHeaders_) {
      httpHeaders_ = readStream->responseHeaders;
      if (seekByteOffset == 0) {
        auto field = httpHeaders_->find("Content-Length");
        contentLength = field == httpHeaders_->end() ? 0 : LeadingDecimal(field->second);
        fileLength.store(contentLength);
      }
    }
    if (audioFileStream == nullptr) {
      const std::uint32_t hint = hintForFileExtension(PathExtension(m_url));
      err.store(AudioFileStreamOpen(this, &Sonarel::MyPropertyListenerProc, &Sonarel::MyPacketsProc, hint,
                                    &audioFileStream));
      if (err.load() != noErr) {
        audioFileStream = nullptr;
        failWithErrorCode(SonarelErrorCode::FileStreamOpenFailed);
        return 0;
      }
    }
    if (isFinishing() || length == 0) return 0;
    if (discontinuous) parseFlags = kAudioFileStreamParseFlag_Discontinuity;
  }
  // Outside the lock: the parser's callbacks may wait for the queue to give a buffer back.
  const OSStatus status =
      AudioFileStreamParseBytes(audioFileStream, static_cast<std::uint32_t>(length), bytes, parseFlags);
  std::lock_guard lock(engineLock);
  if (status != noErr) {
    err.store(status);
    // No audio we play within the parser's search limit, or a format we do not decode: the stream has
    // no audio, as one that ends before any does.
    const bool noAudio =
        status == kAudioFileStreamError_InvalidFile || status == kAudioFileStreamError_UnsupportedDataFormat;
    failWithErrorCode(noAudio ? SonarelErrorCode::NoAudioData : SonarelErrorCode::ParseBytesFailed);
  }
  return isFinishing() ? 0 : length;
}

void Sonarel::finishAtEndOfStream() {
  std::lock_guard lock(engineLock);
  if (audioQueue != nullptr) {
    err.store(AudioQueueFlush(audioQueue));
    if (err.load() != noErr) {
      failWithErrorCode(SonarelErrorCode::QueueFlushFailed);
      return;
    }
    stopReason_.store(SonarelStopReason::StopAtEnd);
    setState(SonarelState::Stopping);
    err.store(AudioQueueStop(audioQueue, false));
    if (err.load() != noErr) failWithErrorCode(SonarelErrorCode::QueueStopFailed);
  } else {
    stopReason_.store(SonarelStopReason::StopAtEnd);
    setState(SonarelState::Stopped);
  }
}

std::string Sonarel::downloadFailureCause(ReadStream* readStream, CURLcode result) const {
  long status = 0;
  curl_easy_getinfo(readStream->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status != 0 && (status < 200 || status > 299)) {
    // "HTTP/1.1 404 Not Found" is said "HTTP 404 Not Found"; the reason phrase is the server's own.
    const std::string& line = readStream->statusLine;
    const auto space = line.find(' ');
    if (space != std::string::npos && line.size() > space + 1) return "HTTP " + line.substr(space + 1);
    return StringPrintf("HTTP %ld", status);
  }
  if (result == CURLE_OK) return "";
  std::string cause = curl_easy_strerror(result);
  long osError = 0;
  curl_easy_getinfo(readStream->easy, CURLINFO_OS_ERRNO, &osError);
  if (osError != 0)
    cause += std::string(": ") + std::strerror(static_cast<int>(osError));
  else if (readStream->errorText[0] != '\0')
    cause += std::string(": ") + readStream->errorText;
  return cause;
}

void Sonarel::seekToTime(double seconds) {
  std::lock_guard lock(engineLock);
  requestedSeekTime = seconds;
  seekWasRequested = true;
  // A seek that will be carried out ends a wait for a free buffer at once; one that will be dropped
  // (no length or bit rate yet) leaves the worker's filling alone.
  const bool stoppedByHost = stopReason_.load() == SonarelStopReason::StopByCaller &&
                             (state_.load() == SonarelState::Stopping || state_.load() == SonarelState::Stopped);
  if (calculatedBitRate() != 0 && fileLength.load() > 0 && errorCode_.load() == SonarelErrorCode::NoError &&
      !stoppedByHost) {
    seekInterruptsWait.store(true);
    releaseBufferWaiter();
  }
  wakeWorker();
}

void Sonarel::internalSeekToTime(double seconds) {
  std::lock_guard lock(engineLock);
  // A playback the host has stopped, or one that failed, must not be revived by a late seek.
  if (errorCode_.load() != SonarelErrorCode::NoError ||
      (stopReason_.load() == SonarelStopReason::StopByCaller &&
       (state_.load() == SonarelState::Stopping || state_.load() == SonarelState::Stopped)))
    return;
  const double br = calculatedBitRate();
  const std::int32_t length = fileLength.load();
  if (br == 0 || length <= 0) return;
  const std::int32_t offset = dataOffset.load();

  seekByteOffset = SaturatedInt32(offset + (seconds / duration()) * (length - offset));
  const std::uint32_t limit = static_cast<std::uint32_t>(length) - 2 * packetBufferSize;
  seekTime = seconds;
  if (static_cast<std::uint32_t>(seekByteOffset) > limit) {
    seekByteOffset = static_cast<std::int32_t>(limit);
    // The time goes with the clamped offset: elapsed time past the song's length would make no sense.
    if (length > offset)
      seekTime = std::max(0.0, duration() * static_cast<double>(seekByteOffset - offset) / (length - offset));
  }
  endOfStreamWhilePaused = false;

  const double secondsPerPacket = packetDuration.load();
  if (secondsPerPacket > 0 && br > 0 && audioFileStream != nullptr) {
    const auto packet = static_cast<std::int64_t>(std::floor(seekTime / secondsPerPacket));
    std::int64_t alignedOffset = 0;
    std::uint32_t flags = 0;
    if (AudioFileStreamSeek(audioFileStream, packet, &alignedOffset, &flags) == noErr &&
        (flags & kAudioFileStreamSeekFlag_OffsetIsEstimated) == 0) {
      seekTime -= static_cast<double>((static_cast<std::int64_t>(seekByteOffset) - offset) - alignedOffset) * 8.0 / br;
      seekByteOffset = SaturatedInt32(static_cast<double>(offset + alignedOffset));
    }
  }

  closeReadStream();
  stopReason_.store(SonarelStopReason::StopForSeek);
  setState(SonarelState::Stopping);
  if (audioQueue != nullptr) {
    err.store(AudioQueueStop(audioQueue, true));
    if (err.load() != noErr) {
      failWithErrorCode(SonarelErrorCode::QueueStopFailed);
      return;
    }
  }
  // A stream that cannot be opened has shown its alert; the event loop then has no source and ends.
  (void)openReadStream();
}

double Sonarel::progress() {
  std::lock_guard lock(engineLock);
  if (!(sampleRate.load() > 0) || isFinishing()) return lastProgress;
  const SonarelState current = state_.load();
  if (current != SonarelState::Playing && current != SonarelState::Paused && current != SonarelState::Buffering)
    return lastProgress;
  if (audioQueue == nullptr) return lastProgress;
  AudioTimeStamp queueTime{};
  bool discontinuity = false;
  const OSStatus status = AudioQueueGetCurrentTime(audioQueue, nullptr, &queueTime, &discontinuity);
  if (status == kAudioQueueStatus_Stopped) return lastProgress;
  if (status != noErr) {
    err.store(status);
    failWithErrorCode(SonarelErrorCode::GetCurrentTimeFailed);
    return lastProgress;
  }
  double p = seekTime + queueTime.mSampleTime / sampleRate.load();
  if (p < 0) p = 0;
  lastProgress = p;
  return p;
}

double Sonarel::calculatedBitRate() const {
  const double secondsPerPacket = packetDuration.load();
  const std::uint64_t count = processedPacketsCount.load();
  if (secondsPerPacket != 0 && count > kBitRateMinPackets) {
    const std::uint64_t averagePacketSize = processedPacketsSizeTotal.load() / count;
    return 8.0 * static_cast<double>(averagePacketSize) / secondsPerPacket;
  }
  if (bitRate_.load() != 0) return static_cast<double>(bitRate_.load());
  return 0;
}

double Sonarel::statedDuration() const {
  const std::uint64_t frames = audioDataPacketCount.load();
  const double secondsPerPacket = packetDuration.load();
  const std::int64_t fileBytes = static_cast<std::int64_t>(fileLength.load()) - dataOffset.load();
  if (frames == 0 || !(secondsPerPacket > 0) || fileBytes <= 0) return 0;
  // The header's own byte count where it gives one, else the file's: either way, frames of that
  // average size must be possible in this format, or the count is not what the file holds.
  const std::uint64_t statedBytes = audioDataByteCount.load();
  const double bytes = static_cast<double>(statedBytes > 0 ? statedBytes : static_cast<std::uint64_t>(fileBytes));
  const double average = bytes / static_cast<double>(frames);
  if (average < packetSizeLowerBound.load() || average > packetSizeUpperBound.load()) return 0;
  double count = static_cast<double>(frames);
  // A file cut short of what its header says holds that share of the frames.
  if (statedBytes > 0 && static_cast<std::uint64_t>(fileBytes) < statedBytes)
    count *= static_cast<double>(fileBytes) / static_cast<double>(statedBytes);
  return count * secondsPerPacket;
}

bool Sonarel::durationIsStated() const { return calculatedBitRate() != 0 && statedDuration() > 0; }

double Sonarel::duration() const {
  const double br = calculatedBitRate();
  const std::int32_t length = fileLength.load();
  if (br == 0 || length == 0) return 0;
  if (const double stated = statedDuration(); stated > 0) return stated;
  return static_cast<double>(static_cast<std::int32_t>(length - dataOffset.load())) / (br * 0.125);
}

}  // namespace lumitune
