#include "platform/QtUrlLoader.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <limits>
#include <future>
#include <map>
#include <memory>

#include "base/Log.h"
#include "platform/Directories.h"
#include "platform/FreshDiskCache.h"

namespace lumitune {
namespace {

enum class EventKind { Response, Data, Finished, Failed };

// The same words as a timed-out request on the phone platform; Qt itself only says "Operation canceled".
constexpr const char* kTimedOut = "The request timed out.";
// A reply past its size limit fails like any failed request, with this description.
constexpr const char* kTooLarge = "The reply is larger than this request accepts.";

// Only http and https are loaded: a song record must not make the player read local files or speak
// other protocols. Anything else fails as an address the URL parser refuses.
bool ParseAddress(const std::string& address, QUrl& url, std::string& why) {
  url = QUrl(QString::fromStdString(address), QUrl::TolerantMode);
  if (!url.isValid()) {
    why = url.errorString().isEmpty() ? "Invalid URL" : "Invalid URL: " + url.errorString().toStdString();
    return false;
  }
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
    why = "Protocol \"" + url.scheme().toStdString() + "\" is unknown";
    return false;
  }
  if (url.host().isEmpty()) {
    why = "Invalid URL: no host";
    return false;
  }
  return true;
}

QNetworkRequest MakeRequest(const QUrl& url, bool useCache, const QList<QSslCertificate>& caCertificates) {
  QNetworkRequest request(url);
  if (!caCertificates.isEmpty()) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(caCertificates);
    request.setSslConfiguration(tls);
  }
  // Answer from the URL cache when it holds this address, else load; the cache keeps fresh replies only.
  // An address that carries a secret neither comes from the cache nor goes into it.
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                       useCache ? QNetworkRequest::PreferCache : QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, useCache);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  return request;
}

// A failure the caller sees, as opposed to a response with an error status: that one is the reply body.
bool IsTransportFailure(QNetworkReply* reply) {
  const QNetworkReply::NetworkError error = reply->error();
  if (error == QNetworkReply::NoError) return false;
  const bool statusError = (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
                           (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
  return !(statusError && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
}

}  // namespace

struct QtUrlLoader::State {
  struct Pending {
    UrlRequestEvents events;
  };

  Options options;
  QThread thread;
  QObject* network = nullptr;  // context object on the network thread

  // Network thread only.
  QNetworkAccessManager* manager = nullptr;
  std::map<RequestId, QPointer<QNetworkReply>> replies;

  // Main thread only.
  std::map<RequestId, std::shared_ptr<Pending>> pending;
  RequestId nextId = 1;

  std::atomic<int> activity{0};

  // Network thread: starts a GET with a whole-request time limit and a limit on the body's bytes (after
  // decompression, so that a gzip bomb stops too): no more than the limit is ever held. Each body chunk
  // goes to onData, when given, as it arrives; onEnd runs once with the reply and why it was cut short.
  QNetworkReply* Get(const QUrl& url, int timeoutMs, qint64 maxBytes, std::function<void(QByteArray)> onData,
                     std::function<void(QNetworkReply*, const char* cutShort)> onEnd, bool useCache = true) {
    QNetworkReply* reply = manager->get(MakeRequest(url, useCache, options.caCertificates));
    // Qt stops taking the socket's bytes once its buffer is about this full, so that a body sent faster
    // than it is read cannot pile up. It hands over only whole blocks that fit: the margin past the
    // limit lets the buffer pass the limit, where it is seen, instead of stopping just short of it.
    constexpr qint64 kBlockMargin = 1024 * 1024;
    if (maxBytes < std::numeric_limits<qint64>::max() - kBlockMargin - 1)
      reply->setReadBufferSize(maxBytes + 1 + kBlockMargin);
    auto cutShort = std::make_shared<const char*>(nullptr);
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, cutShort] {
      *cutShort = kTimedOut;
      reply->abort();
    });
    timer->start(timeoutMs);
    auto tooLarge = [reply, cutShort] {
      *cutShort = kTooLarge;
      reply->abort();
    };
    // A length announced past the limit fails before a byte of the body is read.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBytes, tooLarge] {
      const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
      if (length.isValid() && length.toLongLong() > maxBytes && !reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
        tooLarge();
    });
    // Bytes after decompression, of the current hop of a redirect chain. The async path passes each chunk
    // on as it comes; the sync path leaves the body in the reply and reads it whole at the end, as Qt
    // completes a cache entry only for a reply read after it finished.
    auto received = std::make_shared<qint64>(0);
    QObject::connect(reply, &QNetworkReply::redirected, reply, [received] { *received = 0; });
    auto pass = [reply, cutShort, onData, received, maxBytes, tooLarge] {
      if (*cutShort != nullptr) return;
      if (!onData) {
        // Checked at each chunk: Qt's progress signal comes at most every few tenths of a second.
        if (reply->bytesAvailable() > maxBytes) tooLarge();
        return;
      }
      QByteArray bytes = reply->readAll();
      if (bytes.isEmpty()) return;
      *received += bytes.size();
      if (*received > maxBytes)
        tooLarge();
      else
        onData(std::move(bytes));
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, pass);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, cutShort, pass, onEnd = std::move(onEnd)] {
      pass();
      onEnd(reply, *cutShort);
      reply->deleteLater();
    });
    return reply;
  }
};

