#pragma once
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>

#include <memory>
#include <string>

#include "service/UrlLoader.h"

namespace lumitune {

// UrlLoader on QNetworkAccessManager. The manager and its disk cache live on a thread of their own, so
// SyncHttpGet really blocks its caller while the reply is fetched; asynchronous events are delivered on
// the thread that made the loader (the main thread, after the application object). Redirects are
// followed, to http and https only; a response with an error status is a reply like any other.
//
// Size rule: a reply whose body (after decompression) passes its limit fails like any failed request,
// as soon as its announced length or its bytes pass it; no more than the limit is ever held or cached.
//
// Cache rule: an address is answered from the URL cache when a stored reply is there, else loaded. Only
// replies that HTTP lets a private cache store, with a freshness lifetime (max-age or Expires), are
// stored, and only until they go stale: replies without any freshness information reach the service
// every time. An uncached request (SyncHttpGetUncached, or UrlRequestEvents::uncached) skips the cache
// both ways.
class QtUrlLoader : public QObject, public UrlLoader {
  Q_OBJECT
 public:
  struct Options {
    int syncTimeoutMs = 20000;   // whole request, connecting included
    int asyncTimeoutMs = 30000;
    QString cacheDirectory;      // empty: no URL cache
    qint64 maximumCacheBytes = 50 * 1024 * 1024;
    // A song list, a channel list or a cover is far smaller; an asynchronous request may ask for its own.
    qint64 maximumReplyBytes = 4 * 1024 * 1024;
    // Trusted for https besides the system's own certificate authorities (a service with a certificate
    // of its own); the checks themselves are always on.
    QList<QSslCertificate> caCertificates;
  };
  // The default options with the URL cache in UrlCacheDirectory(), trusting besides the system's
  // authorities the PEM certificates of the file that LUMITUNE_CA_FILE names, when set.
  static Options DefaultOptions();

  explicit QtUrlLoader(Options options = DefaultOptions(), QObject* parent = nullptr);
  ~QtUrlLoader() override;  // cancels every request; a SyncHttpGet must not be running

  std::string SyncHttpGet(const std::string& address) override;
  std::string SyncHttpGetUncached(const std::string& address) override;
  RequestId StartHttpGet(const std::string& address, UrlRequestEvents events) override;
  void Cancel(RequestId id) override;

  // Requests in flight, sync and async: the status bar shows its activity indicator while above zero.
  int NetworkActivityCount() const;

 signals:
  // Emitted on the main thread whenever the count changes.
  void networkActivityChanged(int activeRequests);

 private:
  std::string SyncGet(const std::string& address, bool useCache);
  void ChangeActivity(int delta);
  void Deliver(RequestId id, int kind, std::string payload);

  struct State;
  std::unique_ptr<State> state_;  // main-thread bookkeeping and the network thread
};

}  // namespace lumitune