QtUrlLoader::Options QtUrlLoader::DefaultOptions() {
  Options options;
  options.cacheDirectory = UrlCacheDirectory();
  const QString caFile = qEnvironmentVariable("LUMITUNE_CA_FILE");
  if (!caFile.isEmpty()) {
    options.caCertificates = QSslCertificate::fromPath(caFile, QSsl::Pem);
    if (options.caCertificates.isEmpty()) Log("no certificate read from LUMITUNE_CA_FILE " + caFile.toStdString());
  }
  return options;
}

QtUrlLoader::QtUrlLoader(Options options, QObject* parent) : QObject(parent), state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  state_->thread.setObjectName(QStringLiteral("lumitune-network"));
  state_->network = new QObject;
  state_->network->moveToThread(&state_->thread);
  state_->thread.start();
  State* s = state_.get();
  QMetaObject::invokeMethod(
      s->network,
      [s] {
        s->manager = new QNetworkAccessManager(s->network);
        if (!s->options.cacheDirectory.isEmpty()) {
          auto* cache = new FreshDiskCache(s->manager);
          cache->setCacheDirectory(s->options.cacheDirectory);
          cache->setMaximumCacheSize(s->options.maximumCacheBytes);
          cache->setMaximumItemBytes(s->options.maximumReplyBytes);
          s->manager->setCache(cache);
        }
      },
      Qt::BlockingQueuedConnection);
}

QtUrlLoader::~QtUrlLoader() {
  State* s = state_.get();
  QThread* home = thread();
  QMetaObject::invokeMethod(
      s->network,
      [s, home] {
        for (auto& [id, reply] : s->replies) {
          if (!reply) continue;
          reply->disconnect();
          reply->abort();
        }
        s->replies.clear();
        delete s->manager;
        s->manager = nullptr;
        s->network->moveToThread(home);  // deleted below, once its thread has ended
      },
      Qt::BlockingQueuedConnection);
  s->thread.quit();
  s->thread.wait();
  delete s->network;
}

int QtUrlLoader::NetworkActivityCount() const { return state_->activity.load(); }

void QtUrlLoader::ChangeActivity(int delta) {
  const int now = state_->activity.fetch_add(delta) + delta;
  if (QThread::currentThread() == thread()) {
    emit networkActivityChanged(now);
  } else {
    QMetaObject::invokeMethod(this, [this] { emit networkActivityChanged(state_->activity.load()); },
                              Qt::QueuedConnection);
  }
}

std::string QtUrlLoader::SyncHttpGet(const std::string& address) { return SyncGet(address, true); }

std::string QtUrlLoader::SyncHttpGetUncached(const std::string& address) { return SyncGet(address, false); }

std::string QtUrlLoader::SyncGet(const std::string& address, bool useCache) {
  QUrl url;
  std::string why;
  if (!ParseAddress(address, url, why)) return ErrorDocument(why);

  ChangeActivity(+1);
  std::promise<std::string> result;
  std::future<std::string> done = result.get_future();
  State* s = state_.get();
  const int limit = s->options.syncTimeoutMs;
  const qint64 maxBytes = s->options.maximumReplyBytes;
  QMetaObject::invokeMethod(
      s->network,
      [s, url, limit, maxBytes, useCache, &result] {
        s->Get(
            url, limit, maxBytes, nullptr,
            [&result](QNetworkReply* reply, const char* cutShort) {
              if (cutShort != nullptr)
                result.set_value(ErrorDocument(cutShort));
              else if (IsTransportFailure(reply))
                result.set_value(ErrorDocument(reply->errorString().toStdString()));
              else
                result.set_value(reply->readAll().toStdString());
            },
            useCache);
      },
      Qt::QueuedConnection);
  std::string body = done.get();
  ChangeActivity(-1);
  return body;
}

UrlLoader::RequestId QtUrlLoader::StartHttpGet(const std::string& address, UrlRequestEvents events) {
  QUrl url;
  std::string why;
  if (!ParseAddress(address, url, why)) {
    // Qt's description quotes the whole address, which for a secret holds the password.
    Log(events.uncached ? std::string("request not started: invalid address") : "request not started: " + why);
    if (events.refused) events.refused(why);
    return 0;
  }
  State* s = state_.get();
  const RequestId id = s->nextId++;
  auto pending = std::make_shared<State::Pending>();
  const qint64 requested = events.maxBytes;
  const bool useCache = !events.uncached;
  pending->events = std::move(events);
  s->pending.emplace(id, std::move(pending));
  ChangeActivity(+1);

  const int limit = s->options.asyncTimeoutMs;
  const qint64 maxBytes = requested > 0 ? requested : s->options.maximumReplyBytes;
  QMetaObject::invokeMethod(
      s->network,
      [this, s, id, url, limit, maxBytes, useCache] {
        auto post = [this, id](EventKind kind, std::string payload) {
          QMetaObject::invokeMethod(
              this, [this, id, kind, payload = std::move(payload)]() mutable {
                Deliver(id, static_cast<int>(kind), std::move(payload));
              },
              Qt::QueuedConnection);
        };
        QNetworkReply* reply = s->Get(
            url, limit, maxBytes, [post](QByteArray bytes) { post(EventKind::Data, bytes.toStdString()); },
            [s, id, post](QNetworkReply* r, const char* cutShort) {
              s->replies.erase(id);
              if (cutShort != nullptr)
                post(EventKind::Failed, cutShort);
              else if (IsTransportFailure(r))
                post(EventKind::Failed, r->errorString().toStdString());
              else
                post(EventKind::Finished, {});
            },
            useCache);
        s->replies[id] = reply;
        // Each response of a redirect chain starts over; its headers arrive before any body byte. Qt may
        // change a hop's headers more than once (as it follows a redirect, say): one event for each hop.
        auto hopReported = std::make_shared<bool>(false);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [post, hopReported] {
          if (*hopReported) return;
          *hopReported = true;
          post(EventKind::Response, {});
        });
        QObject::connect(reply, &QNetworkReply::redirected, reply, [hopReported] { *hopReported = false; });
      },
      Qt::QueuedConnection);
  return id;
}

void QtUrlLoader::Cancel(RequestId id) {
  State* s = state_.get();
  if (s->pending.erase(id) == 0) return;
  ChangeActivity(-1);
  QMetaObject::invokeMethod(
      s->network,
      [s, id] {
        auto it = s->replies.find(id);
        if (it == s->replies.end()) return;
        QPointer<QNetworkReply> reply = it->second;
        s->replies.erase(it);
        if (!reply) return;
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
      },
      Qt::QueuedConnection);
}

void QtUrlLoader::Deliver(RequestId id, int kind, std::string payload) {
  State* s = state_.get();
  auto it = s->pending.find(id);
  if (it == s->pending.end()) return;  // cancelled
  // Held while the event runs: the handler may cancel this request or start others.
  std::shared_ptr<State::Pending> pending = it->second;
  UrlRequestEvents& events = pending->events;
  switch (static_cast<EventKind>(kind)) {
    case EventKind::Response:
      if (events.response) events.response();
      break;
    case EventKind::Data:
      if (events.data) events.data(payload);
      break;
    case EventKind::Finished:
    case EventKind::Failed:
      s->pending.erase(it);
      ChangeActivity(-1);
      if (static_cast<EventKind>(kind) == EventKind::Finished) {
        if (events.finished) events.finished();
      } else if (events.failed) {
        events.failed(payload);
      }
      break;
  }
}

}  // namespace lumitune
